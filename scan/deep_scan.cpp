#include "scan/deep_scan.h"

#include <algorithm>

#include "carve/signatures.h"
#include "carve/text_runs.h"
#include "catalogue/filing.h"
#include "filesys/ntfs/ntfs_mft.h"
#include "filesys/rebuild/lost_partitions.h"
#include "foundation/byte_view.h"
#include "foundation/texts.h"
#include "layout/fat_boot.h"
#include "layout/ntfs_boot.h"
#include "layout/partition_table.h"

namespace vorsa {
namespace {

constexpr uint64_t kChunk = kChunkSectors;
// A chunk with more file records than this may hold the start of an MFT.
constexpr size_t kFewestRecordsForRuns = 3;
// The GPT's first 16 entries, in the 4 sectors after its header.
constexpr uint64_t kGptEntriesSector = 2;
constexpr uint32_t kGptEntrySectors = 4;
constexpr size_t kGptEntryBytes = 128;
// The orphan-record limits: how full the partition list may be for a group
// of a given size to be worth catalogues.
constexpr size_t kMostOrphanPartitions = 50;
// How often a resumed scan's count tells the user how far it has come.
constexpr size_t kReplayStep = 787;

uint64_t Saturated(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

bool IsInstantBootKind(uint8_t kind) {
  return kind == kKindNtfsBoot || kind == kKindFat32Boot || kind == kKindExfatBoot;
}

std::vector<RecordHit> RecordHitsOf(std::span<const SectorInfo> hits) {
  std::vector<RecordHit> records;
  for (const SectorInfo& hit : hits)
    if (const RecordDigest* digest = hit.digest()) records.push_back({hit.sector, digest});
  return records;
}

}  // namespace

void CountHit(DeepScanStatus& status, uint8_t kind, int delta) {
  auto add = [delta](uint32_t& counter) { counter = static_cast<uint32_t>(static_cast<int64_t>(counter) + delta); };
  if (kind < kFileTypeRowCount) return add(status.fileHits);
  switch (kind) {
    case kKindEbr: return add(status.ebrCount);
    case kKindNtfsBoot: return add(status.ntfsBootCount);
    case kKindFat16Boot:
    case kKindFat32Boot: return add(status.fatBootCount);
    case kKindExfatBoot: return add(status.exfatBootCount);
    case kKindFileRecord: return add(status.fileRecordCount);
    case kKindFatDirectory: return add(status.fatDirCount);
    case kKindIndexRecord: return add(status.indexRecordCount);
    case kKindExfatDirectory: return add(status.exfatDirCount);
    default: return;
  }
}

bool OrphanGroupWanted(size_t partitions, size_t records) {
  if (partitions >= kMostOrphanPartitions) return false;
  if (partitions > 20 && records < 10240) return false;
  return !(partitions > 10 && records < 1024);
}

size_t OrphanPartitionLimit(size_t partitions) {
  return partitions < kMostOrphanPartitions ? kMostOrphanPartitions - partitions : 0;
}

void ReplayLoadedHits(const HitStore& hits, const ScanScheduler& scheduler, DeepScanStatus& status) {
  const size_t total = hits.HitCount();
  if (total == 0) return;
  const uint64_t first = scheduler.rangeStart();
  const uint64_t last = Saturated(scheduler.rangeEnd(), kChunk);
  size_t walked = 0;
  auto tell = [&] {
    Status().PostStepText(GetText("ProcessSectorInfo"),
                          FormatText("%s: %u / %u", {std::string_view(GetText("SectorInfo")), uint64_t{walked},
                                                     uint64_t{total}}));
  };
  tell();
  hits.ForEach([&](const SectorInfo& hit) {
    if (hit.sector >= first && hit.sector <= last) CountHit(status, hit.kind, 1);
    if (++walked % kReplayStep == 0) tell();
  });
}

void DeepScan::BeginScan(const ScanContext& scan, DeepScanStatus& status) {
  scan_ = &scan;
  found_.clear();
  unstored_ = {};
  foundInfo_ = {};
  pendingRuns_.clear();
  chunksDone_ = 0;
  knownMftSeen_ = 0;
  textRunsOnTo_ = UINT64_MAX;
  ReplayLoadedHits(scan.hits, scan.scheduler, status);
  std::vector<SectorInfo> none;
  DropRecordsOfNewMfts(none, status);  // a resumed scan's records of MFTs parsed since
  ReplayDoneChunks(status);
  if (options_.carving) options_.carving->Begin(scan);
}

// A resumed scan goes over the chunks it had done as it went over them
// then, in order: their boot sectors become partitions again, their file
// records are grouped again (a run the save cut off goes on with the chunks
// still to come), and on large disks the regions they point to are queued.
void DeepScan::ReplayDoneChunks(DeepScanStatus& status) {
  const ScanScheduler& scheduler = scan_->scheduler;
  if (scan_->hits.HitCount() == 0 || scheduler.rangeEmpty()) return;
  for (uint64_t chunk = scheduler.rangeStart(); chunk <= scheduler.rangeEnd(); chunk += kChunk) {
    if (!scheduler.bitmap().Contains(chunk) || scheduler.bitmap().Get(chunk) != ChunkState::Processed) continue;
    if (BuildsPartitions()) {
      // Copies: a partition found drops the records of its MFT from the store.
      std::vector<SectorInfo> boots;
      for (const SectorInfo& hit : scan_->hits.ChunkHits(chunk))
        if (IsInstantBootKind(hit.kind)) boots.push_back(hit);
      std::vector<SectorInfo> none;
      for (const SectorInfo& boot : boots) InstantPartitionCheck(boot, none, status);
      GroupOrphanRecords(chunk, scan_->hits.ChunkHits(chunk));
    }
    if (scheduler.smartOrder()) QueueRegions(scan_->hits.ChunkHits(chunk));
    ++chunksDone_;
    if (chunk > UINT64_MAX - kChunk) break;
  }
}

bool DeepScan::BuildsPartitions() const {
  return scan_->settings.buildPartitions == 1 && scan_->device.deviceKind != DeviceKind::Folder;
}

void DeepScan::ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) {
  std::vector<SectorInfo> hits;
  ClassifySectors(chunk, hits, status);
  // Carving sizes the signature hits before they are stored, seeing the
  // chunk's other hits as the ends of the files before them.
  if (options_.carving) options_.carving->CarveChunk(chunk, hits);
  scan_->hits.StoreChunkHits(chunk.firstSector, std::move(hits));
  const std::span<const SectorInfo> stored = scan_->hits.ChunkHits(chunk.firstSector);
  if (BuildsPartitions()) GroupOrphanRecords(chunk.firstSector, stored);
  if (scan_->scheduler.smartOrder()) QueueRegions(stored);
  ++chunksDone_;
}

void DeepScan::ClassifySectors(const ChunkData& chunk, std::vector<SectorInfo>& hits, DeepScanStatus& status) {
  std::optional<Extent> lastMft;
  const DeviceHandle* reader = scan_->reader.IsOpen() ? &scan_->reader : nullptr;
  for (uint32_t i = 0; i < chunk.sectorsRead; ++i) {
    const uint64_t sector = chunk.firstSector + i;
    const std::span<const uint8_t> bytes = chunk.Sector(i);
    const bool afterText = sector == textRunsOnTo_;
    if (EndsInText(bytes)) textRunsOnTo_ = sector + 1;
    TypeId type = kNoTypeId;
    if (MatchFileSignature(bytes, &type)) {
      hits.push_back(MakeSignatureHit(type, sector));
      CountHit(status, hits.back().kind, 1);
      continue;
    }
    const std::optional<SectorKind> kind = ClassifySector(bytes, sector);
    if (!kind) {
      // Plain text has no signature: a run of it starts here or goes on.
      if (StartsTextRun(bytes, afterText)) {
        hits.push_back(MakeSignatureHit(kPlainTextType, sector));
        CountHit(status, hits.back().kind, 1);
      }
      continue;
    }
    if (*kind == kKindFileRecord) {
      const bool outside = !lastMft || sector < lastMft->startSector ||
                           sector - lastMft->startSector >= lastMft->sectorCount;
      if (outside) lastMft = scan_->state.places.knownMfts.Find(sector);
      if (lastMft) {
        ++unstored_.insideKnownMft;
        continue;
      }
    }
    std::optional<SectorInfo> hit = MakeSectorHit(*kind, sector, chunk.bytes.subspan(size_t{i} * kSectorSize), reader);
    if (!hit) {
      ++unstored_.refused[*kind];
      continue;
    }
    hits.push_back(std::move(*hit));
    CountHit(status, *kind, 1);
    if (IsInstantBootKind(*kind) && BuildsPartitions()) {
      InstantPartitionCheck(SectorInfo(hits.back()), hits, status);
      lastMft.reset();  // the parse may have made MFTs known
    }
  }
}

void DeepScan::InstantPartitionCheck(const SectorInfo& boot, std::vector<SectorInfo>& chunkHits,
                                     DeepScanStatus& status) {
  const ScanContext& scan = *scan_;
  // In the modes that read free space, a boot sector of the scanned volume's
  // own is no lost partition.
  if (IsFileSystemMode(scan.device.recoveryMode) && !scan.scheduler.IsFreeSector(boot.sector, false)) return;
  std::optional<PartInfo> part = PartitionFromBootHit(scan.reader, scan.device, *boot.boot(), boot.sector);
  if (!part || !scan.state.places.partitionStarts.Record(part->firstSector)) return;
  if (!scan.device.sectors().Contains(part->firstSector)) return;

  FoundPartition found{boot.sector, part->firstSector, part->sectorCount, part->fsKind, part->volumeLabel};
  found.chunksBefore = chunksDone_;
  const ParseJob job{&scan.task, options_.diagnostics, scan.device.recoveryMode, nullptr, &scan.state.places};
  found.parsed = options_.parseFileSystems && ParseFileSys(*part, job);
  if (found.parsed) {
    std::vector<PartInfo> catalogues;
    AddPartitionByMode(std::move(*part), scan.device.recoveryMode, scan.device, catalogues);
    if (scan.results)
      for (PartInfo& catalogue : catalogues)
        found.catalogues += AddCatalogueToResults(std::move(catalogue), *scan.results, &scan.task, true);
  }
  found_.push_back(std::move(found));
  DropRecordsOfNewMfts(chunkHits, status);
}

void DeepScan::DropRecordsOfNewMfts(std::vector<SectorInfo>& chunkHits, DeepScanStatus& status) {
  const std::vector<Extent> known = scan_->state.places.knownMfts.Snapshot();
  for (size_t i = knownMftSeen_; i < known.size(); ++i) {
    const std::optional<SectorRange> extent = SectorRange::Of(known[i].startSector, known[i].sectorCount);
    if (!extent) continue;
    size_t dropped = scan_->hits.DropFileRecords(extent->first(), extent->count());
    dropped += std::erase_if(chunkHits, [&](const SectorInfo& hit) {
      return hit.kind == kKindFileRecord && extent->Contains(hit.sector);
    });
    unstored_.dropped += dropped;
    CountHit(status, kKindFileRecord, -static_cast<int>(dropped));
  }
  knownMftSeen_ = known.size();
}

// A chunk that cannot bring more records to a run next to it: outside the
// scan range, or already processed.
bool DeepScan::ChunkClosed(uint64_t chunkStart) const {
  const ScanScheduler& scheduler = scan_->scheduler;
  return chunkStart < scheduler.rangeStart() || chunkStart > scheduler.rangeEnd() ||
         !scheduler.bitmap().Contains(chunkStart) || scheduler.bitmap().Get(chunkStart) == ChunkState::Processed;
}

void DeepScan::GroupOrphanRecords(uint64_t chunkStart, std::span<const SectorInfo> hits) {
  std::vector<SectorInfo> records;
  for (const SectorInfo& hit : hits)
    if (hit.kind == kKindFileRecord) records.push_back(hit);
  if (!records.empty()) {
    pendingRuns_[chunkStart] = std::move(records);
    return;
  }
  // A chunk without records ends the run before it and the run after it;
  // each is complete once the chunk at its other end is done too.
  if (chunkStart >= kChunk && pendingRuns_.contains(chunkStart - kChunk)) {
    uint64_t first = chunkStart - kChunk;
    while (first >= kChunk && pendingRuns_.contains(first - kChunk)) first -= kChunk;
    if (first < kChunk || ChunkClosed(first - kChunk)) HandOnRun(first, chunkStart - kChunk);
  }
  if (chunkStart <= UINT64_MAX - kChunk && pendingRuns_.contains(chunkStart + kChunk)) {
    uint64_t last = chunkStart + kChunk;
    while (last <= UINT64_MAX - kChunk && pendingRuns_.contains(last + kChunk)) last += kChunk;
    if (last > UINT64_MAX - kChunk || ChunkClosed(last + kChunk)) HandOnRun(chunkStart + kChunk, last);
  }
}

void DeepScan::HandOnRun(uint64_t first, uint64_t last) {
  std::vector<SectorInfo> records;
  const auto end = pendingRuns_.upper_bound(last);
  for (auto entry = pendingRuns_.lower_bound(first); entry != end;) {
    for (SectorInfo& record : entry->second)
      if (!scan_->state.places.knownMfts.Find(record.sector)) records.push_back(std::move(record));
    entry = pendingRuns_.erase(entry);
  }
  if (!records.empty()) HandOnGroup(std::move(records));
}

void DeepScan::HandOnGroup(std::vector<SectorInfo> records) {
  ++unstored_.recordGroups;
  ResultSet* results = scan_->results;
  if (!options_.orphanPartitions || !results) return;
  const size_t partitions = results->PartitionCount();
  if (!OrphanGroupWanted(partitions, records.size())) return;
  for (PartInfo& part : options_.orphanPartitions(std::move(records), OrphanPartitionLimit(partitions), *scan_))
    AddCatalogueToResults(std::move(part), *results, &scan_->task, true);
}

void DeepScan::QueueRegions(std::span<const SectorInfo> hits) {
  ScanScheduler& scheduler = scan_->scheduler;
  auto queue = [&](uint64_t sector) { scheduler.QueuePriority(sector); };
  for (const SectorInfo& hit : hits) {
    const BootSector* boot = hit.boot();
    const uint64_t s = hit.sector;
    if (boot && (hit.kind == kKindNtfsBoot || hit.kind == kKindFat16Boot || hit.kind == kKindFat32Boot)) {
      if (s > kChunk) queue(s - kChunk);
      const ByteView view(boot->data(), boot->size());
      // Where the volume's other boot sector lies: its end from its start,
      // its start from a backup at its end.
      const Parsed<NtfsBoot> ntfs = DecodeNtfsBoot(view);
      const Parsed<FatBoot> fat = ntfs ? Parsed<FatBoot>(NotThis{}) : DecodeFatBoot(view);
      const uint64_t length = ntfs ? ntfs->VolumeSectors() : fat ? fat->VolumeSectors() : 0;
      queue(Saturated(s, length));
      queue(Saturated(Saturated(s, length), kChunk));
      if (ntfs && s > length) {
        queue(s - length);
        if (s - length >= kChunk) queue(s - length - kChunk);
      }
    } else if (hit.kind == kKindGptHeader && scan_->reader.IsOpen()) {
      std::array<uint8_t, kGptEntrySectors * kSectorSize> entries{};
      if (!ReadSectors(scan_->reader, entries.data(), kGptEntriesSector, kGptEntrySectors)) continue;
      const ByteView view(entries.data(), entries.size());
      for (size_t at = 0; at < entries.size(); at += kGptEntryBytes)
        if (const uint64_t first = view.U64(at + 32); first != 0) queue(first);
    }
  }
  const std::vector<RecordHit> records = RecordHitsOf(hits);
  if (records.size() <= kFewestRecordsForRuns) return;
  for (const RecordRun& run : GroupRecordRuns(records)) {
    if (run.count <= kFewestRecordsForRuns) continue;
    if (run.startsWithMft) {
      if (const auto start = DeriveMftStart(run, records)) queue(start->partitionStart);
      continue;
    }
    // Where record 0 would lie if the MFT were in one piece.
    const RecordDigest& first = *records[run.firstHit].digest;
    const uint64_t before = uint64_t{first.recordNumber} * (first.recordBytes / kSectorSize);
    if (run.firstSector > before) queue(run.firstSector - before);
  }
}

void DeepScan::EndScan(bool stopped, DeepScanStatus& status) {
  (void)status;
  // Runs still waiting when the reader is done are complete: no chunk is
  // left to add records to them.
  if (!stopped && BuildsPartitions()) {
    while (!pendingRuns_.empty()) {
      const uint64_t first = pendingRuns_.begin()->first;
      uint64_t last = first;
      while (last <= UINT64_MAX - kChunk && pendingRuns_.contains(last + kChunk)) last += kChunk;
      HandOnRun(first, last);
    }
  }
  pendingRuns_.clear();
  // What the scan met that no table lists any more, now that every chunk is in.
  if (!stopped && BuildsPartitions()) {
    std::vector<PartInfo> catalogues;
    HandFoundInfo({scan_, options_.parseFileSystems, options_.diagnostics, static_cast<bool>(options_.orphanPartitions)},
                  catalogues, &foundInfo_);
    if (scan_->results)
      for (PartInfo& catalogue : catalogues)
        AddCatalogueToResults(std::move(catalogue), *scan_->results, &scan_->task, true);
  }
  // Carving ends last: its catalogue hides the files that every file system
  // found, the lost partitions' included, already lists.
  if (options_.carving) options_.carving->End(stopped);
}

}  // namespace vorsa
