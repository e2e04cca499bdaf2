/*
 * Reduces each file record the deep scan meets to a digest, groups digests on consecutive record
 * positions into runs, and works out where a volume started from a run that begins with $MFT.
 * BuildRecordDigest copies or reads the whole record, parses it and keeps only its number, parent,
 * name, flags and the VCN-0 extent of its data. GroupRecordRuns walks the hits in sector order and
 * extends the last run while each hit sits exactly one record after it. DeriveMftStart takes such
 * a run and reads the cluster size from its second record's allocation.
 */
#include "filesys/rebuild/ntfs_digest.h"

#include "filesys/ntfs/ntfs_runs.h"
#include "layout/ntfs_record.h"

namespace vorsa {
namespace {

constexpr uint32_t kSmallestRecord = 512;
constexpr uint32_t kLargestRecord = 65536;
constexpr uint64_t kLargestClusterBytes = 2 * 1024 * 1024;

// Accepts only powers of two from 512 to 65536 bytes, so a 1024-byte record passes and a 1536-byte
// one fails.
bool IsRecordSize(uint32_t bytes) { return bytes >= kSmallestRecord && bytes <= kLargestRecord && IsPowerOfTwo(bytes); }

// The first cluster of the first stored run of a digest's data.
std::optional<uint64_t> FirstCluster(const RecordDigest& digest) {
  Parsed<std::vector<DataRun>> runs = DecodeRunList(ByteView(digest.runList), 0, 0);
  if (!runs) return std::nullopt;
  // Sparse runs hold no clusters, so the lcn of the first non-sparse run is taken; none when every
  // run is sparse or the list fails to decode.
  for (const DataRun& run : *runs)
    if (!run.sparse) return run.lcn;
  return std::nullopt;
}

}  // namespace

Parsed<RecordDigest> BuildRecordDigest(ByteView bytes, const DeviceHandle* device, uint64_t sector) {
  const uint64_t deviceOffset = sector * kSectorSize;
  if (!bytes.Matches(0, "FILE")) return NotThis{};
  const uint32_t recordBytes = bytes.U32(28);
  StructureCheck check("MFT record", deviceOffset);
  // A record longer than `bytes` still passes when a device is given, because it is then read
  // whole from `sector`.
  check.Require(IsRecordSize(recordBytes), 28, "bytes allocated", "not a power of two from 512 to 65536")
      .Require(bytes.Has(0, recordBytes) || device != nullptr, 28, "bytes allocated",
               "the record runs past the bytes at hand");
  if (check.failed()) return std::move(check).damage();
  std::vector<uint8_t> record(recordBytes);
  // The record must be whole before ParseMftRecord applies its fixups; otherwise recordBytes /
  // kSectorSize sectors are read, e.g. 2 sectors for a 1024-byte record.
  if (bytes.Has(0, recordBytes)) {
    std::copy(bytes.data(), bytes.data() + recordBytes, record.begin());
  } else if (!ReadSectors(*device, record.data(), sector, recordBytes / kSectorSize)) {
    return Damage{"MFT record", deviceOffset, 0, "sectors", "could not be read"};
  }
  Parsed<MftRecord> parsed = ParseMftRecord(record, deviceOffset);
  // A damaged parse passes its damage on; any other failure means the bytes are no file record at
  // all.
  if (!parsed) return parsed.damaged() ? Parsed<RecordDigest>(parsed.damage()) : Parsed<RecordDigest>(NotThis{});
  const MftRecord& r = *parsed;
  // Later steps place records by the number in their header, so records without it are refused.
  check.Require(r.numberInHeader, 4, "update sequence offset", "an old record without its number")
      .Require(r.info.has_value(), 20, "attributes", "no standard information")
      .Require(r.name.has_value(), 20, "attributes", "no name");
  if (check.failed()) return std::move(check).damage();

  RecordDigest digest;
  digest.recordNumber = static_cast<uint32_t>(r.recordNumber);
  digest.parentId = static_cast<uint32_t>(r.name->parent.record);
  digest.name = r.name->name;
  digest.recordBytes = recordBytes;
  // Only the in-use and directory bits of the header flags are kept; the other digest bits are set
  // below.
  digest.digestFlags = static_cast<uint8_t>(r.flags & (kDigestInUse | kDigestDirectory));
  if (!r.indexAllocation.empty()) digest.digestFlags |= kDigestIndexAllocation;
  // Only an extent starting at VCN 0 gives the file's sizes and first run; later extents are
  // skipped, and the first VCN-0 extent found wins.
  for (const StreamExtent& extent : r.data) {
    if (extent.lowestVcn != 0) continue;
    digest.size = extent.realSize;
    digest.allocatedSize = extent.allocatedSize;
    if (extent.resident) digest.digestFlags |= kDigestResident;
    else digest.runList = extent.mappingPairs;
    break;
  }
  return digest;
}

std::vector<RecordRun> GroupRecordRuns(std::span<const RecordHit> hits) {
  std::vector<RecordRun> runs;
  for (uint32_t i = 0; i < hits.size(); ++i) {
    const RecordHit& hit = hits[i];
    if (!hit.digest) continue;
    const uint32_t stride = hit.digest->recordBytes / kSectorSize;
    if (!runs.empty()) {
      RecordRun& run = runs.back();
      const RecordDigest& first = *hits[run.firstHit].digest;
      // A hit continues the run only at firstSector + stride * count: for a run of 1024-byte
      // records (stride 2) starting at sector 1000 with 3 hits, the next must lie at sector 1006.
      if (first.recordBytes == hit.digest->recordBytes && hit.sector == run.firstSector + uint64_t{stride} * run.count) {
        ++run.count;
        continue;
      }
    }
    runs.push_back({i, 1, hit.sector, hit.digest->name == "$MFT"});
  }
  return runs;
}

std::optional<MftStart> DeriveMftStart(const RecordRun& run, std::span<const RecordHit> hits) {
  // Both $MFT and the record after it are needed, and that second hit must exist in `hits`.
  if (!run.startsWithMft || run.count < 2 || run.firstHit + 1 >= hits.size()) return std::nullopt;
  const RecordDigest* mft = hits[run.firstHit].digest;
  const RecordDigest* mirror = hits[run.firstHit + 1].digest;
  if (!mft || !mirror || mirror->recordBytes == 0) return std::nullopt;

  Parsed<std::vector<DataRun>> mirrorRuns = DecodeRunList(ByteView(mirror->runList), 0, 0);
  if (!mirrorRuns) return std::nullopt;
  const uint64_t clusters = RunClusters(*mirrorRuns);
  if (clusters == 0 || mirror->allocatedSize % clusters != 0) return std::nullopt;
  // Cluster size is allocated bytes over clusters: a mirror allocating 4096 bytes in 1 cluster
  // gives 4096-byte clusters, 8 sectors each.
  const uint64_t clusterBytes = mirror->allocatedSize / clusters;
  if (clusterBytes < kSectorSize || clusterBytes > kLargestClusterBytes || !IsPowerOfTwo(clusterBytes))
    return std::nullopt;
  const uint64_t sectorsPerCluster = clusterBytes / kSectorSize;

  // The mirror copies the first records (four, or a cluster's worth).
  const uint64_t mirrored = std::max<uint64_t>(1, mirror->size / mirror->recordBytes);
  const std::optional<uint64_t> cluster = FirstCluster(run.count > mirrored ? *mft : *mirror);
  // The start is firstSector less cluster * sectorsPerCluster: a run at sector 800 with cluster
  // 100 of 8 sectors starts the volume at 0, while cluster 101 would lie before sector 0 and is
  // refused.
  if (!cluster || *cluster > run.firstSector / sectorsPerCluster) return std::nullopt;
  return MftStart{run.firstSector - *cluster * sectorsPerCluster, sectorsPerCluster, *cluster};
}

}  // namespace vorsa
