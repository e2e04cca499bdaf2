#include "device/table_partitions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>
#include <utility>

#include "device/device_list.h"
#include "device/volume_label.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

constexpr uint64_t kGptPrimarySector = 1;
constexpr uint32_t kFirstLogicalNumber = 5;

uint64_t EntryOffset(uint64_t sector, size_t slot) {
  return sector * kSectorSize + kMbrEntryOffset + slot * kMbrEntryBytes;
}

struct GptTable {
  GptHeader header;
  std::vector<uint8_t> entries;
};

// One walk over one device. Everything found or refused goes into `walk`.
class TableWalker {
 public:
  TableWalker(const DeviceHandle& device, uint64_t sectorCount) : device_(device), sectorCount_(sectorCount) {}

  PartitionTableWalk Walk() && {
    const std::vector<uint8_t> first = Read(0, 1, "partition table");
    if (first.empty()) return std::move(walk_);
    // A file system at sector 0 fills the device; its boot code may hold
    // bytes that would read as table entries, so it is tested first. A boot
    // sector that names its file system but whose volume does not hold up
    // is still a volume, damaged: its 55 AA is no partition table's.
    const Parsed<FsKind> volume = RecogniseVolume(VolumeSectors(device_, 0, sectorCount_), first);
    if (!volume.notThis()) {
      if (volume.damaged()) Skip(volume.damage());
      walk_.scheme = TableScheme::WholeVolume;
      walk_.partitions.push_back({.number = 0, .firstSector = 0, .sectorCount = sectorCount_});
      return std::move(walk_);
    }
    const auto mbr = DecodePartitionSector(ByteView(first.data(), first.size()), 0);
    const bool protective =
        mbr.valid() && std::any_of(mbr->entries.begin(), mbr->entries.end(),
                                   [](const Parsed<MbrEntry>& e) { return e.valid() && e->IsGptProtective(); });
    // A GPT is looked for where the MBR announces one, and where sector 0
    // is blank (a wiped MBR in front of an intact GPT).
    if ((protective || mbr.notThis()) && WalkGpt(protective)) return std::move(walk_);
    if (mbr.valid() && IsTable(ByteView(first.data(), first.size()), *mbr)) {
      WalkMbr(*mbr);
    } else if (mbr.valid()) {
      // 55 AA over entries that name no partition: some other boot sector.
      for (const Parsed<MbrEntry>& entry : mbr->entries)
        if (entry.damaged()) Skip(entry.damage());
    }
    return std::move(walk_);
  }

 private:
  // `count` sectors from `sector`; empty, with the refusal kept, when they
  // cannot be read.
  std::vector<uint8_t> Read(uint64_t sector, uint32_t count, const char* structure) {
    std::vector<uint8_t> bytes(size_t{count} * kSectorSize);
    if (ReadSectors(device_, bytes.data(), sector, count)) return bytes;
    walk_.skipped.push_back(Damage{structure, sector * kSectorSize, 0, "sector", "could not be read"});
    return {};
  }

  void Skip(Damage damage) { walk_.skipped.push_back(std::move(damage)); }

  // An MBR lists at least one partition, or none at all (all four entries
  // blank, as a partitioning tool leaves a new table).
  static bool IsTable(const ByteView& sector, const PartitionSector& mbr) {
    if (std::any_of(mbr.entries.begin(), mbr.entries.end(), [](const Parsed<MbrEntry>& e) { return e.valid(); }))
      return true;
    for (size_t i = 0; i < kMbrEntries * kMbrEntryBytes; ++i)
      if (sector.U8(kMbrEntryOffset + i) != 0) return false;
    return true;
  }

  // Keeps a partition that starts on the device, cut at its end (an image
  // that was not copied whole still holds the partition's first part).
  void Add(TablePartition partition, uint64_t lastSector, const char* structure, uint64_t entryOffset,
           size_t startField) {
    if (walk_.partitions.size() == kMaxTablePartitions) {
      if (!full_)
        Skip(Damage{structure, entryOffset, startField, "first sector", "more than 256 partitions: not listed"});
      full_ = true;
      return;
    }
    StructureCheck check(structure, entryOffset);
    check.Require(partition.firstSector < sectorCount_, startField, "first sector", "past the end of the device");
    if (check.failed()) return Skip(std::move(check).damage());
    partition.sectorCount = std::min(lastSector, sectorCount_ - 1) - partition.firstSector + 1;
    walk_.partitions.push_back(std::move(partition));
  }

  void AddMbrPartition(uint32_t number, uint64_t base, const MbrEntry& entry, uint64_t entryOffset, bool logical) {
    TablePartition partition;
    partition.number = number;
    partition.firstSector = base + entry.relativeStart;
    partition.bootable = entry.bootIndicator == 0x80;
    partition.logical = logical;
    partition.mbrType = entry.type;
    Add(std::move(partition), base + entry.relativeStart + entry.sectorCount - 1, "partition table entry",
        entryOffset, 8);
  }

  void WalkMbr(const PartitionSector& mbr) {
    walk_.scheme = TableScheme::Mbr;
    std::vector<std::pair<uint64_t, uint64_t>> chains;  // first record, offset of the entry pointing there
    for (size_t slot = 0; slot < kMbrEntries; ++slot) {
      const Parsed<MbrEntry>& entry = mbr.entries[slot];
      if (entry.damaged()) Skip(entry.damage());
      // The GPT a protective entry announces was refused above, with its reasons.
      if (!entry.valid() || entry->IsGptProtective()) continue;
      if (entry->IsExtended())
        chains.emplace_back(entry->relativeStart, EntryOffset(0, slot));
      else
        AddMbrPartition(static_cast<uint32_t>(slot + 1), 0, *entry, EntryOffset(0, slot), false);
    }
    // Logical partitions are numbered after every primary slot, as Linux does.
    for (const auto& [first, linkOffset] : chains) WalkChain(first, linkOffset);
  }

  // The chain of extended boot records of the extended partition starting
  // at `base`. A logical partition's start counts from its own record; the
  // link to the next record counts from `base`.
  void WalkChain(uint64_t base, uint64_t linkOffset) {
    uint64_t record = base;
    while (true) {
      StructureCheck link("partition table entry", linkOffset);
      link.Require(record < sectorCount_, 8, "first sector", "links past the end of the device")
          .Require(std::find(visited_.begin(), visited_.end(), record) == visited_.end(), 8, "first sector",
                   "links back to an extended boot record already read")
          .Require(visited_.size() < kMaxExtendedRecords, 8, "first sector",
                   "links to more than 256 extended boot records");
      if (link.failed()) return Skip(std::move(link).damage());
      visited_.push_back(record);

      const std::vector<uint8_t> bytes = Read(record, 1, "extended boot record");
      if (bytes.empty()) return;
      const auto table = DecodePartitionSector(ByteView(bytes.data(), bytes.size()), record * kSectorSize);
      if (!table.valid())
        return Skip(Damage{"extended boot record", record * kSectorSize, 510, "signature", "not 55 AA"});

      std::optional<std::pair<uint64_t, uint64_t>> next;
      for (size_t slot = 0; slot < kMbrEntries; ++slot) {
        const Parsed<MbrEntry>& entry = table->entries[slot];
        if (entry.damaged()) Skip(entry.damage());
        if (!entry.valid()) continue;
        if (entry->IsExtended()) {
          // Only the first link is followed; a record has one successor.
          if (!next) next.emplace(base + entry->relativeStart, EntryOffset(record, slot));
          continue;
        }
        AddMbrPartition(nextLogical_++, record, *entry, EntryOffset(record, slot), true);
      }
      if (!next) return;
      std::tie(record, linkOffset) = *next;
    }
  }

  bool WalkGpt(bool announced) {
    auto table = ReadGpt(kGptPrimarySector, announced);
    const uint64_t lastSector = sectorCount_ - 1;
    if (!table && lastSector > kGptPrimarySector) {
      table = ReadGpt(lastSector, announced);
      walk_.gptFromBackup = table.has_value();
    }
    if (!table) return false;
    walk_.scheme = TableScheme::Gpt;
    const GptHeader& header = table->header;
    const ByteView entries(table->entries.data(), table->entries.size(), header.entriesLba * kSectorSize);
    for (uint32_t i = 0; i < header.entryCount; ++i) {
      const size_t at = size_t{i} * header.entryBytes;
      const uint64_t offset = header.entriesLba * kSectorSize + at;
      const auto entry = DecodeGptEntry(entries.Sub(at, header.entryBytes), offset);
      if (entry.damaged()) Skip(entry.damage());
      if (!entry.valid()) continue;
      TablePartition partition;
      partition.number = i + 1;
      partition.firstSector = entry->firstLba;
      partition.gptType = entry->typeGuid;
      partition.gptName = entry->name;
      Add(std::move(partition), entry->lastLba, "GPT entry", offset, 32);
    }
    return true;
  }

  // The header at `sector` and its entry array, when both check out.
  std::optional<GptTable> ReadGpt(uint64_t sector, bool announced) {
    if (sector >= sectorCount_) return std::nullopt;
    std::vector<uint8_t> bytes = Read(sector, 1, "GPT header");
    if (bytes.empty()) return std::nullopt;
    const uint64_t offset = sector * kSectorSize;
    const auto header = DecodeGptHeader(ByteView(bytes.data(), bytes.size(), offset), offset);
    if (header.notThis()) {
      if (announced) Skip(Damage{"GPT header", offset, 0, "signature", "not EFI PART"});
      return std::nullopt;
    }
    if (header.damaged()) {
      Skip(header.damage());
      return std::nullopt;
    }
    const GptHeader& h = *header;
    StructureCheck check("GPT header", offset);
    check.Require(h.currentLba == sector, 24, "current header sector", "not the sector it was read from")
        .Require(h.entriesLba < sectorCount_ && h.EntrySectors() <= sectorCount_ - h.entriesLba, 72,
                 "entry array sector", "the entry array runs past the end of the device");
    if (check.failed()) {
      Skip(std::move(check).damage());
      return std::nullopt;
    }
    // At most 4 MiB, which the header's decoder made sure of.
    std::vector<uint8_t> entries = Read(h.entriesLba, static_cast<uint32_t>(h.EntrySectors()), "GPT entry array");
    if (entries.empty()) return std::nullopt;
    if (!GptEntriesMatch(h, ByteView(entries.data(), entries.size()))) {
      Skip(Damage{"GPT header", offset, 88, "entry array CRC", "does not match the entry array"});
      return std::nullopt;
    }
    return GptTable{h, std::move(entries)};
  }

  const DeviceHandle& device_;
  uint64_t sectorCount_;
  PartitionTableWalk walk_;
  std::vector<uint64_t> visited_;  // extended boot records read, across every chain
  bool full_ = false;              // kMaxTablePartitions were listed and one more was refused
  uint32_t nextLogical_ = kFirstLogicalNumber;
};

}  // namespace

PartitionTableWalk WalkPartitionTable(const DeviceHandle& device, uint64_t sectorCount) {
  if (sectorCount == 0) return {};
  return TableWalker(device, sectorCount).Walk();
}

std::string PartitionName(const DiskInfo& device, uint32_t number) {
  const std::string name = std::filesystem::path(device.openPath).filename().string();
  if (number == 0) return name;
  const bool endsInDigit = !name.empty() && std::isdigit(static_cast<unsigned char>(name.back()));
  return name + (endsInDigit ? "p" : "") + std::to_string(number);
}

DiskInfo TablePartitionVolume(const DeviceHandle& handle, const DiskInfo& device, const TablePartition& partition) {
  DiskInfo volume;
  volume.deviceKind = DeviceKind::Volume;
  volume.firstSector = partition.firstSector;
  volume.sectorCount = partition.sectorCount;
  // Read through the device at absolute sectors, as a volume through its disk.
  volume.openPath = device.openPath;
  volume.sourcePath = device.sourcePath;
  volume.driveNumber = device.driveNumber;
  volume.modelName = device.modelName;
  volume.diskSectorCount = device.diskSectorCount;
  volume.removable = device.removable;
  NameVolumeFileSystem(volume, handle, {});
  volume.displayName = VolumeDisplayName(volume, PartitionName(device, partition.number));
  return volume;
}

std::optional<DeviceTable> ReadDeviceTable(const DiskInfo& device, std::string* error) {
  if (device.firstSector != 0) {
    if (error) *error = GetText("DevNotWholeDisk");
    return std::nullopt;
  }
  auto handle = OpenByPath(device.openPath, error);
  if (!handle) return std::nullopt;
  DeviceTable table;
  table.walk = WalkPartitionTable(*handle, device.sectorCount);
  for (const TablePartition& partition : table.walk.partitions)
    table.volumes.push_back(TablePartitionVolume(*handle, device, partition));
  Close(*handle);
  return table;
}

std::optional<DiskInfo> TablePartitionByNumber(const DiskInfo& device, uint32_t number, std::string* error) {
  auto table = ReadDeviceTable(device, error);
  if (!table) return std::nullopt;
  std::string numbers;
  for (size_t i = 0; i < table->walk.partitions.size(); ++i) {
    const uint32_t listed = table->walk.partitions[i].number;
    if (listed == number) return std::move(table->volumes[i]);
    numbers += (numbers.empty() ? "" : ", ") + std::to_string(listed);
  }
  if (error)
    *error = numbers.empty() ? FormatText(GetText("DevNoPartitionNoTable"), {uint64_t{number}})
                             : FormatText(GetText("DevNoPartition"), {uint64_t{number}, std::string_view(numbers)});
  return std::nullopt;
}

}  // namespace vorsa
