// The free space of a volume for the modes that read only that (deleted
// files, emptied recycle bin): the chunks holding free clusters, by the
// volume's file system.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "filesys/parse_file_sys.h"
#include "foundation/records.h"

namespace vorsa {

// The starts of the `chunkSectors`-long chunks of `volume` that hold free
// clusters. Nothing for a kind without allocation data or when that data
// cannot be read (the reason, for NTFS, goes to the job's diagnostics): the
// scan then sweeps the volume instead.
std::optional<std::vector<uint64_t>> FreeSpaceChunks(const DiskInfo& volume, const ParseJob& job,
                                                     uint32_t chunkSectors);

}  // namespace vorsa
