/*
 * Builds the two fragment steps: a closure the deep scan calls with groups of hits to make
 * catalogues of orphan file records, and the pass after a complete scan that rebuilds exFAT, NTFS
 * and FAT catalogues from folder, index and record hits. Both drop file records that lie inside an
 * MFT extent the scan already knows, and both hand the parsers a ParseJob pointing at the scan's
 * places. The pass after the scan also gathers the heap starts of every exFAT catalogue filed so
 * far, those in `out` and those held in the scan's results, for the exFAT rebuild.
 */
#include "scan/fragment_catalogues.h"

#include "catalogue/result_set.h"
#include "filesys/ntfs/ntfs_mft.h"
#include "filesys/rebuild/exfat_fragments.h"
#include "filesys/rebuild/fat_fragments.h"
#include "filesys/rebuild/ntfs_loose_records.h"
#include "foundation/config.h"
#include "layout/exfat_boot.h"

namespace vorsa {
namespace {

// The file records of `hits` outside every MFT the scan read so far: those
// of a volume the lost-partition step parsed are its own.
std::vector<RecordHit> RecordHitsIn(const std::vector<SectorInfo>& hits, const ScanContext& scan) {
  // The known extents are read on every call, so an MFT registered since an earlier call already
  // removes its records here; a hit without a digest is skipped too.
  const KnownMftExtentList& known = scan.state.places.knownMfts;
  std::vector<RecordHit> records;
  for (const SectorInfo& hit : hits)
    if (hit.kind == kKindFileRecord && hit.digest() && !known.Find(hit.sector))
      records.push_back({hit.sector, hit.digest()});
  return records;
}

// Where the cluster heaps of the exFAT volumes already read start, in the
// program's 512-byte sectors whatever the volume's sector size.
void AddHeapStart(const PartInfo& part, std::vector<uint64_t>& heaps) {
  if (part.fsKind != FsKind::Exfat) return;
  const Parsed<ExfatBoot> boot = DecodeExfatBoot(ByteView(part.bootSector.data(), part.bootSector.size()));
  // HeapSector counts from the partition's start, so the partition's first sector is added; a boot
  // sector that does not decode adds nothing.
  if (boot) heaps.push_back(part.firstSector + boot->HeapSector());
}

std::vector<uint64_t> KnownHeapStarts(const ScanContext& scan, const std::vector<PartInfo>& out) {
  std::vector<uint64_t> heaps;
  for (const PartInfo& part : out) AddHeapStart(part, heaps);
  // The scan may have no result set; a catalogue that cannot be held is skipped.
  if (scan.results)
    for (uint32_t index = 0; index < scan.results->count(); ++index)
      if (CatalogueHandle held = scan.results->Hold(index)) AddHeapStart(held.Read().part(), heaps);
  return heaps;
}

}  // namespace

OrphanRecordStep MakeOrphanRecordPartitions(ParseDiagnostics* diagnostics) {
  return [diagnostics](std::vector<SectorInfo> group, size_t limit, const ScanContext& scan) -> std::vector<PartInfo> {
    // Reads the configuration switch on each call rather than a job flag; when it is off, or the
    // device does not open, the group yields no catalogues.
    if (!SoftCfgOn("ParseFileSys")) return {};
    const std::optional<DeviceHandle> handle = OpenDevice(scan.device);
    if (!handle) return {};
    const std::vector<RecordHit> records = RecordHitsIn(group, scan);
    return OrphanRecordPartitions(records, *handle, scan.device, limit,
                                  ParseJob{nullptr, diagnostics, scan.device.recoveryMode, nullptr, &scan.state.places});
  };
}

bool RebuildFromFragments(const FoundInfoJob& job, const DeviceHandle& handle, bool orphanStepRan,
                          std::vector<PartInfo>& out) {
  if (!job.parseFileSystems) return false;
  const ScanContext& scan = *job.scan;
  std::vector<SectorInfo> hits;
  // In file-system modes only hits whose sector the scheduler calls free are taken, plus hits of
  // kinds at or above kFileTypeRowCount; otherwise every hit of a sector kind is taken.
  if (IsFileSystemMode(scan.device.recoveryMode)) {
    const ScanScheduler& scheduler = scan.scheduler;
    scan.hits.CollectHitsInFreeSpace(
        scan.device.sectors(), [&scheduler](uint64_t sector) { return scheduler.IsFreeSector(sector, false); }, hits);
  } else {
    scan.hits.CollectHits(hits, true);
  }
  // Hits of file systems switched off are removed before the lists below are built, so no rebuild
  // sees them.
  FilterHitsBySettings(scan.settings, hits);
  std::vector<IndexHit> indexes;
  // An index hit counts only with its owner known; the owner's record number goes with the sector.
  for (const SectorInfo& hit : hits)
    if (hit.kind == kKindIndexRecord && hit.indexOwner()) indexes.push_back({hit.sector, hit.indexOwner()->record});
  std::vector<FatFolderHit> folders;
  std::vector<uint64_t> exfatFolders;
  for (const SectorInfo& hit : hits) {
    // A FAT directory hit needs its folder info, whose own and parent cluster go with it.
    if (hit.kind == kKindFatDirectory && hit.folder()) folders.push_back({hit.sector, hit.folder()->self, hit.folder()->parent});
    if (hit.kind == kKindExfatRoot || hit.kind == kKindExfatDirectory) exfatFolders.push_back(hit.sector);
  }
  const ParseJob parse{&scan.task, job.diagnostics, scan.device.recoveryMode, nullptr, &scan.state.places};
  // The size before the three rebuilds tells whether any of them appended.
  const size_t before = out.size();
  // The heap starts are taken from `out` before this call appends anything, so they come from
  // earlier steps only.
  RebuildExfatFromFragments(exfatFolders, KnownHeapStarts(scan, out), handle, scan.device, parse, out);
  FindFileByFragFileSys(RecordHitsIn(hits, scan), indexes, handle, scan.device, parse, orphanStepRan, out);
  RebuildFatFromFragments(folders, handle, scan.device, parse, out);
  return out.size() > before;
}

}  // namespace vorsa
