// Catalogues from NTFS file records found loose on a device: a quick format
// writes a fresh MFT of a few dozen records over the old one and leaves the
// rest where they were, and a wiped boot sector leaves the whole MFT without
// a volume to read it through. Such records still carry their names, parents
// and run lists; what is missing is where the volume started and how large
// its clusters were. Both follow from the records themselves: the cluster
// size from their allocated sizes, the start from a directory whose index
// block is found on the device (its run list says which cluster that block
// is), or else from where Windows places the MFT on large volumes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/sector_reader.h"
#include "filesys/ntfs/ntfs_runs.h"
#include "filesys/parse_file_sys.h"
#include "filesys/rebuild/ntfs_digest.h"
#include "foundation/records.h"

namespace vorsa {

// An index block the scan found, with the directory its entries belong to.
struct IndexHit {
  uint64_t sector = 0;
  uint32_t owner = 0;  // record number of the directory
};

// Hits [first, first + count) of a record hit list.
struct LooseRecordRun {
  size_t first = 0;
  size_t count = 0;
};

// Record numbers above this are not taken from loose records: the catalogue's
// tables are sized by the highest one (16 GiB of MFT with 1 KiB records).
constexpr uint32_t kLargestLooseRecord = 1u << 24;

// From hit `position` on (hits ascending by sector): the next run of more
// than 50 hits that lie where their record numbers say, each one record size
// of sectors per record number after the hit before it, with the same record
// size and numbers rising by at most 4096 at a time. Shorter runs are passed
// over; `position` moves past the run returned. None when fewer than 51 hits
// are left.
std::optional<LooseRecordRun> NextConsistentRecordRun(std::span<const RecordHit> hits, size_t& position);

// The cluster size in sectors that the allocated sizes of the run's live,
// non-resident files share: their greatest common power of two, when more than
// 24 files have one, from 4 to 128 sectors (2 KiB to 64 KiB).
std::optional<uint64_t> ClusterSizeFromAllocations(std::span<const RecordHit> run);

// The volume's first sector from a live directory of the run with 3 to 30
// live children in the run, whose index block (among `indexes`) lists more
// than 2 of them and at least as many entries of them as it has children:
// the block's sector less its first cluster (from the directory's own run
// list) in `clusterSectors`-sector clusters.
std::optional<uint64_t> AnchorNtfsStart(std::span<const RecordHit> run, std::span<const IndexHit> indexes,
                                        const DeviceHandle& device, uint64_t clusterSectors);

// The volume's first sector when its MFT began 0x600000 sectors (3 GiB) into
// it, as Windows places it on volumes larger than that, and the run's records
// lie where a contiguous MFT puts them.
std::optional<uint64_t> DefaultMftLayoutStart(std::span<const RecordHit> run);

// Where a loose-record catalogue's volume lies on `device`.
struct LooseVolume {
  uint64_t firstSector = 0;
  uint64_t clusterSectors = 0;
};

// The kind-12 catalogue of the run's records read where they were found, as
// a volume at `volume` running to the end of `device`: named files and folders
// in their tree, runs past the device's end refused. None when no record
// gives a file.
std::optional<PartInfo> NtfsCatalogueFromLooseRecords(std::span<const RecordHit> run, const LooseVolume& volume,
                                                      const DeviceHandle& handle, const DiskInfo& device,
                                                      const ParseJob& job);

// Catalogues from the records left after the volumes found were parsed
// (ascending by sector), each run long enough for the catalogues already in
// `out` (128 records while there are at most 2, 50 per catalogue up to 20,
// then 1024), anchored by an index block or else by the default MFT place
// with 4 KiB clusters; appended to `out`. With `orphanStepRan` the runs the
// scan's orphan-record step took (more than 255 records, no anchor) are left
// to it. False when none was made.
bool FindFileByFragFileSys(std::span<const RecordHit> records, std::span<const IndexHit> indexes,
                           const DeviceHandle& handle, const DiskInfo& device, const ParseJob& job,
                           bool orphanStepRan, std::vector<PartInfo>& out);

// The scan's catalogues of a completed group of orphan records: every run of
// more than 255 records at the default MFT place with 4 KiB clusters, at most
// `limit` of them.
std::vector<PartInfo> OrphanRecordPartitions(std::span<const RecordHit> records, const DeviceHandle& handle,
                                             const DiskInfo& device, size_t limit, const ParseJob& job);

// A file record found at `sector`, to be read into a catalogue under `number`.
struct RecordPlace {
  uint64_t number = 0;
  uint64_t sector = 0;
};

// Fills `part` from the file records at `places` (ascending
// by number, below kLargestLooseRecord) of a volume of `geometry` whose MFT is
// known only from them, the way a volume's parse takes its MFT records.
// False when stopped.
bool ParseNtfsRecordsAt(PartInfo& part, const NtfsGeometry& geometry, uint32_t recordBytes,
                        std::span<const RecordPlace> places, const DeviceHandle& device, const ParseJob& job);

}  // namespace vorsa
