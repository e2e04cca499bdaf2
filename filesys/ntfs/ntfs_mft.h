// The MFT of an NTFS volume: finding its runs from the boot sector (through
// its own attribute list when it has one, and from the mirror's copy of its
// first record when its own is unreadable), reading its records, and the
// process-wide lists of MFT extents and index blocks met while parsing.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/sector_reader.h"
#include "filesys/ntfs/ntfs_data.h"
#include "filesys/ntfs/ntfs_runs.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"
#include "layout/ntfs_boot.h"
#include "layout/ntfs_record.h"

namespace vorsa {

// What a volume's parse reads its records with.
struct NtfsVolume {
  NtfsBoot boot;
  NtfsGeometry geometry;
  uint32_t recordBytes = 0;
  uint64_t recordCount = 0;      // records the MFT's written data holds
  std::vector<DataRun> mftRuns;  // resolved
  std::vector<DataRun> mirrorRuns;  // resolved; empty when record 1 is unreadable
  NtfsDataLayout mftLayout;      // the MFT's data, for reading records

  uint64_t ClusterBytes() const { return geometry.clusterSectors * kSectorSize; }
  // The first sector of record `number` when its bytes lie together on the
  // device; none for a record in a hole or split across runs.
  std::optional<uint64_t> RecordSector(uint64_t number) const;
};

// The volume of `part` (a partition whose boot sector is NTFS): its geometry
// from the boot sector and its MFT runs from record 0 at the MFT cluster,
// or, when that record is unreadable, from the copy at the mirror cluster.
// Refused when the boot sector is not NTFS, its records are smaller than one
// update-sequence stride, or neither copy of record 0 gives usable runs.
Parsed<NtfsVolume> OpenNtfsVolume(const PartInfo& part, const DeviceHandle& device);

// Reads records [first, first + count) into `out` (count × recordBytes).
// Where a read fails the bytes are zeros; false then.
bool ReadMftRecords(const DeviceHandle& device, const NtfsVolume& volume, uint64_t first, uint64_t count,
                    std::span<uint8_t> out);
Parsed<MftRecord> ReadMftRecord(const DeviceHandle& device, const NtfsVolume& volume, uint64_t number);
// The unnamed data stream of record `number`, its attribute list followed.
Parsed<DataStream> ReadRecordStream(const DeviceHandle& device, const NtfsVolume& volume, uint64_t number);

// An attribute list's bytes: the resident value, or read from its clusters
// (at most 1 MiB; Windows keeps them below 256 KiB).
Parsed<std::vector<uint8_t>> ReadAttributeListBytes(const DeviceHandle& device, const StreamExtent& list,
                                                    const NtfsGeometry& geometry, uint64_t deviceOffset);

// The $MFT and $MFTMirr extents of every NTFS volume a scan parsed; its
// deep scan does not take their records for orphans.
class KnownMftExtentList {
 public:
  // Adds the runs' extents, unless one of them is already known (the same
  // volume was parsed before); true when they were added.
  bool Register(std::span<const DataRun> runs);
  // The known extent holding `sector`.
  std::optional<Extent> Find(uint64_t sector) const;
  // Every known extent, in the order registered: a later register only
  // appends, so a caller that has seen the first n knows the new ones.
  std::vector<Extent> Snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<Extent> extents_;
};

// The first sector of every run of every directory index allocation met
// while parsing, in the order met: where directory index blocks lie.
class IndexBlockExtentList {
 public:
  void Add(uint64_t sector);
  std::vector<uint64_t> Snapshot() const;

 private:
  mutable std::mutex lock_;
  std::vector<uint64_t> sectors_;
};

}  // namespace vorsa
