#include "scan/scan_carving.h"

#include <algorithm>

#include "catalogue/carved_files.h"
#include "content/carving_documents.h"
#include "filesys/fat/exfat_volume.h"
#include "filesys/fat/fat_volume.h"
#include "foundation/byte_view.h"
#include "layout/ntfs_boot.h"

namespace vorsa {
namespace {

struct ClusterGrid {
  uint64_t firstSector = 0;  // of the first cluster
  uint64_t clusterSectors = 0;
};

std::optional<ClusterGrid> ClusterGridOf(const DiskInfo& volume) {
  const BootSector& boot = volume.bootSector;
  switch (volume.fsKind) {
    case FsKind::Ntfs:
      if (const Parsed<NtfsBoot> ntfs = DecodeNtfsBoot(ByteView(boot.data(), boot.size())))
        return ClusterGrid{volume.firstSector, ntfs->ClusterSectors()};
      return std::nullopt;
    case FsKind::Fat16:
    case FsKind::Fat32:
      if (const Parsed<FatVolume> fat = DescribeFatVolume(boot, volume.firstSector))
        return ClusterGrid{fat->geometry.dataStart, fat->geometry.clusterSectors};
      return std::nullopt;
    case FsKind::Exfat:
      if (const Parsed<ExfatVolume> exfat = DescribeExfatVolume(boot, volume.firstSector))
        return ClusterGrid{exfat->geometry.dataStart, exfat->geometry.clusterSectors};
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Signature hits are the file types; the other kinds only end the file before them.
bool IsFileHit(const SectorInfo& hit) { return hit.kind < kFileTypeRowCount; }

void TakeOutcome(SectorInfo& hit, const CarvedRecord& record) {
  hit.kind = static_cast<uint8_t>(record.kind);  // a rule may refine the type
  hit.status = static_cast<uint8_t>(record.status);
  hit.size = record.size;
  // Kept with the hit, so that a saved scan lists the file under the same name.
  if (record.nameText.empty()) hit.detail = std::monostate{};
  else hit.detail = std::make_shared<const NameText>(NameText{record.nameText});
}

std::vector<CarvedRecord> StoredRecordsOf(const HitStore& hits) {
  std::vector<CarvedRecord> records;
  records.reserve(hits.HitCount());
  hits.ForEach([&](const SectorInfo& hit) {
    if (IsFileHit(hit))
      records.push_back(CarvedRecord{hit.kind, static_cast<CarveResult>(hit.status), hit.sector, hit.size,
                                     std::string(hit.nameText())});
    else
      records.push_back(CarvedRecord{hit.kind, CarveResult::kNoRule, hit.sector, 0, {}});
  });
  return records;
}

}  // namespace

std::optional<CarveFreeSpace> CarveFreeSpaceOf(const ScanContext& scan) {
  const DiskInfo& device = scan.device;
  if (!IsFileSystemMode(device.recoveryMode) || scan.scheduler.sweepsForMissingFreeSpace()) return std::nullopt;
  const std::optional<ClusterGrid> grid = ClusterGridOf(device);
  if (!grid || grid->clusterSectors == 0 || grid->clusterSectors > UINT32_MAX) return std::nullopt;
  CarveFreeSpace space;
  space.dataStart = grid->firstSector;
  space.sectorsPerCluster = static_cast<uint32_t>(grid->clusterSectors);
  // From the chunk holding the volume's first sector to the end of the chunk
  // holding the sector after its last.
  const uint64_t first = device.firstSector - device.firstSector % kChunkSectors;
  const uint64_t end = device.sectors().end();
  space.applies = SectorRange::Clamped(first, end - end % kChunkSectors + kChunkSectors - first);
  space.clusterAligned = scan.settings.clusterAligned == 1;
  const ScanScheduler* scheduler = &scan.scheduler;
  const uint64_t dataStart = space.dataStart;
  const uint64_t clusterSectors = grid->clusterSectors;
  space.inUse = [scheduler, dataStart, clusterSectors](uint64_t cluster) {
    if (cluster > (UINT64_MAX - dataStart) / clusterSectors) return true;
    return !scheduler->IsFreeSector(dataStart + cluster * clusterSectors, false);
  };
  return space;
}

void ScanCarving::Begin(const ScanContext& scan) {
  scan_ = &scan;
  CarveScan carve;
  carve.device = scan.device.sectors();
  if (scan.reader.IsOpen()) carve.reader = scan.reader;
  carve.documents = CarvingDocumentReaders();
  carve.listLive = scan.settings.buildPartitions == 1 && scan.results;
  if (carve.listLive) {
    ResultSet* results = scan.results;
    carve.listed = [results](std::vector<CarvedRecord> records) { ListCarvedLive(*results, records); };
  }
  carve.settled = [this](const CarvedRecord& record) { UpdateStoredHit(record); };
  carve.freeSpace = CarveFreeSpaceOf(scan);
  carver_.Begin(std::move(carve));
  // A resumed scan starts with what the chunks it had done hold.
  if (scan.hits.HitCount() != 0) carver_.Replay(StoredRecordsOf(scan.hits));
}

void ScanCarving::CarveChunk(const ChunkData& chunk, std::span<SectorInfo> hits) {
  std::vector<ChunkHit> chunkHits;
  chunkHits.reserve(hits.size());
  for (const SectorInfo& hit : hits) chunkHits.push_back(ChunkHit{hit.sector, static_cast<TypeId>(hit.kind)});
  const std::vector<CarvedRecord>& records = carver_.ProcessChunk(vorsa::CarveChunk{chunk.bytes, chunk.firstSector, chunkHits});
  // Both lists ascend; the records keep every file hit of the chunk.
  auto record = records.begin();
  for (SectorInfo& hit : hits) {
    if (!IsFileHit(hit)) continue;
    while (record != records.end() && (record->sector < hit.sector || !record->IsFile())) ++record;
    if (record == records.end()) break;
    if (record->sector == hit.sector) TakeOutcome(hit, *record);
  }
}

void ScanCarving::UpdateStoredHit(const CarvedRecord& record) {
  for (SectorInfo& hit : scan_->hits.MutableChunkHits(record.sector)) {
    if (hit.sector == record.sector && IsFileHit(hit)) return TakeOutcome(hit, record);
  }
}

void ScanCarving::End(bool stopped) {
  std::vector<CarvedRecord> records = carver_.End(stopped);
  if (!stopped && scan_->results) FileFoundFiles(std::move(records));
  scan_ = nullptr;
}

// The scan's catalogues are read while the new one is built and let go
// before it replaces the live one (entry 3).
void ScanCarving::FileFoundFiles(std::vector<CarvedRecord> records) {
  ResultSet& results = *scan_->results;
  PartInfo found;
  {
    std::vector<CatalogueReader> readers;
    std::vector<const PartInfo*> catalogues;
    // Counted before any catalogue is held: the set's lock is never asked
    // for under a catalogue's, the order an edit takes them in.
    const uint32_t count = results.count();
    for (uint32_t index = ResultSet::kFirstFileSystemIndex; index < count; ++index)
      if (const CatalogueHandle handle = results.Hold(index)) readers.push_back(handle.Read());
    for (const CatalogueReader& reader : readers) catalogues.push_back(&reader.part());
    found = BuildFoundFilesCatalogue(std::move(records), catalogues, (scan_->settings.hideKnownCarved & 1) != 0,
                                     scan_->device.openPath);
  }
  results.EditFoundFiles([&](PartInfo& live) {
    // The root keeps the name the result set gave it.
    if (const FileNode* root = live.table.Find(kRootNodeId))
      if (FileNode* newRoot = found.table.Find(kRootNodeId)) found.table.SetName(*newRoot, live.table.Name(*root));
    live = std::move(found);
  });
}

}  // namespace vorsa
