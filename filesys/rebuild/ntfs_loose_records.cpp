/*
 * Builds catalogues from NTFS file records found loose on a device. NextConsistentRecordRun cuts
 * the sector-ordered hits into runs whose records lie where their numbers say. For each run a
 * volume start and cluster size are sought: first from the files' allocated sizes
 * (ClusterSizeFromAllocations) together with a directory whose index block was found
 * (AnchorNtfsStart), else from the default MFT place with 8-sector clusters
 * (DefaultMftLayoutStart). NtfsCatalogueFromLooseRecords then parses the run's records at the
 * sectors they were found at, as a volume running to the device's end. FindFileByFragFileSys
 * drives both ways of finding a start, while OrphanRecordPartitions uses only the default place.
 */
#include "filesys/rebuild/ntfs_loose_records.h"

#include <algorithm>
#include <bit>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/node_table.h"
#include "filesys/ntfs/ntfs_index.h"
#include "filesys/rebuild/fragment_places.h"
#include "filesys/rebuild/partition_candidates.h"
#include "foundation/status_slot.h"
#include "foundation/texts.h"
#include "layout/ntfs_record.h"

namespace vorsa {
namespace {

// A run needs 51 consistent hits, and neighbouring record numbers may jump by at most 4096, so
// gaps of unfound records are bridged but unrelated records far apart are not joined.
constexpr size_t kShortestRun = 51;
constexpr uint64_t kLargestNumberStep = 4096;
constexpr size_t kFewestAllocations = 25;
constexpr uint64_t kSmallestClusterSectors = 4;
constexpr uint64_t kLargestClusterSectors = 128;
constexpr size_t kFewestChildren = 3;
constexpr size_t kMostChildren = 30;
// Index blocks are 4 KiB whatever the cluster size.
constexpr uint32_t kIndexBlockSectors = 8;
constexpr uint64_t kDefaultMftSector = 0x600000;
constexpr uint64_t kDefaultClusterSectors = 8;
constexpr size_t kShortestOrphanRun = 256;
constexpr uint32_t kLargestRecord = 65536;

uint64_t RecordSectors(const RecordDigest& digest) { return digest.recordBytes / kSectorSize; }

bool Live(const RecordDigest& digest) { return (digest.digestFlags & kDigestInUse) != 0; }

// Hit `next` lies where its record number says, seen from hit `at`.
bool Follows(const RecordHit& at, const RecordHit& next) {
  const RecordDigest& a = *at.digest;
  const RecordDigest& b = *next.digest;
  if (b.recordBytes != a.recordBytes || b.recordNumber <= a.recordNumber) return false;
  const uint64_t step = uint64_t{b.recordNumber} - a.recordNumber;
  // The sector distance must equal the number step times the record's sectors: records 10 and 13
  // of 1024-byte records must lie 6 sectors apart.
  return step <= kLargestNumberStep && next.sector > at.sector && next.sector - at.sector == step * RecordSectors(a);
}

bool Usable(const RecordHit& hit) {
  // Record sizes must be whole sectors up to 64 KiB so RecordSectors divides exactly, and numbers
  // must stay below kLargestLooseRecord, which bounds the catalogue's tables.
  return hit.digest != nullptr && hit.digest->recordBytes >= kSectorSize && hit.digest->recordBytes <= kLargestRecord &&
         hit.digest->recordBytes % kSectorSize == 0 && hit.digest->recordNumber < kLargestLooseRecord;
}

// Where record 0 of the run's MFT would lie if the MFT were in one piece;
// none when that is before sector 0.
std::optional<uint64_t> RecordZeroSector(const RecordHit& first) {
  // In a contiguous MFT, record N lies N records after record 0: record 100 of 1024-byte records
  // at sector 5000 puts record 0 at sector 4800.
  const uint64_t before = uint64_t{first.digest->recordNumber} * RecordSectors(*first.digest);
  if (first.sector < before) return std::nullopt;
  return first.sector - before;
}

// The first cluster of a directory's index allocation, from its record as it
// lies on the device now.
std::optional<uint64_t> FirstIndexCluster(const RecordHit& directory, const DeviceHandle& device) {
  const uint32_t bytes = directory.digest->recordBytes;
  std::vector<uint8_t> record(bytes);
  // The record is read again from the device because the digest keeps only the data's run list,
  // not the index allocation's.
  if (!ReadSectors(device, record.data(), directory.sector, bytes / kSectorSize)) return std::nullopt;
  const uint64_t deviceOffset = directory.sector * kSectorSize;
  Parsed<MftRecord> parsed = ParseMftRecord(record, deviceOffset);
  if (!parsed) return std::nullopt;
  for (const StreamExtent& extent : parsed->indexAllocation) {
    if (extent.lowestVcn != 0) continue;
    Parsed<std::vector<DataRun>> runs = DecodeRunList(ByteView(extent.mappingPairs), 0, deviceOffset);
    // Only a non-sparse first run of the VCN-0 extent gives a cluster; any failure yields none.
    if (!runs || runs->empty() || runs->front().sparse) return std::nullopt;
    return runs->front().lcn;
  }
  return std::nullopt;
}

// The directory's index block among `blocks`: one listing more than 2 of its
// children, and at least as many entries of them as it has.
std::optional<uint64_t> MatchingIndexBlock(const std::unordered_set<uint32_t>& children,
                                           std::span<const uint64_t> blocks, const DeviceHandle& device,
                                           uint64_t clusterSectors) {
  // Each block is read over 8 sectors, or over a whole cluster when clusters are larger than 4
  // KiB.
  const uint32_t sectors = static_cast<uint32_t>(std::max<uint64_t>(clusterSectors, kIndexBlockSectors));
  for (const uint64_t sector : blocks) {
    Parsed<std::vector<uint32_t>> entries = ListIndexEntries(device, sector, sectors);
    if (!entries) continue;
    const size_t matches = static_cast<size_t>(
        std::count_if(entries->begin(), entries->end(), [&](uint32_t number) { return children.contains(number); }));
    // With 5 children, a block listing 5 entries of them matches; with 3 children, 3 must appear.
    if (matches > 2 && matches >= children.size()) return sector;
  }
  return std::nullopt;
}

PartInfo LooseCatalogueRecord(const LooseVolume& volume, uint64_t sectors, uint32_t recordBytes,
                              const RecordHit& first, const DiskInfo& device) {
  PartInfo part = FragmentCatalogueRecord(FsKind::Ntfs, "NTFS", volume.firstSector, device);
  // The data of its files is found through a boot sector: one that says what
  // the records told.
  const uint64_t zero = RecordZeroSector(first).value_or(volume.firstSector);
  // The MFT's cluster is record 0's distance from the volume start: record 0 at 4800, a start at
  // 800 and 8-sector clusters give cluster 500; a record 0 at or before the start gives cluster 0.
  const uint64_t mftCluster = zero > volume.firstSector ? (zero - volume.firstSector) / volume.clusterSectors : 0;
  const MftStart start{volume.firstSector, volume.clusterSectors, mftCluster};
  // When NtfsBootFromMftStart gives no boot sector, part keeps the one FragmentCatalogueRecord
  // returned.
  if (const auto boot = NtfsBootFromMftStart(start, mftCluster, mftCluster, recordBytes, sectors))
    part.bootSector = *boot;
  return part;
}

// The more catalogues already made, the longer a run must be: with 0 to 2 it needs 128 records,
// with 10 it needs 500, and from 21 on 1024.
size_t ShortestRunFor(size_t catalogues) {
  if (catalogues <= 2) return 128;
  if (catalogues < 21) return 50 * catalogues;
  return 1024;
}

}  // namespace

std::optional<LooseRecordRun> NextConsistentRecordRun(std::span<const RecordHit> hits, size_t& position) {
  // Fewer than 51 hits left cannot hold a run, so the search ends there.
  while (position < hits.size() && hits.size() - position >= kShortestRun) {
    const size_t first = position;
    size_t end = first + 1;
    // An unusable first hit makes a run of one, so `position` still moves on by at least one hit
    // each pass.
    if (Usable(hits[first]))
      while (end < hits.size() && Usable(hits[end]) && Follows(hits[end - 1], hits[end])) ++end;
    position = end;
    if (end - first >= kShortestRun) return LooseRecordRun{first, end - first};
  }
  return std::nullopt;
}

std::optional<uint64_t> ClusterSizeFromAllocations(std::span<const RecordHit> run) {
  size_t files = 0;
  uint64_t shared = 0;  // the greatest power of two dividing every size
  for (const RecordHit& hit : run) {
    const RecordDigest* digest = hit.digest;
    // Only live files that are not directories, with non-resident data and a run list, count.
    if (!digest || (digest->digestFlags & (kDigestInUse | kDigestDirectory)) != kDigestInUse ||
        (digest->digestFlags & kDigestResident) != 0 || digest->runList.empty())
      continue;
    const uint64_t size = digest->allocatedSize;
    if (size < kSectorSize || size % kSectorSize != 0) continue;
    // Adding one to the complement keeps only the lowest set bit: 12288 gives 4096. The smallest
    // of these over all files is the largest power of two dividing every size.
    const uint64_t power = size & (~size + 1);  // its lowest set bit
    shared = shared == 0 ? power : std::min(shared, power);
    ++files;
  }
  if (files < kFewestAllocations) return std::nullopt;
  const uint64_t sectors = shared / kSectorSize;
  // A shared 4096 gives 8 sectors; 1024 gives 2 and is refused.
  if (sectors < kSmallestClusterSectors || sectors > kLargestClusterSectors) return std::nullopt;
  return sectors;
}

std::optional<uint64_t> AnchorNtfsStart(std::span<const RecordHit> run, std::span<const IndexHit> indexes,
                                        const DeviceHandle& device, uint64_t clusterSectors) {
  if (clusterSectors == 0 || clusterSectors > kLargestClusterSectors) return std::nullopt;
  std::unordered_map<uint32_t, std::unordered_set<uint32_t>> children;  // by parent
  for (const RecordHit& hit : run)
    if (hit.digest && Live(*hit.digest)) children[hit.digest->parentId].insert(hit.digest->recordNumber);
  std::unordered_map<uint32_t, std::vector<uint64_t>> blocks;  // by directory
  for (const IndexHit& index : indexes) blocks[index.owner].push_back(index.sector);

  for (const RecordHit& hit : run) {
    const RecordDigest* digest = hit.digest;
    // A directory needs the in-use, directory and index-allocation flags all set.
    if (!digest || (digest->digestFlags & (kDigestInUse | kDigestDirectory | kDigestIndexAllocation)) !=
                       (kDigestInUse | kDigestDirectory | kDigestIndexAllocation))
      continue;
    const auto kids = children.find(digest->recordNumber);
    const auto own = blocks.find(digest->recordNumber);
    if (kids == children.end() || own == blocks.end() || kids->second.size() < kFewestChildren ||
        kids->second.size() > kMostChildren)
      continue;
    const std::optional<uint64_t> block = MatchingIndexBlock(kids->second, own->second, device, clusterSectors);
    if (!block) continue;
    const std::optional<uint64_t> cluster = FirstIndexCluster(hit, device);
    if (!cluster || *cluster > *block / clusterSectors) continue;
    // The block's sector less its first cluster gives the volume start: a block at sector 10240,
    // cluster 1200 and 8-sector clusters give 640.
    const uint64_t start = *block - *cluster * clusterSectors;
    // The MFT lies inside its volume.
    if (start <= run.front().sector) return start;
  }
  return std::nullopt;
}

std::optional<uint64_t> DefaultMftLayoutStart(std::span<const RecordHit> run) {
  if (run.empty() || !Usable(run.front())) return std::nullopt;
  const std::optional<uint64_t> zero = RecordZeroSector(run.front());
  // A record 0 at or before sector 0x600000 leaves no room for the default place.
  if (!zero || *zero <= kDefaultMftSector) return std::nullopt;
  return *zero - kDefaultMftSector;
}

std::optional<PartInfo> NtfsCatalogueFromLooseRecords(std::span<const RecordHit> run, const LooseVolume& volume,
                                                      const DeviceHandle& handle, const DiskInfo& device,
                                                      const ParseJob& job) {
  const uint64_t end = DeviceEndSector(device);
  // The first record's size is used for the whole run, so it must be usable, and the volume must
  // start before the device's end so that the sector count stays positive.
  if (run.empty() || !Usable(run.front()) || volume.clusterSectors == 0 || volume.firstSector >= end)
    return std::nullopt;
  const uint32_t recordBytes = run.front().digest->recordBytes;
  PartInfo part = LooseCatalogueRecord(volume, end - volume.firstSector, recordBytes, run.front(), device);
  std::vector<RecordPlace> places;
  places.reserve(run.size());
  for (const RecordHit& hit : run)
    if (Usable(hit)) places.push_back({hit.digest->recordNumber, hit.sector});
  // The cluster count runs to the device's end: 1000000 sectors from the start with 8-sector
  // clusters gives 125000.
  const NtfsGeometry geometry{volume.firstSector, volume.clusterSectors, (end - volume.firstSector) / volume.clusterSectors};
  // A stopped parse, or one that gives no files, has its node table cleared and yields none.
  if (!ParseNtfsRecordsAt(part, geometry, recordBytes, places, handle, job) || !HoldsFiles(part)) {
    ClearNodeTable(part);
    return std::nullopt;
  }
  return part;
}

bool FindFileByFragFileSys(std::span<const RecordHit> records, std::span<const IndexHit> indexes,
                           const DeviceHandle& handle, const DiskInfo& device, const ParseJob& job,
                           bool orphanStepRan, std::vector<PartInfo>& out) {
  // With fewer than 10 records nothing is tried and no step text is posted.
  if (records.size() < 10) return false;
  Status().PostStepText(GetText("FindFileByFragFileSys"), {});
  const size_t before = out.size();
  size_t position = 0;
  while (const std::optional<LooseRecordRun> found = NextConsistentRecordRun(records, position)) {
    if (job.StopRequested()) break;
    // `position` already moved past this run, so a run skipped here is not met again; out.size()
    // grows with each catalogue, so later runs must be longer.
    if (found->count < ShortestRunFor(out.size())) continue;
    const std::span<const RecordHit> run = records.subspan(found->first, found->count);
    std::optional<LooseVolume> volume;
    if (const auto clusters = ClusterSizeFromAllocations(run))
      if (const auto start = AnchorNtfsStart(run, indexes, handle, *clusters)) volume = LooseVolume{*start, *clusters};
    if (!volume) {
      // The scan made the catalogue of such a run already.
      if (orphanStepRan && found->count >= kShortestOrphanRun) continue;
      // With no index-block anchor, the default MFT place with 4 KiB clusters is tried.
      if (const auto start = DefaultMftLayoutStart(run)) volume = LooseVolume{*start, kDefaultClusterSectors};
    }
    if (!volume) continue;
    if (std::optional<PartInfo> part = NtfsCatalogueFromLooseRecords(run, *volume, handle, device, job))
      out.push_back(std::move(*part));
  }
  // Only catalogues appended by this call count.
  return out.size() > before;
}

std::vector<PartInfo> OrphanRecordPartitions(std::span<const RecordHit> records, const DeviceHandle& handle,
                                             const DiskInfo& device, size_t limit, const ParseJob& job) {
  std::vector<PartInfo> made;
  size_t position = 0;
  // Stops at `limit` catalogues, when no run is left, or on a stop request.
  while (made.size() < limit) {
    const std::optional<LooseRecordRun> found = NextConsistentRecordRun(records, position);
    if (!found || job.StopRequested()) break;
    // Runs of 255 records or fewer are left for FindFileByFragFileSys.
    if (found->count < kShortestOrphanRun) continue;
    const std::span<const RecordHit> run = records.subspan(found->first, found->count);
    const std::optional<uint64_t> start = DefaultMftLayoutStart(run);
    if (!start) continue;
    if (std::optional<PartInfo> part =
            NtfsCatalogueFromLooseRecords(run, {*start, kDefaultClusterSectors}, handle, device, job))
      made.push_back(std::move(*part));
  }
  return made;
}

}  // namespace vorsa
