#include "filesys/rebuild/partition_candidates.h"

#include <algorithm>
#include <array>
#include <bit>

#include "device/boot_sector.h"
#include "filesys/ntfs/ntfs_runs.h"
#include "filesys/rebuild/lost_partitions.h"
#include "foundation/byte_view.h"
#include "foundation/sector_range.h"

namespace vorsa {
namespace {

// Types up to 0x1C are the DOS-era FAT and NTFS types (and their hidden
// forms); an entry under 8 MiB holds no volume worth a search.
constexpr uint8_t kLastCandidateType = 0x1C;
constexpr uint32_t kFewestEntrySectors = 0x4000;
// A run of fewer records is too little to tell an MFT from stray records.
constexpr uint32_t kFewestMftRunRecords = 4;
// The index block size every NTFS version writes.
constexpr uint32_t kIndexBlockBytes = 4096;

bool PassesABootTest(std::span<const uint8_t> sector) {
  return IsNtfsBoot(sector) || IsFat32Boot(sector) || IsFat16Boot(sector) || IsExfatBoot(sector);
}

// The NTFS code of a record or block size: its negated power of two.
uint8_t NegatedPowerCode(uint64_t bytes) { return static_cast<uint8_t>(256 - std::countr_zero(bytes)); }

std::optional<uint64_t> FirstLcn(const RecordDigest& record) {
  const Parsed<std::vector<DataRun>> runs = DecodeRunList(ByteView(record.runList), 0, 0);
  if (!runs || runs->empty() || runs->front().sparse) return std::nullopt;
  return runs->front().lcn;
}

// Sectors of `device` from `start` to its end; 0 when `start` lies past it.
uint64_t SectorsToEnd(const DiskInfo& device, uint64_t start) {
  const uint64_t end = device.diskSectorCount != 0 ? device.diskSectorCount : device.sectors().end();
  return start < end ? end - start : 0;
}

}  // namespace

PartitionCandidate* CandidateList::Find(uint64_t firstSector) {
  for (PartitionCandidate& candidate : items_)
    if (candidate.part.firstSector == firstSector) return &candidate;
  return nullptr;
}

void CandidateList::Add(PartInfo part, uint8_t evidence) {
  if (PartitionCandidate* known = Find(part.firstSector)) {
    known->evidence |= evidence;
    return;
  }
  items_.push_back({std::move(part), evidence});
}

bool IsCandidateEntry(const MbrEntry& entry) {
  return entry.type >= 1 && entry.type <= kLastCandidateType && !entry.IsExtended() &&
         entry.sectorCount >= kFewestEntrySectors;
}

std::optional<PartInfo> PartitionFromTableEntry(const DeviceHandle& handle, const DiskInfo& device,
                                                const MbrEntry& entry, uint64_t base) {
  // A table far into a large disk points past 2^32 sectors: the sum is
  // taken in 64 bits and must stay an addressable sector.
  const std::optional<SectorRange> at = SectorRange::Of(base, entry.relativeStart);
  if (!at) return std::nullopt;
  const uint64_t start = at->end();
  BootSector boot{};
  if (!ReadSectors(handle, boot.data(), start, 1) || !PassesABootTest(boot)) return std::nullopt;
  std::optional<PartInfo> part = PartitionFromBootHit(handle, device, boot, start);
  // A boot sector that only makes sense as some other volume's backup copy
  // does not start the partition the entry names.
  if (!part || part->firstSector != start) return std::nullopt;
  part->sectorCount = entry.sectorCount;
  part->tableRole = 2;
  part->bootable = entry.bootIndicator == 0x80 ? 1 : 0;
  return part;
}

void PartitionsFromTableHits(std::span<const KeySector> keys, const DeviceHandle& handle, const DiskInfo& device,
                             CandidateList& candidates) {
  for (const KeySector& key : keys) {
    if (key.role != KeySector::Role::Table || !key.copy) continue;
    const Parsed<PartitionSector> table = DecodePartitionSector(ByteView(key.copy->data(), key.copy->size()));
    if (!table) continue;
    for (const Parsed<MbrEntry>& entry : table->entries) {
      if (!entry || !IsCandidateEntry(*entry)) continue;
      // An MBR's entries count from sector 0, an EBR's data entry from the
      // EBR itself: both from the sector the table was found at.
      const std::optional<SectorRange> at = SectorRange::Of(key.sector, entry->relativeStart);
      if (!at) continue;
      if (PartitionCandidate* known = candidates.Find(at->end())) {
        known->evidence |= kEvidenceTableEntry;
        continue;
      }
      if (std::optional<PartInfo> part = PartitionFromTableEntry(handle, device, *entry, key.sector))
        candidates.Add(std::move(*part), kEvidenceTableEntry);
    }
  }
}

void PartitionsFromBootHits(std::span<const KeySector> keys, const DeviceHandle& handle, const DiskInfo& device,
                            CandidateList& candidates, ParseDiagnostics* diagnostics) {
  for (const KeySector& key : keys) {
    if (key.role != KeySector::Role::Boot || !key.copy) continue;
    if (PartitionCandidate* known = candidates.Find(key.sector)) {
      known->evidence |= kEvidenceBootSector;
      continue;
    }
    Damage refused;
    std::optional<PartInfo> part = PartitionFromBootHit(handle, device, *key.copy, key.sector, &refused);
    if (!part) {
      if (diagnostics && !refused.structure.empty()) diagnostics->Skip(std::move(refused));
      continue;
    }
    const uint8_t evidence = part->firstSector == key.sector ? kEvidenceBootSector : kEvidenceBackupBoot;
    candidates.Add(std::move(*part), evidence);
  }
}

std::optional<BootSector> NtfsBootFromMftStart(const MftStart& start, uint64_t mftCluster, uint64_t mirrorCluster,
                                               uint32_t recordBytes, uint64_t sectors) {
  const uint64_t clusterBytes = start.sectorsPerCluster * kSectorSize;
  if (start.sectorsPerCluster == 0 || !std::has_single_bit(start.sectorsPerCluster) ||
      !std::has_single_bit(recordBytes) || recordBytes < 256 || recordBytes > 65536 || clusterBytes > (2u << 20))
    return std::nullopt;
  BootSector boot{};
  ByteStore b(boot.data(), boot.size());
  const uint8_t jump[] = {0xEB, 0x52, 0x90, 'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
  b.Put(0, jump);
  b.Le16(11, kSectorSize);
  boot[13] = start.sectorsPerCluster <= 128 ? static_cast<uint8_t>(start.sectorsPerCluster)
                                            : NegatedPowerCode(start.sectorsPerCluster);
  boot[21] = 0xF8;
  b.Le16(24, 63);
  b.Le16(26, 255);
  b.Le32(28, static_cast<uint32_t>(std::min<uint64_t>(start.partitionStart, UINT32_MAX)));
  b.Le64(40, sectors);
  b.Le64(48, mftCluster);
  b.Le64(56, mirrorCluster);
  boot[64] = NegatedPowerCode(recordBytes);
  boot[68] = NegatedPowerCode(kIndexBlockBytes);
  boot[510] = 0x55;
  boot[511] = 0xAA;
  return boot;
}

void NtfsPartitionsFromMftRuns(std::span<const RecordHit> records, const DeviceHandle& handle, const DiskInfo& device,
                               CandidateList& candidates) {
  for (const RecordRun& run : GroupRecordRuns(records)) {
    if (!run.startsWithMft || run.count < kFewestMftRunRecords || run.firstHit + 1 >= records.size()) continue;
    const std::optional<MftStart> start = DeriveMftStart(run, records);
    if (!start) continue;
    const RecordDigest& mft = *records[run.firstHit].digest;
    const RecordDigest& mirror = *records[run.firstHit + 1].digest;
    const std::optional<uint64_t> mftCluster = FirstLcn(mft);
    const std::optional<uint64_t> mirrorCluster = FirstLcn(mirror);
    if (!mftCluster || !mirrorCluster) continue;
    if (PartitionCandidate* known = candidates.Find(start->partitionStart)) {
      known->evidence |= kEvidenceMftRun;
      continue;
    }
    const uint64_t sectors = SectorsToEnd(device, start->partitionStart);
    const std::optional<BootSector> boot =
        NtfsBootFromMftStart(*start, *mftCluster, *mirrorCluster, mft.recordBytes, sectors);
    if (!boot) continue;
    // The run may be the mirror of a volume whose MFT was overwritten: the
    // candidate stands only when the MFT is where the run says.
    std::optional<PartInfo> part = PartitionFromBootHit(handle, device, *boot, start->partitionStart);
    if (part && part->firstSector == start->partitionStart) candidates.Add(std::move(*part), kEvidenceMftRun);
  }
}

}  // namespace vorsa
