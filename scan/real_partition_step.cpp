/*
 * Collects the partitions that lie on a scanned device and parses their file systems into
 * catalogues before the scan reads. KnownPartitions gathers the listed volumes on the device, then
 * the table's partitions for an image or disk, or the volume itself. RunRealPartitionStep hands
 * these to AddRealPartitions with a parser, sorts the parsed parts by recovery mode, and files the
 * resulting catalogues only when results are given.
 */
#include "scan/real_partition_step.h"

#include <algorithm>

#include "device/table_partitions.h"

namespace vorsa {
namespace {

// Counts unique first sectors, so a partition that is both listed and in the table counts once:
// starts 2048, 2048, 4096 sort and unique down to 2.
size_t DistinctStarts(const std::vector<DiskInfo>& partitions) {
  std::vector<uint64_t> starts;
  for (const DiskInfo& partition : partitions) starts.push_back(partition.firstSector);
  std::sort(starts.begin(), starts.end());
  return static_cast<size_t>(std::unique(starts.begin(), starts.end()) - starts.begin());
}

}  // namespace

std::vector<DiskInfo> KnownPartitions(const DiskInfo& device, const std::vector<DiskInfo>& volumes,
                                      ParseDiagnostics* diagnostics) {
  std::vector<DiskInfo> known;
  for (const DiskInfo& volume : volumes)
    if (LiesOn(volume, device)) known.push_back(volume);
  if (device.deviceKind == DeviceKind::Image || device.deviceKind == DeviceKind::Disk) {
    // A device that cannot be opened has no table to read; the scan itself
    // reports that it cannot be read.
    if (auto table = ReadDeviceTable(device, nullptr)) {
      if (diagnostics)
        for (Damage& damage : table->walk.skipped) diagnostics->Skip(std::move(damage));
      for (DiskInfo& volume : table->volumes) known.push_back(std::move(volume));
    }
  } else if (device.deviceKind == DeviceKind::Volume) {
    known.push_back(device);
  }
  return known;
}

RealPartitionSummary RunRealPartitionStep(const RealPartitionStep& step, const DiskInfo& device) {
  static const ScanTask kNeverStopped;
  // With no task, one shared default-constructed word stands in, so AddRealPartitions always has a
  // word to read.
  const ScanTask& word = step.task ? *step.task : kNeverStopped;
  const std::vector<DiskInfo> known =
      KnownPartitions(device, step.volumes ? *step.volumes : Devices().volumeList, step.diagnostics);

  RealPartitionSetup setup;
  setup.parseFileSystems = step.parseFileSystems;
  setup.parse = step.parse;
  if (!setup.parse) {
    const ParseJob job{step.task, step.diagnostics, device.recoveryMode, nullptr, step.places};
    // The lambda captures the job by value, so it keeps its own copy of the step's pointers.
    setup.parse = [job](PartInfo& part) { return ParseFileSys(part, job); };
  }
  // Without places, the starts AddRealPartitions records go into this local and are dropped after
  // the step.
  PartitionStarts unkept;
  std::vector<PartInfo> parsed =
      AddRealPartitions(word, device, known, step.places ? step.places->partitionStarts : unkept, setup);

  RealPartitionSummary summary;
  summary.known = DistinctStarts(known);
  summary.parsed = parsed.size();
  std::vector<PartInfo> catalogues;
  for (PartInfo& part : parsed) AddPartitionByMode(std::move(part), device.recoveryMode, device, catalogues);
  // Without results, parsing and mode sorting still run, but catalogues stays 0.
  if (!step.results) return summary;
  for (PartInfo& catalogue : catalogues)
    summary.catalogues += AddCatalogueToResults(std::move(catalogue), *step.results, step.task, true);
  return summary;
}

}  // namespace vorsa
