// The real-partition step a scan runs before it reads its first chunk: the
// partitions already known on the scanned device are parsed into catalogues,
// so their files are there from the start.
//
// Known partitions are the volumes the system lists on the device, and on an
// image file or a whole disk also the partitions of the device's own table
// (or the file system that fills it): on Linux an image or a loop device is
// scanned more often than a mounted volume, and its partitions must count
// the same. A partition is taken once, by its first sector; a volume the
// system lists wins over the table's entry for it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "catalogue/filing.h"
#include "device/real_partitions.h"
#include "filesys/parse_file_sys.h"
#include "filesys/parsed_places.h"
#include "foundation/records.h"

namespace vorsa {

struct RealPartitionStep {
  ScanTask* task = nullptr;                   // the scan's word: a stop request ends the step
  CatalogueSink* results = nullptr;           // where the catalogues the mode keeps go; may be null
  ParseDiagnostics* diagnostics = nullptr;    // refused table structures and file-system records; may be null
  bool parseFileSystems = false;              // the edition's "ParseFileSys" switch
  FileSystemParser parse;                     // empty: the file-system parsers (ParseFileSys)
  const std::vector<DiskInfo>* volumes = nullptr;  // the system's volumes; null: the process's volume list
  ParsedPlaces* places = nullptr;             // the scan's (partitions added, MFTs read); null: none kept
};

struct RealPartitionSummary {
  size_t known = 0;       // partitions of the device taken into the step
  size_t parsed = 0;      // of them, those whose file system parsed
  size_t catalogues = 0;  // catalogues filed into the results
};

// The partitions of `device` the step looks at, in order: the listed volumes
// lying on it, then for an Image or a Disk its table's partitions, then for
// a Volume the volume itself (a partition of an image is listed nowhere
// else). Refused table structures go to `diagnostics`.
std::vector<DiskInfo> KnownPartitions(const DiskInfo& device, const std::vector<DiskInfo>& volumes,
                                      ParseDiagnostics* diagnostics);

// Runs the step for `device` (its mode already settled).
RealPartitionSummary RunRealPartitionStep(const RealPartitionStep& step, const DiskInfo& device);

}  // namespace vorsa
