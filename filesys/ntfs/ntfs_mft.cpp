/*
 * Finds and reads the MFT of an NTFS volume. OpenNtfsVolume decodes the boot sector and reads
 * record 0 at the MFT cluster, or the mirror's copy when that fails. It assembles the record's
 * unnamed data stream, following an attribute list into extension records that are located through
 * the base record's own runs. It then lays the resulting runs out so that RecordSector can map a
 * record number to a device sector, and later record and stream reads go through that layout. The
 * two extent lists at the end are mutex-guarded vectors that callers append to and copy.
 */
#include "filesys/ntfs/ntfs_mft.h"

#include <algorithm>
#include <deque>
#include <functional>

#include "foundation/utf16.h"

namespace vorsa {
namespace {

constexpr uint64_t kLargestAttributeList = 1 << 20;
constexpr uint64_t kMirrorRecord = 1;

// Reads the record at `sector` with its fixup: a copy of record `number` of
// the MFT.
Parsed<MftRecord> ReadRecordCopy(const DeviceHandle& device, uint64_t sector, uint32_t recordBytes, uint64_t number) {
  Parsed<MftRecord> record = ReadRecordAt(device, sector, recordBytes, number);
  // When the record's header carries no number of its own, the number the caller asked for is
  // filled in.
  if (record && !record->numberInHeader) record.value().recordNumber = number;
  return record;
}

// The sector of byte `offset` of a stream laid out in `layout`, when the
// `length` bytes from there lie in one stored piece.
std::optional<uint64_t> StoredSector(const NtfsDataLayout& layout, uint64_t offset, uint64_t length) {
  // The pieces follow one another in data order.
  const auto piece = std::upper_bound(layout.pieces.begin(), layout.pieces.end(), offset,
                                      [](uint64_t value, const NtfsDataPiece& p) { return value < p.dataOffset; });
  // upper_bound finds the first piece starting after `offset`; the one before it is the only piece
  // that can hold it. Example: with pieces at 0 and 8192, offset 9216 falls in the second piece,
  // 1024 bytes in.
  if (piece == layout.pieces.begin()) return std::nullopt;
  const NtfsDataPiece& p = *std::prev(piece);
  const uint64_t into = offset - p.dataOffset;
  // Holes, non-stored pieces and spans that cross the piece's end give no sector.
  if (into >= p.dataLength || p.kind != NtfsDataPiece::Kind::Stored || length > p.dataLength - into)
    return std::nullopt;
  // Counted from the start of the piece's first range, so a stored piece is taken to lie
  // contiguously from there.
  return layout.ranges[p.firstRange].startSector + into / kSectorSize;
}

Parsed<NtfsDataLayout> LayOutStream(const DataStream& stream, const NtfsGeometry& geometry, uint64_t deviceOffset,
                                    std::vector<DataRun>& runs) {
  // The caller's vector receives the resolved copy of the runs; the stream itself is left
  // unchanged.
  runs = stream.runs;
  if (auto damage = ResolveRunSectors(runs, geometry, deviceOffset)) return *damage;
  return LayOutRuns(runs, stream.realSize, stream.initializedSize, 0, geometry.clusterSectors);
}

// Where the record of a number lies, while the MFT is being found or once it is.
using RecordLocator = std::function<std::optional<uint64_t>(uint64_t number)>;

// The unnamed data stream of `base`, following its attribute list to the
// extension records `locate` finds.
Parsed<DataStream> StreamOfRecord(const DeviceHandle& device, const NtfsVolume& volume, const MftRecord& base,
                                  uint64_t deviceOffset, const RecordLocator& locate) {
  // Without an attribute list the base record's own attributes are the whole stream.
  if (!base.attributeList) return AssembleDataStream(base, nullptr, {}, volume.ClusterBytes(), deviceOffset);
  Parsed<std::vector<uint8_t>> listBytes =
      ReadAttributeListBytes(device, *base.attributeList, volume.geometry, deviceOffset);
  if (!listBytes) return listBytes.damage();
  Parsed<std::vector<AttributeListEntry>> list = DecodeAttributeList(ByteView(listBytes.value()), deviceOffset);
  if (!list) return list.damage();
  // A deque, because push_back does not move earlier elements, so pointers handed out by earlier
  // lookups stay valid while AssembleDataStream runs.
  std::deque<std::vector<StreamExtent>> fetched;
  const ExtentLookup lookup = [&](const FileReference& segment) -> const std::vector<StreamExtent>* {
    const auto at = locate(segment.record);
    if (!at) return nullptr;
    Parsed<MftRecord> extension = ReadRecordCopy(device, *at, volume.recordBytes, segment.record);
    // An extension is used only when it names this record as its base and its sequence matches the
    // reference; otherwise the lookup yields nullptr.
    if (!extension || extension->base.record != base.recordNumber ||
        !ReferenceMatches(segment.sequence, extension->sequence, extension->InUse()))
      return nullptr;
    fetched.push_back(std::move(extension.value().data));
    return &fetched.back();
  };
  return AssembleDataStream(base, &list.value(), lookup, volume.ClusterBytes(), deviceOffset);
}

// The unnamed data of MFT record `number` ($MFT or $MFTMirr) whose copy lies
// at `sector`. The extension records of the $MFT lie within its first
// extent, so they are found through the base record's own runs.
Parsed<DataStream> ReadMetadataStream(const DeviceHandle& device, const NtfsVolume& volume, uint64_t sector,
                                      uint64_t number) {
  const uint64_t deviceOffset = sector * kSectorSize;
  Parsed<MftRecord> base = ReadRecordCopy(device, sector, volume.recordBytes, number);
  if (!base) return base.damage();
  StructureCheck check("MFT record", deviceOffset);
  // A metadata file's record must be in use and must be a base record.
  check.Require(base->InUse() && !base->IsExtension(), 22, "flags", "a metadata file's record is not in use");
  if (check.failed()) return std::move(check).damage();
  Parsed<DataStream> own = AssembleDataStream(*base, nullptr, {}, volume.ClusterBytes(), deviceOffset);
  // Returned as is when assembly failed or there is no attribute list to follow.
  if (!own || !base->attributeList) return own;
  std::vector<DataRun> ownRuns;
  Parsed<NtfsDataLayout> ownLayout = LayOutStream(*own, volume.geometry, deviceOffset, ownRuns);
  if (!ownLayout) return ownLayout.damage();
  // Extension records are found inside the MFT data the base record's own runs already cover.
  // Example: with 1024-byte records, record 27 is the 1024 bytes at offset 27648, usable only if
  // those bytes lie in one stored piece.
  return StreamOfRecord(device, volume, *base, deviceOffset, [&](uint64_t record) {
    return StoredSector(*ownLayout, record * volume.recordBytes, volume.recordBytes);
  });
}

// The runs of $MFT (number 0) or $MFTMirr (number 1) from the copy of the
// record at `sector`.
Parsed<std::vector<DataRun>> ReadMetadataRuns(const DeviceHandle& device, const NtfsVolume& volume, uint64_t sector,
                                              uint64_t number, DataStream* streamOut) {
  const uint64_t deviceOffset = sector * kSectorSize;
  Parsed<DataStream> stream = ReadMetadataStream(device, volume, sector, number);
  if (!stream) return stream.damage();
  StructureCheck check("MFT record", deviceOffset);
  // Only non-resident data with at least one run can describe where the MFT lies.
  check.Require(stream->present && !stream->resident && !stream->runs.empty(), 0, "data",
                "a metadata file without non-resident data");
  if (check.failed()) return std::move(check).damage();
  std::vector<DataRun> runs = stream->runs;
  if (auto damage = ResolveRunSectors(runs, volume.geometry, deviceOffset)) return *damage;
  // The stream is handed out only after the runs have resolved.
  if (streamOut) *streamOut = std::move(stream.value());
  return runs;
}

}  // namespace

std::optional<uint64_t> NtfsVolume::RecordSector(uint64_t number) const {
  // Numbers at or past the count of initialized records are refused before the layout is
  // consulted.
  if (number >= recordCount) return std::nullopt;
  return StoredSector(mftLayout, number * recordBytes, recordBytes);
}

Parsed<NtfsVolume> OpenNtfsVolume(const PartInfo& part, const DeviceHandle& device) {
  const uint64_t bootOffset = part.firstSector * kSectorSize;
  Parsed<NtfsBoot> boot = DecodeNtfsBoot(ByteView(part.bootSector.data(), part.bootSector.size()), bootOffset);
  // NotThis is reported as damage at the boot signature, since the caller passed this partition as
  // NTFS.
  if (!boot) return boot.notThis() ? Damage{"NTFS boot sector", bootOffset, 510, "signature", "not an NTFS boot sector"}
                                   : boot.damage();
  NtfsVolume volume;
  volume.boot = *boot;
  volume.geometry = {part.firstSector, boot->ClusterSectors(), boot->ClusterCount()};
  volume.recordBytes = boot->recordBytes;
  StructureCheck check("NTFS boot sector", bootOffset);
  // Smaller records could not hold one update-sequence stride, so they are refused before any
  // record is read.
  check.Require(volume.recordBytes >= kFixupStride, 64, "clusters per file record",
                "records smaller than one update-sequence stride");
  if (check.failed()) return std::move(check).damage();

  DataStream stream;
  const uint64_t mftSector = part.firstSector + boot->MftSector();
  Parsed<std::vector<DataRun>> runs = ReadMetadataRuns(device, volume, mftSector, kMftRecord, &stream);
  if (!runs) {
    const uint64_t mirrorSector = part.firstSector + boot->mftMirrorCluster * volume.geometry.clusterSectors;
    Parsed<std::vector<DataRun>> fromMirror = ReadMetadataRuns(device, volume, mirrorSector, kMftRecord, &stream);
    // When both copies fail, the damage from the primary copy is the one returned.
    if (!fromMirror) return runs.damage();
    runs = std::move(fromMirror);
  }
  volume.mftRuns = std::move(runs.value());
  // Integer division drops a partial record: 1 MiB initialized with 1024-byte records gives 1024
  // records.
  volume.recordCount = stream.initializedSize / volume.recordBytes;
  // Real and initialized size are both set to whole records, so the layout covers exactly the
  // counted records.
  Parsed<NtfsDataLayout> layout = LayOutRuns(volume.mftRuns, volume.recordCount * volume.recordBytes,
                                             volume.recordCount * volume.recordBytes, 0,
                                             volume.geometry.clusterSectors);
  if (!layout) return layout.damage();
  volume.mftLayout = std::move(layout.value());

  // Record 1 ($MFTMirr) read through the MFT just found.
  if (const auto mirrorAt = volume.RecordSector(kMirrorRecord)) {
    Parsed<std::vector<DataRun>> mirror = ReadMetadataRuns(device, volume, *mirrorAt, kMirrorRecord, nullptr);
    if (mirror) volume.mirrorRuns = std::move(mirror.value());
  }
  return volume;
}

bool ReadMftRecords(const DeviceHandle& device, const NtfsVolume& volume, uint64_t first, uint64_t count,
                    std::span<uint8_t> out) {
  NtfsDataReader reader(device, volume.mftLayout);
  std::string error;
  // `out` must hold at least count × recordBytes; the reader's error text is dropped and only the
  // result is returned.
  return reader.Read(first * volume.recordBytes, out.first(count * volume.recordBytes), &error);
}

Parsed<MftRecord> ReadMftRecord(const DeviceHandle& device, const NtfsVolume& volume, uint64_t number) {
  const auto sector = volume.RecordSector(number);
  // No sector means no device position, so the damage carries offset 0.
  if (!sector) return Damage{"MFT record", 0, 0, "record number", "not in the MFT's stored clusters"};
  return ReadRecordCopy(device, *sector, volume.recordBytes, number);
}

Parsed<DataStream> ReadRecordStream(const DeviceHandle& device, const NtfsVolume& volume, uint64_t number) {
  Parsed<MftRecord> base = ReadMftRecord(device, volume, number);
  if (!base) return base.damage();
  // Only the offset for damage reports; the record itself was already read through RecordSector.
  const uint64_t deviceOffset = volume.RecordSector(number).value_or(0) * kSectorSize;
  // Once the MFT is known, extension records are located through its full layout.
  return StreamOfRecord(device, volume, *base, deviceOffset,
                        [&](uint64_t record) { return volume.RecordSector(record); });
}

Parsed<std::vector<uint8_t>> ReadAttributeListBytes(const DeviceHandle& device, const StreamExtent& list,
                                                    const NtfsGeometry& geometry, uint64_t deviceOffset) {
  // A resident list is returned from the attribute's value with no device read.
  if (list.resident) return list.value;
  StructureCheck check("attribute list", deviceOffset);
  // Only a list in one extent starting at VCN 0 and at most 1 MiB is read.
  check.Require(list.lowestVcn == 0, 16, "lowest VCN", "an attribute list in more than one extent")
      .Require(list.realSize <= kLargestAttributeList, 48, "real size", "larger than 1 MiB");
  if (check.failed()) return std::move(check).damage();
  Parsed<std::vector<DataRun>> runs = DecodeRunList(ByteView(list.mappingPairs), 0, deviceOffset);
  if (!runs) return runs.damage();
  if (auto damage = ResolveRunSectors(runs.value(), geometry, deviceOffset)) return *damage;
  Parsed<NtfsDataLayout> layout =
      LayOutRuns(runs.value(), list.realSize, list.initializedSize, 0, geometry.clusterSectors);
  if (!layout) return layout.damage();
  // Sized to the real size and filled from data offset 0 through the layout built above.
  std::vector<uint8_t> bytes(list.realSize);
  std::string error;
  NtfsDataReader reader(device, *layout);
  if (!reader.Read(0, bytes, &error)) return Damage{"attribute list", deviceOffset, 0, "clusters", error};
  return bytes;
}

bool KnownMftExtentList::Register(std::span<const DataRun> runs) {
  std::lock_guard hold(lock_);
  // All-or-nothing: one non-sparse run matching a known extent in both start and length refuses
  // the whole set, and nothing is added.
  for (const DataRun& run : runs)
    for (const Extent& known : extents_)
      if (!run.sparse && known.startSector == run.startSector && known.sectorCount == run.sectorCount) return false;
  // Sparse runs have no sectors, so they are never recorded.
  for (const DataRun& run : runs)
    if (!run.sparse) extents_.push_back({run.startSector, run.sectorCount});
  return true;
}

std::optional<Extent> KnownMftExtentList::Find(uint64_t sector) const {
  std::lock_guard hold(lock_);
  for (const Extent& known : extents_)
    if (sector >= known.startSector && sector - known.startSector < known.sectorCount) return known;
  return std::nullopt;
}

std::vector<Extent> KnownMftExtentList::Snapshot() const {
  std::lock_guard hold(lock_);
  // Copied under the lock, so the caller can walk it while others register.
  return extents_;
}

void IndexBlockExtentList::Add(uint64_t sector) {
  std::lock_guard hold(lock_);
  // Duplicates are kept; sectors are stored in the order added.
  sectors_.push_back(sector);
}

std::vector<uint64_t> IndexBlockExtentList::Snapshot() const {
  std::lock_guard hold(lock_);
  return sectors_;
}

}  // namespace vorsa
