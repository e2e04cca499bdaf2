// Reading an NTFS volume into its catalogue: every record of the MFT, live
// and deleted, becomes a node under its record number; the tree comes from
// the parent references of the names, deleted entries in place.
#include <time.h>

#include <algorithm>
#include <unordered_map>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "device/volume_label.h"
#include "filesys/ntfs/ntfs_data.h"
#include "filesys/ntfs/ntfs_mft.h"
#include "filesys/ntfs/ntfs_recycle.h"
#include "filesys/parse_file_sys.h"
#include "filesys/parsed_places.h"
#include "filesys/rebuild/ntfs_loose_records.h"
#include "foundation/status_slot.h"

namespace vorsa {
namespace {

// Records are read 4 MiB at a time.
constexpr uint64_t kWalkBytes = 4 * 1024 * 1024;
constexpr uint64_t kFiletimeTicksPerSecond = 10000000;
constexpr int64_t kFiletimeToUnixSeconds = 11644473600;
constexpr std::string_view kRecycleBinName = "$RECYCLE.BIN";

PackedTime LocalPackedTime(uint64_t filetime) {
  if (filetime == 0) return 0;
  const time_t seconds = static_cast<time_t>(static_cast<int64_t>(filetime / kFiletimeTicksPerSecond) -
                                             kFiletimeToUnixSeconds);
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return EncodePackedTime(
      {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec});
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// What the walk keeps of an extension record until its base record is put
// together.
struct ExtensionRecord {
  uint16_t sequence = 0;
  bool inUse = false;
  FileReference base;
  std::vector<StreamExtent> data;
  std::optional<FileNameAttribute> name;
};

// A base record with an attribute list, finished once every record is read.
struct PendingRecord {
  MftRecord record;
  uint64_t sector = 0;
};

class CatalogueBuilder {
 public:
  CatalogueBuilder(PartInfo& part, const NtfsVolume& volume, const DeviceHandle& device, const ParseJob& job,
                   uint64_t records)
      : part_(part),
        volume_(volume),
        device_(device),
        job_(job),
        sequence_(records, 0),
        inUse_(records, 0),
        parentSequence_(records, 0),
        read_(records, 0) {}

  void Take(uint64_t number, MftRecord record, uint64_t sector);
  void FinishPending();
  // `loose`: only the records found were read, so a parent that was not is
  // not judged (it may well be where the reference says).
  void SendMismatchedParentsToLost(bool loose = false);
  void Post(bool final) const;

 private:
  void Store(const MftRecord& record, const FileNameAttribute& name, const DataStream& stream, uint64_t number,
             uint64_t sector);
  void SetData(NodeValue& node, const DataStream& stream, uint64_t sector, uint64_t deviceOffset);
  void CollectIndexBlocks(const MftRecord& record, uint64_t deviceOffset);
  void Skip(Damage damage) const { job_.Skip(std::move(damage)); }

  PartInfo& part_;
  const NtfsVolume& volume_;
  const DeviceHandle& device_;
  const ParseJob& job_;
  std::vector<uint16_t> sequence_;  // by record number
  std::vector<uint8_t> inUse_;
  std::vector<uint16_t> parentSequence_;  // of each stored node's parent reference
  std::vector<uint8_t> read_;             // records taken
  std::unordered_map<uint64_t, ExtensionRecord> extensions_;
  std::vector<PendingRecord> pending_;
  FileSystemStatus counts_;
};

void CatalogueBuilder::Take(uint64_t number, MftRecord record, uint64_t sector) {
  record.recordNumber = number;
  sequence_[number] = record.sequence;
  inUse_[number] = record.InUse() ? 1 : 0;
  read_[number] = 1;
  if (record.IsExtension()) {
    extensions_[number] = ExtensionRecord{record.sequence, record.InUse(), record.base, std::move(record.data),
                                          std::move(record.name)};
    return;
  }
  // The metadata files below 16 are not listed; the root is made afresh.
  if (number < kFirstUserRecord) return;
  if (record.attributeList) {
    pending_.push_back({std::move(record), sector});
    return;
  }
  if (!record.name) return;  // an unused or half-written record
  const uint64_t deviceOffset = sector * kSectorSize;
  Parsed<DataStream> stream = AssembleDataStream(record, nullptr, {}, volume_.ClusterBytes(), deviceOffset);
  if (!stream) {
    Skip(stream.damage());
    stream = DataStream{};
  }
  Store(record, *record.name, *stream, number, sector);
}

void CatalogueBuilder::FinishPending() {
  for (PendingRecord& pending : pending_) {
    MftRecord& record = pending.record;
    const uint64_t number = record.recordNumber;
    const uint64_t deviceOffset = pending.sector * kSectorSize;
    Parsed<std::vector<uint8_t>> bytes =
        ReadAttributeListBytes(device_, *record.attributeList, volume_.geometry, deviceOffset);
    Parsed<std::vector<AttributeListEntry>> list =
        bytes ? DecodeAttributeList(ByteView(bytes.value()), deviceOffset) : Parsed<std::vector<AttributeListEntry>>(bytes.damage());
    if (!list) {
      Skip(list.damage());
      continue;
    }
    // An extension record belongs to this file while it names this record
    // as its base and answers to the sequence number the list gives it.
    auto extension = [&](const FileReference& segment) -> const ExtensionRecord* {
      const auto it = extensions_.find(segment.record);
      if (it == extensions_.end() || it->second.base.record != number ||
          !ReferenceMatches(segment.sequence, it->second.sequence, it->second.inUse) ||
          !ReferenceMatches(it->second.base.sequence, record.sequence, record.InUse()))
        return nullptr;
      return &it->second;
    };
    // Names may have moved to extension records too.
    for (const AttributeListEntry& entry : *list)
      if (entry.type == kAttrFileName)
        if (const ExtensionRecord* e = extension(entry.segment); e && e->name &&
                                                                  NameReplaces(e->name->nameSpace, record.name.has_value()))
          record.name = e->name;
    if (!record.name) continue;
    const ExtentLookup lookup = [&](const FileReference& segment) -> const std::vector<StreamExtent>* {
      const ExtensionRecord* e = extension(segment);
      return e ? &e->data : nullptr;
    };
    Parsed<DataStream> stream = AssembleDataStream(record, &list.value(), lookup, volume_.ClusterBytes(), deviceOffset);
    if (!stream) {
      Skip(stream.damage());
      stream = DataStream{};
    }
    Store(record, *record.name, *stream, number, pending.sector);
  }
  pending_.clear();
  extensions_.clear();
}

void CatalogueBuilder::Store(const MftRecord& record, const FileNameAttribute& name, const DataStream& stream,
                             uint64_t number, uint64_t sector) {
  const uint64_t deviceOffset = sector * kSectorSize;
  NodeValue node;
  node.id = static_cast<uint32_t>(number);
  node.mftRecord = static_cast<uint32_t>(number);
  node.mftSequence = record.sequence;
  node.name = name.name;
  node.SetKind(static_cast<NodeKind>((record.InUse() ? 1 : 0) | (record.IsDirectory() ? 2 : 0)));
  if (record.IsSystem() && name.name.starts_with('$')) {
    if (!EqualsIgnoringAsciiCase(name.name, kRecycleBinName)) return;  // metadata files are not listed
    MarkRecycleBin(node);
  }
  // Parents beyond the node ids cannot be found; such nodes are lost files.
  node.parentId = name.parent.record < kNodeIdCeiling ? static_cast<uint32_t>(name.parent.record) : kLostNodeId;
  if (record.info) {
    node.created = LocalPackedTime(record.info->created);
    node.modified = LocalPackedTime(record.info->modified);
  }
  if (!record.IsDirectory()) SetData(node, stream, sector, deviceOffset);
  CollectIndexBlocks(record, deviceOffset);

  const NodeKind kind = node.kind();
  if (StoreNode(part_, std::move(node), false) == 0) return;
  parentSequence_[number] = name.parent.sequence;
  switch (kind) {
    case NodeKind::File: ++counts_.files; break;
    case NodeKind::Folder: ++counts_.folders; break;
    case NodeKind::DeletedFile: ++counts_.deletedFiles; break;
    case NodeKind::DeletedFolder: ++counts_.deletedFolders; break;
  }
}

void CatalogueBuilder::SetData(NodeValue& node, const DataStream& stream, uint64_t sector, uint64_t deviceOffset) {
  if (!stream.present) return;
  node.size = stream.realSize;
  if (stream.resident) {
    node.flags |= FileNode::kResident;
    const auto at = stream.residentRecord == node.mftRecord ? std::optional<uint64_t>(sector)
                                                     : volume_.RecordSector(stream.residentRecord);
    node.locationSector = at.value_or(0);
    return;
  }
  if (stream.Encrypted()) node.flags |= FileNode::kEncrypted;
  if (stream.Compressed()) {
    node.flags |= FileNode::kCompressed;
    if (stream.compressionUnit != kNtfsCompressionUnit) {
      Skip(Damage{"data stream", deviceOffset, 34, "compression unit", "not 16 clusters; the data cannot be read"});
      return;
    }
  }
  // The runs are checked against the volume before the node keeps them.
  std::vector<DataRun> runs = stream.runs;
  if (auto damage = ResolveRunSectors(runs, volume_.geometry, deviceOffset)) {
    Skip(std::move(*damage));
    return;
  }
  node.dataExtents = EncodeRunList(runs);
  node.dataRef = static_cast<uint32_t>(node.dataExtents.size());
  for (const DataRun& run : runs) {
    if (run.sparse) continue;
    node.locationSector = run.startSector;
    break;
  }
}

void CatalogueBuilder::CollectIndexBlocks(const MftRecord& record, uint64_t deviceOffset) {
  for (const StreamExtent& extent : record.indexAllocation) {
    Parsed<std::vector<DataRun>> runs = DecodeRunList(ByteView(extent.mappingPairs), extent.lowestVcn, deviceOffset);
    if (!runs) {
      Skip(runs.damage());
      continue;
    }
    if (auto damage = ResolveRunSectors(runs.value(), volume_.geometry, deviceOffset)) {
      Skip(std::move(*damage));
      continue;
    }
    for (const DataRun& run : *runs)
      if (!run.sparse && job_.places) job_.places->indexBlocks.Add(run.startSector);
  }
}

// A deleted entry whose parent record now holds another file or folder
// belongs to a folder that is gone: it goes to the lost files, not into the
// folder that took the record over.
void CatalogueBuilder::SendMismatchedParentsToLost(bool loose) {
  for (uint32_t id = 0; id < parentSequence_.size(); ++id) {
    FileNode* node = GetNode(part_, id);
    if (!node || node->parentId >= sequence_.size()) continue;
    const uint32_t parent = node->parentId;
    if (loose && !read_[parent]) continue;
    if (!ReferenceMatches(parentSequence_[id], sequence_[parent], inUse_[parent] != 0)) node->parentId = kLostNodeId;
  }
}

void CatalogueBuilder::Post(bool final) const {
  if (final) Status().PostFinalStatus(counts_);
  else Status().PostStatus(counts_);
}

// Reads records [first, first + count) into `buffer` one by one, after their
// read together failed: a bad sector costs only its own record, which is
// left as zeros and told as skipped.
void ReadRecordByRecord(const DeviceHandle& device, const NtfsVolume& volume, uint64_t first, uint64_t count,
                        const ParseJob& job, std::span<uint8_t> buffer) {
  for (uint64_t i = 0; i < count; ++i) {
    const std::span<uint8_t> record = buffer.subspan(i * volume.recordBytes, volume.recordBytes);
    if (ReadMftRecords(device, volume, first + i, 1, record)) continue;
    std::fill(record.begin(), record.end(), uint8_t{0});
    job.Skip(Damage{"MFT record", volume.RecordSector(first + i).value_or(0) * kSectorSize, 0,
                    "record " + std::to_string(first + i), "could not be read"});
  }
}

// Every record of the MFT, 4 MiB at a time; false when stopped.
bool WalkRecords(const DeviceHandle& device, const NtfsVolume& volume, uint64_t records, const ParseJob& job,
                 CatalogueBuilder& builder) {
  const uint64_t perRead = std::max<uint64_t>(1, kWalkBytes / volume.recordBytes);
  std::vector<uint8_t> buffer(perRead * volume.recordBytes);
  for (uint64_t first = 0; first < records; first += perRead) {
    if (job.StopRequested()) return false;
    const uint64_t count = std::min(perRead, records - first);
    if (!ReadMftRecords(device, volume, first, count, buffer)) ReadRecordByRecord(device, volume, first, count, job, buffer);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t number = first + i;
      const auto sector = volume.RecordSector(number);
      const uint64_t deviceOffset = sector.value_or(0) * kSectorSize;
      Parsed<MftRecord> record =
          ParseMftRecord(std::span(buffer).subspan(i * volume.recordBytes, volume.recordBytes), deviceOffset);
      if (record.damaged()) {
        job.Skip(record.damage());
        continue;
      }
      if (!record || !sector) continue;
      // A record that says it is another is a stray copy; records formatting
      // left unused (no name) may carry any number and are just passed over.
      if (record->numberInHeader && record->recordNumber != number) {
        if (record->name)
          job.Skip(Damage{"MFT record", deviceOffset, 44, "record number", "differs from its place in the MFT"});
        continue;
      }
      builder.Take(number, std::move(record).value(), *sector);
    }
    builder.Post(false);
  }
  return true;
}

}  // namespace

bool ParseNtfsVolume(PartInfo& part, const ParseJob& job) {
  std::string error;
  const std::optional<DeviceHandle> device = OpenPartition(part, &error);
  if (!device) {
    job.Skip(Damage{"NTFS volume", part.firstSector * kSectorSize, 0, "device", error});
    return false;
  }
  Parsed<NtfsVolume> volume = OpenNtfsVolume(part, *device);
  if (!volume) {
    if (volume.damaged()) job.Skip(volume.damage());
    return false;
  }
  part.fsKind = FsKind::Ntfs;
  part.volumeSerial = static_cast<uint32_t>(volume->boot.serial);
  if (part.volumeLabel.empty())
    part.volumeLabel = ReadNtfsVolumeLabel(VolumeSectors(*device, part.firstSector, part.sectorCount), part.bootSector);

  // Record numbers are node ids: the MFT's size bounds the table, so a
  // damaged reference cannot make it grow past the volume. The folders made
  // after the walk (a recycled item's original path, groups of lost files)
  // take ids past the records; there are never more of them than records.
  const uint64_t records = std::min<uint64_t>(volume->recordCount, kNodeIdCeiling);
  SetNodeIdLimit(part, 2 * records + 4096);
  GrowNodeTable(static_cast<uint32_t>(records), part);
  CatalogueBuilder builder(part, *volume, *device, job, records);
  const bool walked = WalkRecords(*device, *volume, records, job, builder);
  if (walked) builder.FinishPending();
  builder.Post(true);
  if (part.table.nodeCount != 0 && job.places) {
    job.places->knownMfts.Register(volume->mftRuns);
    job.places->knownMfts.Register(volume->mirrorRuns);
  }
  if (!walked || job.StopRequested()) return false;

  builder.SendMismatchedParentsToLost();
  CreateRootAndLostFolders(part);
  LinkTree(part, MakeRecycleBinPass(*device, job));
  CompactNodeTable(part);
  return true;
}

bool ParseNtfsRecordsAt(PartInfo& part, const NtfsGeometry& geometry, uint32_t recordBytes,
                        std::span<const RecordPlace> places, const DeviceHandle& device, const ParseJob& job) {
  if (places.empty() || recordBytes < kFixupStride || recordBytes % kSectorSize != 0) return true;
  NtfsVolume volume;  // no MFT to read through: each record is read where it was found
  volume.geometry = geometry;
  volume.recordBytes = recordBytes;
  const uint64_t records = std::min<uint64_t>(places.back().number + 1, kLargestLooseRecord);
  SetNodeIdLimit(part, 2 * records + 4096);
  GrowNodeTable(static_cast<uint32_t>(records), part);
  CatalogueBuilder builder(part, volume, device, job, records);
  std::vector<uint8_t> bytes(recordBytes);
  size_t taken = 0;
  for (const RecordPlace& place : places) {
    if (job.StopRequested()) return false;
    if (place.number >= records) break;
    const uint64_t deviceOffset = place.sector * kSectorSize;
    if (!ReadSectors(device, bytes.data(), place.sector, recordBytes / kSectorSize)) {
      job.Skip(Damage{"MFT record", deviceOffset, 0, "sectors", "could not be read"});
      continue;
    }
    Parsed<MftRecord> record = ParseMftRecord(bytes, deviceOffset);
    if (record.damaged()) job.Skip(record.damage());
    if (!record || (record->numberInHeader && record->recordNumber != place.number)) continue;
    builder.Take(place.number, std::move(record).value(), place.sector);
    if (++taken % 1024 == 0) builder.Post(false);
  }
  builder.FinishPending();
  builder.Post(true);
  builder.SendMismatchedParentsToLost(true);
  CreateRootAndLostFolders(part);
  LinkTree(part, MakeRecycleBinPass(device, job));
  CompactNodeTable(part);
  return !job.StopRequested();
}

}  // namespace vorsa
