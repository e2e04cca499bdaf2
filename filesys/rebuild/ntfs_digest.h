// What the deep scan keeps of a file record it meets outside any known MFT,
// how it groups such records into runs that lay where an MFT was, and how
// the volume's start follows from a run that begins with $MFT.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/byte_view.h"
#include "foundation/parse_result.h"

namespace vorsa {

// digestFlags
constexpr uint8_t kDigestInUse = 0x01;
constexpr uint8_t kDigestDirectory = 0x02;
constexpr uint8_t kDigestResident = 0x04;         // the data lies in the record
constexpr uint8_t kDigestIndexAllocation = 0x08;  // a directory with index blocks

struct RecordDigest {
  uint32_t parentId = 0;      // low 32 bits of the chosen name's parent reference
  uint32_t recordNumber = 0;  // from the header
  std::string name;
  std::vector<uint8_t> runList;  // mapping pairs of the data's extent at VCN 0, when non-resident
  uint64_t size = 0;
  uint64_t allocatedSize = 0;
  uint8_t digestFlags = 0;
  uint32_t recordBytes = 0;  // the record's size, from its header
};

// The digest of the file record at the start of `bytes` (which run to the end
// of what the caller has, a chunk's end say). When the record runs past them
// and `device` is given, the record is read from `sector` instead. Refused
// unless the record is whole, passes its fixup and checks, carries its
// number, standard information and a name.
Parsed<RecordDigest> BuildRecordDigest(ByteView bytes, const DeviceHandle* device, uint64_t sector);

// A file record hit of the deep scan.
struct RecordHit {
  uint64_t sector = 0;
  const RecordDigest* digest = nullptr;
};

// Hits lying on consecutive record positions.
struct RecordRun {
  uint32_t firstHit = 0;  // index into the hit list
  uint32_t count = 0;
  uint64_t firstSector = 0;
  bool startsWithMft = false;  // the first record is named "$MFT"
};

// Groups hits (in sector order) into runs: a hit continues a run when it
// lies one record after the run's last, with the same record size.
std::vector<RecordRun> GroupRecordRuns(std::span<const RecordHit> hits);

struct MftStart {
  uint64_t partitionStart = 0;  // sector
  uint64_t sectorsPerCluster = 0;
  uint64_t mftCluster = 0;
};

// Where the volume of a run that begins with $MFT started. Its second record
// ($MFTMirr) gives the cluster size: its allocated bytes over the clusters of
// its runs, a power of two from 512 bytes to 2 MiB. A run holding more
// records than the mirror copies is the MFT itself (its cluster is $MFT's
// first run), otherwise it is the mirror ($MFTMirr's first run). None when
// any of that does not hold or the start would lie before sector 0.
std::optional<MftStart> DeriveMftStart(const RecordRun& run, std::span<const RecordHit> hits);

}  // namespace vorsa
