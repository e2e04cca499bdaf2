// The file scan's processor: every sector of every chunk goes through the
// signature test and, when it starts no file, the sector classifier; the
// hits go into the hit store. On the way:
//   - a boot sector of NTFS, FAT32 or exFAT becomes a partition at once when
//     the file system it describes is where it says, and its catalogues are
//     filed into the results while the scan still runs;
//   - NTFS file records are not kept twice: those inside the MFT of a volume
//     already parsed are skipped, and those stored before their volume was
//     parsed are dropped then;
//   - runs of file records outside every known MFT are grouped, once the
//     chunks around them are done, for the catalogues of orphan records;
//   - on large disks the regions the hits point to are read next (the
//     scheduler's priority list): a volume's backup boot sector and its
//     MFT, a GPT's partitions.
// Carving and the orphan-record catalogues plug in through the options; each
// does nothing until it is given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filesys/parse_file_sys.h"
#include "scan/chunk_processor.h"
#include "scan/found_partitions.h"
#include "scan/sector_info.h"

namespace vorsa {

// Carving, as the deep scan hands it the hits of each chunk.
class HitCarving {
 public:
  virtual ~HitCarving() = default;
  virtual void Begin(const ScanContext& scan) = 0;
  // Sizes the signature hits among `hits` (the chunk's hits, ascending; a
  // hit of any other kind ends the file before it): sets each one's status
  // to its extent rule's result code and its size when known. Called before
  // the hits are stored; the chunk's bytes are as read.
  virtual void CarveChunk(const ChunkData& chunk, std::span<SectorInfo> hits) = 0;
  virtual void End(bool stopped) = 0;
};

// Turns a group of NTFS file records found outside every known MFT
// (ascending, lying in consecutive chunks) into at most `limit` catalogues of
// orphan records, read from `scan`'s device.
using OrphanRecordStep =
    std::function<std::vector<PartInfo>(std::vector<SectorInfo> records, size_t limit, const ScanContext& scan)>;

struct DeepScanOptions {
  bool parseFileSystems = false;              // the edition's "ParseFileSys": parse the partitions found
  ParseDiagnostics* diagnostics = nullptr;    // what their parses refused; may be null
  HitCarving* carving = nullptr;              // none: signature hits keep status 0 and size 0
  OrphanRecordStep orphanPartitions;          // none: record groups are formed and dropped
};

// A partition found by its boot sector while the scan ran.
struct FoundPartition {
  uint64_t bootHit = 0;  // the sector its boot sector (or backup) was found at
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  FsKind fsKind = FsKind::Unknown;
  std::string label;
  bool parsed = false;
  size_t catalogues = 0;       // filed into the results
  uint64_t chunksBefore = 0;   // chunks the scan had processed when it was found
};

// What the classifier met that the hit store does not hold, so that the
// counts of stored hits and of classified sectors never disagree unnoticed.
struct UnstoredHits {
  std::array<uint32_t, 256> refused{};  // classified, but the payload was refused; by kind
  uint64_t insideKnownMft = 0;          // file records of an MFT already parsed: skipped
  uint64_t dropped = 0;                 // file records removed once their MFT was parsed
  uint64_t recordGroups = 0;            // groups of orphan records formed
};

// Adds `delta` (1, or -1 for a hit dropped) to the counter of `kind` in a
// deep-scan status. The counters count stored hits; kinds 221, 232, 234 and
// 236 have none.
void CountHit(DeepScanStatus& status, uint8_t kind, int delta);

// Whether a group of `records` orphan records is worth catalogues when the
// result set's partition list already holds `partitions` entries.
bool OrphanGroupWanted(size_t partitions, size_t records);
// How many catalogues a group may make then.
size_t OrphanPartitionLimit(size_t partitions);

// Counts the hits a resumed scan starts with (those from the range's first
// chunk to the end of its last) into `status`, telling the user how far it
// has come every 787 hits.
void ReplayLoadedHits(const HitStore& hits, const ScanScheduler& scheduler, DeepScanStatus& status);

class DeepScan final : public ChunkProcessor {
 public:
  explicit DeepScan(DeepScanOptions options = {}) : options_(std::move(options)) {}

  void BeginScan(const ScanContext& scan, DeepScanStatus& status) override;
  void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;
  void EndScan(bool stopped, DeepScanStatus& status) override;

  // Of the last scan.
  const std::vector<FoundPartition>& foundPartitions() const { return found_; }
  const UnstoredHits& unstored() const { return unstored_; }
  // The partitions the hits pointed to at the end of a complete scan.
  const FoundInfo& foundInfo() const { return foundInfo_; }

 private:
  bool BuildsPartitions() const;
  void ClassifySectors(const ChunkData& chunk, std::vector<SectorInfo>& hits, DeepScanStatus& status);
  void InstantPartitionCheck(const SectorInfo& boot, std::vector<SectorInfo>& chunkHits, DeepScanStatus& status);
  void DropRecordsOfNewMfts(std::vector<SectorInfo>& chunkHits, DeepScanStatus& status);
  void GroupOrphanRecords(uint64_t chunkStart, std::span<const SectorInfo> hits);
  bool ChunkClosed(uint64_t chunkStart) const;
  void HandOnRun(uint64_t first, uint64_t last);
  void HandOnGroup(std::vector<SectorInfo> records);
  void QueueRegions(std::span<const SectorInfo> hits);

  DeepScanOptions options_;
  const ScanContext* scan_ = nullptr;
  std::vector<FoundPartition> found_;
  UnstoredHits unstored_;
  FoundInfo foundInfo_;
  size_t knownMftSeen_ = 0;  // extents of KnownMftExtents already dropped from the store
  uint64_t chunksDone_ = 0;
  // The sector after the last one whose text ran on to its end: a sector
  // there that begins with text continues that text.
  uint64_t textRunsOnTo_ = UINT64_MAX;
  // Chunks whose file records wait to be grouped, by chunk start.
  std::map<uint64_t, std::vector<SectorInfo>> pendingRuns_;
};

}  // namespace vorsa
