// Partition candidates from what a deep scan found: the entries of partition
// tables met anywhere on the device, boot sectors and their backup copies,
// and runs of NTFS file records that begin with $MFT.
//
// Every candidate has passed the test of the file system it claims (the
// MFT's first records, the first FAT sector, the exFAT root are where its
// boot sector says), whatever the evidence: a stale table entry, a backup
// boot sector left behind by a partition that was overwritten, or the MFT
// mirror of such a partition would otherwise come back as partitions that
// are not there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "device/sector_reader.h"
#include "filesys/rebuild/ntfs_digest.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"
#include "layout/partition_table.h"

namespace vorsa {

// Which evidence found a partition; a partition may have several.
enum PartitionEvidence : uint8_t {
  kEvidenceTableEntry = 1,   // an entry of an MBR or an EBR
  kEvidenceBootSector = 2,   // its boot sector, at its first sector
  kEvidenceBackupBoot = 4,   // a backup copy of its boot sector
  kEvidenceMftRun = 8,       // a run of MFT records starting with $MFT
};

// A partition-table or boot sector the scan met, with its copy of the sector.
struct KeySector {
  enum class Role : uint8_t { Table, Boot };
  uint64_t sector = 0;
  Role role = Role::Boot;
  const BootSector* copy = nullptr;
};

struct PartitionCandidate {
  PartInfo part;  // read through the device's openPath; its catalogue empty
  uint8_t evidence = 0;
};

// Candidates by first sector: one per start, with all the evidence for it.
class CandidateList {
 public:
  // The candidate starting at `firstSector`, if any.
  PartitionCandidate* Find(uint64_t firstSector);
  // Adds `part` with `evidence`, or adds the evidence to the candidate that
  // has its start already.
  void Add(PartInfo part, uint8_t evidence);
  std::vector<PartitionCandidate>& items() { return items_; }

 private:
  std::vector<PartitionCandidate> items_;
};

// An entry worth a candidate: a DOS-era data partition type (1 to 0x1C, not
// an extended one) of at least 8 MiB.
bool IsCandidateEntry(const MbrEntry& entry);

// The partition of table entry `entry` of the table at sector `base` (its
// start counts from there in 64 bits), when the sector at its start is a boot
// sector and its file system is where that says. Its length is the entry's.
std::optional<PartInfo> PartitionFromTableEntry(const DeviceHandle& handle, const DiskInfo& device,
                                                const MbrEntry& entry, uint64_t base);

// The candidates of every entry of every partition-table sector (an MBR or
// an EBR).
void PartitionsFromTableHits(std::span<const KeySector> keys, const DeviceHandle& handle, const DiskInfo& device,
                             CandidateList& candidates);

// The candidates of every boot sector of NTFS, FAT or exFAT, the volume's own
// or a backup copy. A boot sector whose structures are not where it says is
// refused, with the reason kept in `diagnostics` when one is given.
void PartitionsFromBootHits(std::span<const KeySector> keys, const DeviceHandle& handle, const DiskInfo& device,
                            CandidateList& candidates, ParseDiagnostics* diagnostics = nullptr);

// NTFS candidates from runs of more than three file records that begin with
// $MFT (`records` ascending): the volume's start, cluster size and MFT cluster
// follow from the run. The boot sector is gone, so its length is unknown: it
// runs to the end of the device.
void NtfsPartitionsFromMftRuns(std::span<const RecordHit> records, const DeviceHandle& handle, const DiskInfo& device,
                               CandidateList& candidates);

// The boot sector such a candidate is parsed with: the geometry a run of MFT
// records gives, `sectors` long. Nothing when the geometry cannot be written.
std::optional<BootSector> NtfsBootFromMftStart(const MftStart& start, uint64_t mftCluster, uint64_t mirrorCluster,
                                               uint32_t recordBytes, uint64_t sectors);

}  // namespace vorsa
