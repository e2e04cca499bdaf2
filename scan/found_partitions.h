// After a complete deep scan: the partitions no table lists any more, rebuilt
// from the scan's hits and filed with their files.
//
// The scan itself has filed the partitions of the device's own table (before
// its first chunk) and those whose NTFS, FAT32 or exFAT boot sector it met
// (at once); the set of added partition starts holds them all. What is left
// for the end: FAT12/16 volumes, which the scan leaves alone, partitions known
// only from an entry of a stray table (an EBR, or an MBR entry whose boot
// sector is dead but whose table survived), and NTFS volumes known only from
// their MFT. Every partition the evidence points to is reported, the ones
// filed earlier too, with all the evidence found for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filesys/parse_file_sys.h"
#include "filesys/rebuild/partition_candidates.h"
#include "foundation/records.h"
#include "scan/chunk_processor.h"
#include "scan/sector_info.h"

namespace vorsa {

// One partition the hits point to.
struct LostPartition {
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  FsKind fsKind = FsKind::Unknown;
  std::string label;
  uint8_t evidence = 0;  // PartitionEvidence bits
  bool added = false;    // filed by this step: not known before it
  bool parsed = false;   // its file system parsed
};

struct FoundInfo {
  std::vector<LostPartition> partitions;  // ascending by first sector
};

struct FoundInfoJob {
  const ScanContext* scan = nullptr;
  bool parseFileSystems = false;            // the edition's "ParseFileSys"
  ParseDiagnostics* diagnostics = nullptr;  // what the parses refused; may be null
  bool orphanStepRan = false;  // the scan made the catalogues of orphan-record runs
};

// The hits the scan's settings ask for: those of file systems switched off
// go (NTFS 223-225, FAT 226-232, exFAT 233-235); the rest stay.
void FilterHitsBySettings(const ScanSettings& settings, std::vector<SectorInfo>& hits);

// Keeps the candidates whose first sector lies on `device` (a device starting
// in its first 2 GiB counts from sector 0, where a partition of the disk
// before it may start) and whose file system is switched on.
void KeepPartitionsInRange(const DiskInfo& device, const ScanSettings& settings,
                           std::vector<PartitionCandidate>& candidates);

// With 9 catalogues or more, removes those with at most 2 files of their own
// kind that a user could want: named, not "$" system files; deleted files in
// a deleted-files catalogue or in mode 2, live files otherwise.
void DropPoorPartitions(std::vector<PartInfo>& list, RecoveryMode mode);

// Splits the lost-files folder of every catalogue whose lost files hold more
// than 300 folders into numbered groups.
void GroupLostFolders(std::vector<PartInfo>& list);

// The step: appends to `out` the catalogues of the partitions found (normal
// and deleted halves, as the mode asks), and reports in `found` every
// partition the hits point to. False when nothing was appended. The carved
// files' catalogue is carving's own, filed after this step.
bool HandFoundInfo(const FoundInfoJob& job, std::vector<PartInfo>& out, FoundInfo* found);

}  // namespace vorsa
