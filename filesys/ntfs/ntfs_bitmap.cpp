/*
 * Loads an NTFS volume's cluster bitmap into memory and answers free-space queries from it. The
 * loader opens the partition and the volume, then fetches the bitmap record's data stream and
 * checks its size against the cluster count. It lays the stream out as plain data and reads it in
 * 4 MiB steps, stopping when the job asks. IsFreeSector maps a device sector to a cluster index.
 * FreeChunkStarts walks the bits in cluster order to list the chunk starts that hold free
 * clusters.
 */
#include "filesys/ntfs/ntfs_bitmap.h"

#include "filesys/ntfs/ntfs_mft.h"

namespace vorsa {
namespace {

// 2^33 clusters: 32 TiB of 4 KiB clusters.
constexpr uint64_t kLargestBitmapBytes = uint64_t{1} << 30;

}  // namespace

bool FreeSpaceMap::IsFreeSector(uint64_t sector) const {
  if (sector < firstSector || clusterSectors == 0) return false;
  // For example, with firstSector 2048 and 8 sectors per cluster, sector 2060 is cluster 1. A
  // cluster at or past clusterCount lies outside the volume and is not free.
  const uint64_t cluster = (sector - firstSector) / clusterSectors;
  return cluster < clusterCount && !ClusterInUse(cluster);
}

std::vector<uint64_t> FreeSpaceMap::FreeChunkStarts(uint64_t chunkSectors) const {
  std::vector<uint64_t> starts;
  auto add = [&](uint64_t sector) {
    const uint64_t start = sector / chunkSectors * chunkSectors;
    if (starts.empty() || starts.back() != start) starts.push_back(start);
  };
  uint64_t cluster = 0;
  while (cluster < clusterCount) {
    // At a byte boundary, a byte of 0xFF means eight clusters in use, so they are skipped in one
    // step.
    if (cluster % 8 == 0 && bits[cluster / 8] == 0xFF) {
      cluster += 8;
      continue;
    }
    if (ClusterInUse(cluster)) {
      ++cluster;
      continue;
    }
    const uint64_t first = firstSector + cluster * clusterSectors;
    // Both the first and the last sector of the cluster are added, because a cluster can straddle
    // a chunk boundary. Starts only grow, so comparing with the last entry keeps duplicates out.
    add(first);
    add(first + clusterSectors - 1);
    // The rest of this chunk is queued already: go on with the first
    // cluster that starts in the next one.
    const uint64_t nextChunk = (first + clusterSectors - 1) / chunkSectors * chunkSectors + chunkSectors;
    // For example, with firstSector 0, clusterSectors 8, chunkSectors 64 and free cluster 10:
    // sectors 80 to 87 give start 64 and nextChunk 128, so the walk resumes at cluster 16.
    cluster = std::max(cluster + 1, (nextChunk - firstSector + clusterSectors - 1) / clusterSectors);
  }
  return starts;
}

Parsed<FreeSpaceMap> LoadNtfsClusterBitmap(const PartInfo& part, const ParseJob& job) {
  const uint64_t deviceOffset = part.firstSector * kSectorSize;
  std::string error;
  const std::optional<DeviceHandle> device = OpenPartition(part, &error);
  if (!device) return Damage{"NTFS volume", deviceOffset, 0, "device", error};
  Parsed<NtfsVolume> volume = OpenNtfsVolume(part, *device);
  if (!volume) return volume.damaged() ? volume.damage() : Damage{"NTFS volume", deviceOffset, 0, "boot sector", "not NTFS"};
  Parsed<DataStream> stream = ReadRecordStream(*device, *volume, kBitmapRecord);
  if (!stream) return stream.damage();

  FreeSpaceMap map;
  map.firstSector = part.firstSector;
  map.clusterSectors = volume->geometry.clusterSectors;
  map.clusterCount = volume->geometry.clusterCount;
  // One bit per cluster, rounded up to whole bytes: 10 clusters need 2 bytes.
  const uint64_t bytes = (map.clusterCount + 7) / 8;
  StructureCheck check("cluster bitmap", deviceOffset);
  check.Require(stream->present && !stream->resident, 0, "data", "no clusters")
      .Require(stream->initializedSize >= bytes, 0, "size", "fewer bits than the volume has clusters")
      .Require(bytes <= kLargestBitmapBytes, 0, "size", "above 1 GiB");
  if (check.failed()) return std::move(check).damage();
  std::vector<DataRun> runs = stream->runs;
  if (auto damage = ResolveRunSectors(runs, volume->geometry, deviceOffset)) return *damage;
  // The bitmap is laid out as an uncompressed stream of exactly `bytes`, with all of it
  // initialized.
  Parsed<NtfsDataLayout> layout = LayOutRuns(runs, bytes, bytes, 0, map.clusterSectors);
  if (!layout) return layout.damage();

  map.bits.resize(bytes);
  NtfsDataReader reader(*device, *layout);
  constexpr uint64_t kStep = 4 * 1024 * 1024;
  for (uint64_t done = 0; done < bytes; done += kStep) {
    if (job.StopRequested()) return Damage{"cluster bitmap", deviceOffset, 0, "data", "stopped"};
    const size_t count = static_cast<size_t>(std::min(kStep, bytes - done));
    if (!reader.Read(done, std::span(map.bits).subspan(done, count), &error))
      return Damage{"cluster bitmap", deviceOffset, 0, "data", error};
  }
  return map;
}

}  // namespace vorsa
