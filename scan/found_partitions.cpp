/*
 * Rebuilds the partitions of a finished scan from its stored hits. HandFoundInfo uses the scan's
 * reader, or opens the device when it is closed, and gathers the hits of partition tables, boot
 * sectors and file records, only those in free space in the file-system modes. It drops the kinds
 * whose file system the settings switch off, then builds candidates from tables, boot sectors and
 * MFT record runs, keeps those inside the device, and parses and files each one whose start is
 * new. Fragment catalogues follow; then, when the list is long, catalogues with too few files are
 * dropped, and large lost folders are grouped.
 */
#include "scan/found_partitions.h"

#include <algorithm>

#include "catalogue/filing.h"
#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "foundation/status_slot.h"
#include "foundation/texts.h"
#include "scan/fragment_catalogues.h"

namespace vorsa {
namespace {

// A device starting this close to the disk's start is searched from sector 0.
constexpr uint64_t kRangeFromDiskStart = 0x400000;
// DropPoorPartitions only touches a list of at least this many catalogues; a shorter list keeps
// every one, however few files each holds.
constexpr size_t kFewestForDropping = 9;
constexpr uint32_t kFilesWorthKeeping = 2;  // a catalogue needs more than this
// A catalogue's lost files are grouped only when its lost node has more than this many child
// folders.
constexpr size_t kLostFolderGroups = 300;
// A catalogue whose node table has this many nodes or more is left ungrouped.
constexpr uint32_t kLargestGroupedTable = 0x200000;

void PostStep(TextKey key, const std::string& line = {}) { Status().PostStepText(GetText(key), line); }

// Inclusive at both ends, so each range names the first and the last kind of one file system.
bool InRange(uint8_t kind, uint8_t first, uint8_t last) { return kind >= first && kind <= last; }

// Kinds the partitions are rebuilt from: partition tables, boot sectors and
// the file records of MFT runs.
bool IsPartitionEvidence(uint8_t kind) {
  return kind == kKindMbr || kind == kKindEbr || kind == kKindNtfsBoot || kind == kKindFileRecord ||
         kind == kKindFat16Boot || kind == kKindFat32Boot || kind == kKindExfatBoot;
}

// The hits the partitions are rebuilt from: in the modes that read one
// volume's free space, those lying in it. Only the kinds the step uses are
// copied, a large disk's folder and index hits being many.
std::vector<SectorInfo> GatherHits(const ScanContext& scan) {
  std::vector<SectorInfo> hits;
  // The free-space collector copies hits of every kind, so the kinds the rebuild does not use are
  // erased afterwards; the other modes skip them while walking the store.
  if (IsFileSystemMode(scan.device.recoveryMode)) {
    const ScanScheduler& scheduler = scan.scheduler;
    scan.hits.CollectHitsInFreeSpace(
        scan.device.sectors(), [&scheduler](uint64_t sector) { return scheduler.IsFreeSector(sector, false); }, hits);
    std::erase_if(hits, [](const SectorInfo& hit) { return !IsPartitionEvidence(hit.kind); });
  } else {
    scan.hits.ForEach([&hits](const SectorInfo& hit) {
      if (IsPartitionEvidence(hit.kind)) hits.push_back(hit);
    });
  }
  return hits;
}

// Partition-table and boot-sector hits as the candidate search takes them.
std::vector<KeySector> KeySectorsOf(const std::vector<SectorInfo>& hits) {
  std::vector<KeySector> keys;
  for (const SectorInfo& hit : hits) {
    const BootSector* copy = hit.boot();
    if (!copy) continue;
    // File records carry no boot-sector copy, so they fall out at the check above and reach the
    // candidates only through RecordHitsOf.
    const bool table = hit.kind == kKindMbr || hit.kind == kKindEbr;
    const bool boot = hit.kind == kKindNtfsBoot || hit.kind == kKindFat16Boot || hit.kind == kKindFat32Boot ||
                      hit.kind == kKindExfatBoot;
    if (table || boot)
      keys.push_back({hit.sector, table ? KeySector::Role::Table : KeySector::Role::Boot, copy});
  }
  return keys;
}

std::vector<RecordHit> RecordHitsOf(const std::vector<SectorInfo>& hits) {
  std::vector<RecordHit> records;
  for (const SectorInfo& hit : hits)
    if (hit.kind == kKindFileRecord && hit.digest()) records.push_back({hit.sector, hit.digest()});
  return records;
}

// The candidates of the partition tables and boot sectors.
void OrganizePartKeyInfo(const DeviceHandle& handle, const DiskInfo& device, const std::vector<SectorInfo>& hits,
                         CandidateList& candidates, ParseDiagnostics* diagnostics) {
  PostStep(TextKey{"OrganizePartKeyInfo"});
  const std::vector<KeySector> keys = KeySectorsOf(hits);
  // Table candidates go into the list before boot-sector ones; both share the list that the MFT
  // runs add to next.
  PartitionsFromTableHits(keys, handle, device, candidates);
  PartitionsFromBootHits(keys, handle, device, candidates, diagnostics);
}

bool SwitchedOn(const ScanSettings& settings, FsKind kind) {
  switch (kind) {
    case FsKind::Ntfs: return settings.searchNtfs != 0;
    case FsKind::Fat16:
    case FsKind::Fat32: return settings.searchFat != 0;
    case FsKind::Exfat: return settings.searchExfat != 0;
    default: return true;
  }
}

// Every candidate, reported; those not added before parsed and filed into
// `out` as the mode asks.
void GetNtfsPartInfo(const FoundInfoJob& job, const DeviceHandle& handle, const std::vector<SectorInfo>& hits,
                     std::vector<PartInfo>& out, FoundInfo* found) {
  const ScanContext& scan = *job.scan;
  CandidateList candidates;
  OrganizePartKeyInfo(handle, scan.device, hits, candidates, job.diagnostics);
  PostStep(TextKey{"GetNtfsPartInfo"});
  NtfsPartitionsFromMftRuns(RecordHitsOf(hits), handle, scan.device, candidates);

  std::vector<PartitionCandidate>& items = candidates.items();
  KeepPartitionsInRange(scan.device, scan.settings, items);
  // Sorted by first sector, so candidates are parsed, filed and reported in disk order.
  std::sort(items.begin(), items.end(), [](const PartitionCandidate& a, const PartitionCandidate& b) {
    return a.part.firstSector < b.part.firstSector;
  });
  const ParseJob parse{&scan.task, job.diagnostics, scan.device.recoveryMode, &scan.hits, &scan.state.places};
  for (PartitionCandidate& candidate : items) {
    // On a stop request the remaining candidates are neither parsed nor reported.
    if (scan.task.Is(RunState::StopRequested)) return;
    PartInfo& part = candidate.part;
    LostPartition report{part.firstSector, part.sectorCount, part.fsKind, part.volumeLabel, candidate.evidence};
    // A start that Record does not accept is still reported, with added false, but is neither
    // parsed nor filed.
    report.added = scan.state.places.partitionStarts.Record(part.firstSector);
    if (report.added) {
      report.parsed = job.parseFileSystems && ParseFileSys(part, parse);
      if (report.parsed) AddPartitionByMode(std::move(part), scan.device.recoveryMode, scan.device, out);
    }
    // With a null found, candidates are parsed and filed all the same; only the report is lost.
    if (found) found->partitions.push_back(std::move(report));
  }
}

// Files that count towards keeping a catalogue.
uint32_t FilesWorthKeeping(const PartInfo& part, RecoveryMode mode) {
  // Counts in-use files, or deleted ones in the deleted-files mode or when listState is 2;
  // folders, nameless nodes and names beginning with '$' never count, and nodes 0 and 1 are
  // skipped.
  const bool deleted = mode == RecoveryMode::DeletedFiles || part.listState == 2;
  uint32_t count = 0;
  // The loop stops once the count passes kFilesWorthKeeping, so the result is at most 3: three
  // named deleted files in that mode give 3, which keeps the catalogue.
  for (uint32_t id = 2; id < part.table.nodeCount && count <= kFilesWorthKeeping; ++id) {
    const FileNode* node = part.table.Find(id);
    if (!node || node->IsFolder()) continue;
    const std::string_view name = NameOf(part, *node);
    if (name.empty() || name.front() == '$') continue;
    count += node->InUse() != deleted;
  }
  return count;
}

}  // namespace

void FilterHitsBySettings(const ScanSettings& settings, std::vector<SectorInfo>& hits) {
  // With all three file systems switched on no hit can match, so the scan over the hits is
  // skipped.
  if (settings.searchNtfs && settings.searchFat && settings.searchExfat) return;
  std::erase_if(hits, [&](const SectorInfo& hit) {
    return (!settings.searchNtfs && InRange(hit.kind, kKindNtfsBoot, kKindIndexRecord)) ||
           (!settings.searchFat && InRange(hit.kind, kKindFat16Boot, kKindFatRoot)) ||
           (!settings.searchExfat && InRange(hit.kind, kKindExfatBoot, kKindExfatDirectory));
  });
}

void KeepPartitionsInRange(const DiskInfo& device, const ScanSettings& settings,
                           std::vector<PartitionCandidate>& candidates) {
  const SectorRange range = device.sectors();
  // A device whose first sector is at most kRangeFromDiskStart is searched from sector 0: with its
  // first sector at 2048, a candidate at sector 63 survives.
  const uint64_t first = range.first() <= kRangeFromDiskStart ? 0 : range.first();
  std::erase_if(candidates, [&](const PartitionCandidate& candidate) {
    const uint64_t start = candidate.part.firstSector;
    // The range end is exclusive; any kind other than NTFS, FAT16, FAT32 and exFAT is kept
    // whatever the settings say.
    return start < first || start >= range.end() || !SwitchedOn(settings, candidate.part.fsKind);
  });
}

void DropPoorPartitions(std::vector<PartInfo>& list, RecoveryMode mode) {
  if (list.size() < kFewestForDropping) return;
  std::erase_if(list, [mode](PartInfo& part) {
    if (FilesWorthKeeping(part, mode) > kFilesWorthKeeping) return false;
    // The node table of each dropped catalogue is cleared before the catalogue leaves the list.
    ClearNodeTable(part);
    return true;
  });
}

void GroupLostFolders(std::vector<PartInfo>& list) {
  for (PartInfo& part : list) {
    const FileNode* lost = part.table.Find(kLostNodeId);
    if (!lost || part.table.nodeCount >= kLargestGroupedTable) continue;
    const std::span<const uint32_t> children = ChildrenOf(part, *lost);
    const size_t folders = static_cast<size_t>(std::count_if(
        children.begin(), children.end(), [&part](uint32_t id) {
          const FileNode* child = part.table.Find(id);
          return child && child->IsFolder();
        }));
    if (folders > kLostFolderGroups) GroupLostFiles(part);
  }
}

bool HandFoundInfo(const FoundInfoJob& job, std::vector<PartInfo>& out, FoundInfo* found) {
  const ScanContext& scan = *job.scan;
  PostStep(TextKey{"HandFoundInfo"}, GetText("PrepairRecoverFile"));
  std::optional<DeviceHandle> opened;
  if (!scan.reader.IsOpen()) {
    opened = OpenDevice(scan.device);
    if (!opened) return false;
  }
  // A handle opened here lives in `opened` until the call returns, covering every read the steps
  // below make.
  const DeviceHandle& handle = opened ? *opened : scan.reader;
  std::vector<SectorInfo> hits = GatherHits(scan);
  FilterHitsBySettings(scan.settings, hits);

  // The return compares against this count, so catalogues that out held before the call do not
  // make it report true.
  const size_t before = out.size();
  // A folder gets no candidate or fragment rebuild; only the dropping and grouping steps run on
  // what out holds.
  if (scan.device.deviceKind != DeviceKind::Folder) {
    GetNtfsPartInfo(job, handle, hits, out, found);
    PostStep(TextKey{"GetExfatPartInfo"});
    RebuildFromFragments(job, handle, job.orphanStepRan, out);
  }
  // Runs over the whole of out, so catalogues appended by earlier callers may be dropped here too.
  DropPoorPartitions(out, scan.device.recoveryMode);
  PostStep(TextKey{"HandFileTagFinded"});
  GroupLostFolders(out);
  return out.size() > before;
}

}  // namespace vorsa
