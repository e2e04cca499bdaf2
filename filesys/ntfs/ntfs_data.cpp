/*
 * Turns an NTFS file's unnamed data stream into a layout and reads bytes through it.
 * AssembleDataStream gathers the stream's extents from the base record and from the records an
 * attribute list names, orders them by lowest VCN and joins their runs. LayOutRuns turns resolved
 * runs into pieces that cover the data's size: stored sector ranges, zero-filled holes and
 * compressed units. NtfsDataReader serves byte ranges from those pieces, reading a resident value
 * from its record and keeping the last decompressed unit. LocateNtfsNodeData and ReadNtfsNodeData
 * do the same, starting from a catalogue node.
 */
#include "filesys/ntfs/ntfs_data.h"

#include <algorithm>
#include <cstring>

#include "filesys/ntfs/ntfs_lznt1.h"
#include "layout/ntfs_boot.h"

namespace vorsa {
namespace {

constexpr std::string_view kStreamStructure = "data stream";
// One read of the sector reader at the most: 4 MiB.
constexpr uint32_t kReadSectors = 8192;
// NTFS compresses only volumes with clusters of at most 4 KiB, so a unit
// never holds more than 64 KiB.
constexpr uint64_t kLargestUnitBytes = 65536;

// Rounds up: CeilDiv(1025, 512) is 3.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return a / b + (a % b != 0); }

// The extents a list entry set names, with the record each came from.
struct GatheredExtent {
  // Points into the base record or into the vector the lookup returned, so both must outlive the
  // gathered list.
  const StreamExtent* extent;
  uint64_t record;
};

// Starts with the base record's own extents. Then, for each record the list names for the unnamed
// data, it adds that record's extents once.
Parsed<std::vector<GatheredExtent>> GatherExtents(const MftRecord& base, const std::vector<AttributeListEntry>* list,
                                                  const ExtentLookup& lookup, uint64_t deviceOffset) {
  std::vector<GatheredExtent> gathered;
  for (const StreamExtent& e : base.data) gathered.push_back({&e, base.recordNumber});
  if (!list) return gathered;
  size_t listed = 0;
  std::vector<uint64_t> visited;
  for (const AttributeListEntry& entry : *list) {
    if (entry.type != kAttrData || entry.named) continue;
    ++listed;
    const uint64_t record = entry.segment.record;
    // The base record's extents are already in. A record that several entries name holds all of
    // those extents, so it is added only once.
    if (record == base.recordNumber || std::find(visited.begin(), visited.end(), record) != visited.end()) continue;
    visited.push_back(record);
    // Without a lookup, every extension record counts as missing.
    const std::vector<StreamExtent>* extents = lookup ? lookup(entry.segment) : nullptr;
    if (!extents)
      return Damage{"attribute list", deviceOffset, 16, "record reference",
                    "names an extension record that is missing or was reused"};
    for (const StreamExtent& e : *extents) gathered.push_back({&e, record});
  }
  // Each unnamed-data entry of the list names one extent, the base record's entries included. The
  // count of gathered extents must therefore match: a record named twice must hold exactly two
  // extents.
  if (gathered.size() != listed)
    return Damage{"attribute list", deviceOffset, 0, "entries", "the list and its records disagree on the data's extents"};
  return gathered;
}

// Appends the runs of the non-resident extents, which must follow one
// another from VCN 0, each covering exactly its own VCNs.
std::optional<Damage> CollectRuns(std::span<const GatheredExtent> extents, uint64_t deviceOffset,
                                  std::vector<DataRun>& runs) {
  StructureCheck check(kStreamStructure, deviceOffset);
  uint64_t nextVcn = 0;
  for (const GatheredExtent& g : extents) {
    const StreamExtent& e = *g.extent;
    // Extents arrive sorted by lowest VCN. Each must start where the previous one ended, so the
    // first starts at VCN 0.
    check.Require(!e.resident, 8, "non-resident", "a resident extent beside non-resident ones")
        .Require(e.lowestVcn == nextVcn, 16, "lowest VCN", "the extents leave a gap or overlap");
    if (check.failed()) return std::move(check).damage();
    Parsed<std::vector<DataRun>> decoded = DecodeRunList(ByteView(e.mappingPairs), e.lowestVcn, deviceOffset);
    if (!decoded) return decoded.damage();
    // An empty extent (highest VCN -1) has no runs.
    const uint64_t end = e.highestVcn + 1;
    // For example, an extent with lowest VCN 0 and highest VCN 99 must decode to runs that end at
    // VCN 100.
    const uint64_t covered = decoded->empty() ? e.lowestVcn : decoded->back().EndVcn();
    check.Require(covered == end, 24, "highest VCN", "the runs do not cover the extent's clusters");
    if (check.failed()) return std::move(check).damage();
    runs.insert(runs.end(), decoded->begin(), decoded->end());
    // The next extent must start at this one's end.
    nextVcn = end;
  }
  return std::nullopt;
}

// Appends pieces to a layout in data order. A new piece merges into the last one when both are
// zeros, or both are stored and contiguous on the device, so a fragmented stream yields as few
// pieces as its placement allows.
class LayoutBuilder {
 public:
  explicit LayoutBuilder(NtfsDataLayout& layout) : layout_(layout) {}

  void Zeros(uint64_t offset, uint64_t length) {
    // Adjacent holes merge: the new length extends the last zero piece, whose offset already lies
    // before `offset`.
    if (!layout_.pieces.empty() && layout_.pieces.back().kind == NtfsDataPiece::Kind::Zeros) {
      layout_.pieces.back().dataLength += length;
      return;
    }
    layout_.pieces.push_back({NtfsDataPiece::Kind::Zeros, offset, length, 0, 0, 0});
  }

  // Stored bytes that continue the previous stored piece on the device join it.
  void Stored(uint64_t offset, uint64_t length, uint64_t sector, uint64_t sectors) {
    if (!layout_.pieces.empty() && layout_.pieces.back().kind == NtfsDataPiece::Kind::Stored) {
      NtfsDataPiece& last = layout_.pieces.back();
      Extent& range = layout_.ranges[last.firstRange];
      // Merging is allowed only when the last piece fills its whole sector range and that range
      // ends at `sector`. For example, a 4096-byte piece on sectors 100 to 107 takes in stored
      // bytes that start at sector 108.
      if (last.dataLength == range.sectorCount * kSectorSize && range.startSector + range.sectorCount == sector) {
        last.dataLength += length;
        range.sectorCount += sectors;
        return;
      }
    }
    layout_.pieces.push_back({NtfsDataPiece::Kind::Stored, offset, length, 0, Range(sector, sectors), 1});
  }

  // A compressed piece gets its own consecutive ranges and is never merged, since the unit is
  // decompressed whole.
  void Compressed(uint64_t offset, uint64_t length, uint64_t unitBytes, std::span<const Extent> ranges) {
    const uint32_t first = static_cast<uint32_t>(layout_.ranges.size());
    layout_.ranges.insert(layout_.ranges.end(), ranges.begin(), ranges.end());
    layout_.pieces.push_back({NtfsDataPiece::Kind::Compressed, offset, length, unitBytes, first,
                              static_cast<uint32_t>(ranges.size())});
  }

 private:
  // Returns the new range's index, which becomes a piece's firstRange.
  uint32_t Range(uint64_t sector, uint64_t sectors) {
    layout_.ranges.push_back({sector, sectors});
    return static_cast<uint32_t>(layout_.ranges.size() - 1);
  }
  NtfsDataLayout& layout_;
};

// Each run starts at data offset VCN times clusterBytes. Runs past `size` are dropped and the run
// that reaches it is cut, so a stored piece may end inside a sector, with its sector count rounded
// up. For example, with 4096-byte clusters, size 10000 and a one-cluster run at VCN 2: offset
// 8192, length 1808, 4 sectors.
void LayOutPlain(std::span<const DataRun> runs, uint64_t size, uint64_t clusterBytes, LayoutBuilder& out) {
  for (const DataRun& run : runs) {
    const uint64_t start = run.vcn * clusterBytes;
    if (start >= size) break;
    const uint64_t length = std::min(run.length * clusterBytes, size - start);
    if (run.sparse) out.Zeros(start, length);
    else out.Stored(start, length, run.startSector, CeilDiv(length, kSectorSize));
  }
}

// Unit by unit: a unit whose clusters are all stored holds its data as it
// is, one without any stored cluster is a hole, and one whose stored
// clusters are followed by a hole holds LZNT1 chunks. A run that covers
// whole units is taken in one step, so the work follows the runs, not the
// size a record claims.
void LayOutCompressed(std::span<const DataRun> runs, uint64_t size, uint64_t clusterBytes, uint64_t unitClusters,
                      LayoutBuilder& out) {
  const uint64_t unitBytes = unitClusters * clusterBytes;
  const uint64_t clusterSectors = clusterBytes / kSectorSize;
  size_t next = 0;  // the run holding the unit's first cluster
  std::vector<Extent> stored;
  uint64_t unitVcn = 0;
  while (unitVcn * clusterBytes < size) {
    while (next < runs.size() && runs[next].EndVcn() <= unitVcn) ++next;
    if (next == runs.size()) break;  // the runs were checked to cover the size
    const DataRun& first = runs[next];
    const uint64_t dataStart = unitVcn * clusterBytes;
    // A run that holds whole units from here on is taken at once. For example, with 16-cluster
    // units, a run ending at VCN 80 and the unit at VCN 32 gives 3 whole units of stored or zero
    // data.
    const uint64_t wholeUnits = (first.EndVcn() - unitVcn) / unitClusters;
    if (wholeUnits != 0) {
      const uint64_t length = std::min(wholeUnits * unitBytes, size - dataStart);
      if (first.sparse) out.Zeros(dataStart, length);
      else out.Stored(dataStart, length, first.startSector + (unitVcn - first.vcn) * clusterSectors,
                      CeilDiv(length, kSectorSize));
      unitVcn += wholeUnits * unitClusters;
      continue;
    }
    // Otherwise the unit spans a run boundary. The stored clusters of every run that touches it
    // are gathered, clipped to the unit's VCNs.
    const uint64_t unitEnd = unitVcn + unitClusters;
    const uint64_t dataLength = std::min(unitBytes, size - dataStart);
    stored.clear();
    uint64_t storedClusters = 0;
    for (size_t i = next; i < runs.size() && runs[i].vcn < unitEnd; ++i) {
      const DataRun& run = runs[i];
      // Sparse clusters inside a unit only mark it as compressed; they hold no sectors.
      if (run.sparse) continue;
      const uint64_t from = std::max(run.vcn, unitVcn);
      const uint64_t to = std::min(run.EndVcn(), unitEnd);
      storedClusters += to - from;
      stored.push_back({run.startSector + (from - run.vcn) * clusterSectors, (to - from) * clusterSectors});
    }
    if (storedClusters == 0) {
      out.Zeros(dataStart, dataLength);
    } else if (storedClusters == unitClusters) {
      // The stored ranges are laid out one after another, each up to its full sectors, until the
      // unit's data, cut at the size, is used up.
      uint64_t offset = dataStart;
      for (const Extent& range : stored) {
        if (offset >= dataStart + dataLength) break;
        const uint64_t length = std::min(range.sectorCount * kSectorSize, dataStart + dataLength - offset);
        out.Stored(offset, length, range.startSector, CeilDiv(length, kSectorSize));
        offset += length;
      }
    } else {
      // The piece carries all of the unit's sector ranges. Its data length is cut at the file's
      // size, while unitBytes keeps the full decompressed length.
      out.Compressed(dataStart, dataLength, unitBytes, stored);
    }
    unitVcn = unitEnd;
  }
}

// Bytes past the initialized size were never written: whatever the clusters
// hold there is not the file's, and the file system reads zeros.
void CutAtInitializedSize(NtfsDataLayout& layout, uint64_t initializedSize) {
  // Pieces that start at or past the initialized size are dropped, and the last remaining piece is
  // shortened to end there unless it is compressed. Zeros then fill up to the data's size. For
  // example, with size 10000, initialized size 6000 and one stored piece 0 to 10000: it becomes 0
  // to 6000, followed by zeros from 6000 to 10000.
  auto& pieces = layout.pieces;
  while (!pieces.empty() && pieces.back().dataOffset >= initializedSize) pieces.pop_back();
  // A compressed unit is delivered whole: its chunks hold zeros there.
  if (!pieces.empty() && pieces.back().kind != NtfsDataPiece::Kind::Compressed)
    pieces.back().dataLength = std::min(pieces.back().dataLength, initializedSize - pieces.back().dataOffset);
  // After a compressed last piece, `covered` may lie past the initialized size; only what remains
  // up to `size` becomes zeros.
  const uint64_t covered = pieces.empty() ? 0 : pieces.back().dataOffset + pieces.back().dataLength;
  if (covered < layout.size) LayoutBuilder(layout).Zeros(covered, layout.size - covered);
}

}  // namespace

// Stream-wide values (flags, unit, sizes) come from the extent with the lowest VCN, and the
// initialized size is capped at the real size.
Parsed<DataStream> AssembleDataStream(const MftRecord& base, const std::vector<AttributeListEntry>* list,
                                      const ExtentLookup& lookup, uint64_t clusterBytes, uint64_t deviceOffset) {
  Parsed<std::vector<GatheredExtent>> gathered = GatherExtents(base, list, lookup, deviceOffset);
  if (!gathered) return gathered.damage();
  std::vector<GatheredExtent>& extents = gathered.value();
  DataStream stream;
  // No extents means the file has no unnamed data. That returns an empty stream with `present`
  // false, not damage.
  if (extents.empty()) return stream;
  stream.present = true;
  std::sort(extents.begin(), extents.end(),
            [](const GatheredExtent& a, const GatheredExtent& b) { return a.extent->lowestVcn < b.extent->lowestVcn; });
  const StreamExtent& first = *extents.front().extent;
  stream.flags = first.flags;
  stream.compressionUnit = first.compressionUnit;
  stream.realSize = first.realSize;
  stream.initializedSize = std::min(first.initializedSize, first.realSize);

  StructureCheck check(kStreamStructure, deviceOffset);
  // A resident value must be the only extent. Its record number is kept so the value can be found
  // again.
  if (first.resident) {
    check.Require(extents.size() == 1, 8, "non-resident", "a resident value beside other extents");
    if (check.failed()) return std::move(check).damage();
    stream.resident = true;
    stream.residentRecord = extents.front().record;
    stream.valueOffset = first.valueOffset;
    stream.value = first.value;
    return stream;
  }
  if (auto damage = CollectRuns(extents, deviceOffset, stream.runs)) return *damage;
  stream.multipleExtents = extents.size() > 1;
  // For example, 4096-byte clusters and runs that end at VCN 3 hold at most 12288 bytes. A real
  // size of 12289 needs 4 clusters and is rejected.
  const uint64_t clusters = stream.runs.empty() ? 0 : stream.runs.back().EndVcn();
  check.Require(CeilDiv(stream.realSize, clusterBytes) <= clusters, 48, "real size",
                "larger than the clusters its runs hold");
  if (check.failed()) return std::move(check).damage();
  return stream;
}

// Before anything is laid out, the runs must cover the size in whole clusters and follow one
// another from VCN 0. A compressed stream must also use units of at most 64 KiB. The plain or
// compressed builder runs next, then the cut at the initialized size.
Parsed<NtfsDataLayout> LayOutRuns(std::span<const DataRun> runs, uint64_t size, uint64_t initializedSize,
                                  uint8_t compressionUnit, uint64_t clusterSectors) {
  NtfsDataLayout layout;
  layout.size = size;
  const uint64_t clusterBytes = clusterSectors * kSectorSize;
  const uint64_t clusters = runs.empty() ? 0 : runs.back().EndVcn();
  StructureCheck check(kStreamStructure, 0);
  // The zero check comes first, so CeilDiv never divides by zero. For example, 4 KiB clusters with
  // unit 4 give exactly 64 KiB and pass, while 8 KiB clusters fail.
  check.Require(clusterBytes != 0 && CeilDiv(size, clusterBytes) <= clusters, 0, "runs",
                "cover less than the data's size")
      .Require(compressionUnit == 0 || (clusterBytes << compressionUnit) <= kLargestUnitBytes, 0, "compression unit",
               "units above 64 KiB");
  // Each run must start at the previous run's end VCN, and the first at VCN 0.
  for (size_t i = 0; i < runs.size(); ++i)
    check.Require(runs[i].vcn == (i == 0 ? 0 : runs[i - 1].EndVcn()), 0, "runs", "do not follow one another");
  if (check.failed()) return std::move(check).damage();
  LayoutBuilder builder(layout);
  if (compressionUnit == 0) LayOutPlain(runs, size, clusterBytes, builder);
  else LayOutCompressed(runs, size, clusterBytes, uint64_t{1} << compressionUnit, builder);
  // The cut is needed only when data lies past the initialized size; otherwise the pieces already
  // end at `size`.
  if (initializedSize < size) CutAtInitializedSize(layout, initializedSize);
  return layout;
}

// Decodes the partition's boot sector for the cluster and record sizes, then builds the layout
// from the node alone. A resident node becomes a record reference that is read on demand. A
// non-resident node has its stored run list decoded, resolved against the volume geometry and laid
// out, with the node size as both size and initialized size.
Parsed<NtfsDataLayout> LocateNtfsNodeData(const FileNode& node, const PartInfo& part) {
  Parsed<NtfsBoot> boot = DecodeNtfsBoot(ByteView(part.bootSector.data(), part.bootSector.size()),
                                         part.firstSector * kSectorSize);
  if (!boot) return boot.notThis() ? Damage{"NTFS boot sector", part.firstSector * kSectorSize, 0, "signature",
                                            "the partition is not NTFS"}
                                   : boot.damage();
  const uint64_t deviceOffset = node.locationSector * kSectorSize;
  if ((node.flags & FileNode::kResident) != 0) {
    NtfsDataLayout layout;
    layout.size = node.size;
    layout.resident = true;
    layout.recordSector = node.locationSector;
    layout.recordBytes = boot->recordBytes;
    layout.recordNumber = node.mftRecord;
    layout.recordSequence = node.mftSequence;
    return layout;
  }
  const std::span<const uint8_t> pairs = part.table.DataExtents(node);
  // `node.dataRef` is taken as the run list's byte length, capped at the bytes the table returned.
  const size_t pairBytes = std::min<size_t>(node.dataRef, pairs.size());
  Parsed<std::vector<DataRun>> runs = DecodeRunList(ByteView(pairs.data(), pairBytes), 0, deviceOffset);
  if (!runs) return runs.damage();
  const NtfsGeometry geometry{part.firstSector, boot->ClusterSectors(), boot->ClusterCount()};
  if (auto damage = ResolveRunSectors(runs.value(), geometry, deviceOffset)) return *damage;
  // A compressed node always uses the fixed unit of 2^4 clusters.
  const uint8_t unit = (node.flags & FileNode::kCompressed) != 0 ? kNtfsCompressionUnit : 0;
  Parsed<NtfsDataLayout> layout = LayOutRuns(runs.value(), node.size, node.size, unit, geometry.clusterSectors);
  if (layout) layout.value().encrypted = (node.flags & FileNode::kEncrypted) != 0;
  return layout;
}

// Reads the record's sectors in one call and parses them. A record smaller than the fixup stride
// is refused before any read. The record-number check applies only when the header carries a
// number, and it accepts either the expected record or one of its extensions.
Parsed<MftRecord> ReadRecordAt(const DeviceHandle& device, uint64_t sector, uint32_t recordBytes,
                               uint64_t recordNumber) {
  std::vector<uint8_t> bytes(recordBytes);
  const uint64_t deviceOffset = sector * kSectorSize;
  if (recordBytes < kFixupStride ||
      !ReadSectors(device, bytes.data(), sector, static_cast<uint32_t>(recordBytes / kSectorSize)))
    return Damage{"MFT record", deviceOffset, 0, "sectors", "could not be read"};
  Parsed<MftRecord> record = ParseMftRecord(bytes, deviceOffset);
  // A missing signature becomes damage here, because a record was expected at this sector.
  if (record.notThis()) return Damage{"MFT record", deviceOffset, 0, "signature", "no file record there any more"};
  // A resident value may lie in an extension record of the file.
  if (record && record->numberInHeader && record->recordNumber != recordNumber && record->base.record != recordNumber)
    return Damage{"MFT record", deviceOffset, 44, "record number", "another file's record lies there now"};
  return record;
}

// Resident data is read from its record on every call. Other data is served piece by piece,
// starting from the piece a binary search over piece ends finds.
bool NtfsDataReader::Read(uint64_t offset, std::span<uint8_t> out, std::string* error) {
  if (layout_.resident) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    return ReadResident(offset, out, error);
  }
  const auto& pieces = layout_.pieces;
  // The first piece that ends after `offset`; the pieces cover the data
  // without gaps, so every byte up to `end` is written by one of them.
  auto it = std::upper_bound(pieces.begin(), pieces.end(), offset,
                             [](uint64_t value, const NtfsDataPiece& p) { return value < p.dataOffset + p.dataLength; });
  // `end` stops at the data's size. For example, with size 1000, offset 900 and a 512-byte `out`,
  // end is 1000 and `out` is zeroed from index 100 on.
  const uint64_t end = offset + std::min<uint64_t>(out.size(), offset < layout_.size ? layout_.size - offset : 0);
  std::fill(out.begin() + static_cast<ptrdiff_t>(end - offset), out.end(), uint8_t{0});
  for (; it != pieces.end() && it->dataOffset < end; ++it) {
    const uint64_t from = std::max(offset, it->dataOffset);
    const uint64_t to = std::min(end, it->dataOffset + it->dataLength);
    const std::span<uint8_t> target = out.subspan(from - offset, to - from);
    bool read = true;
    switch (it->kind) {
      case NtfsDataPiece::Kind::Zeros: std::fill(target.begin(), target.end(), uint8_t{0}); break;
      case NtfsDataPiece::Kind::Stored: read = ReadStored(*it, from - it->dataOffset, target, error); break;
      case NtfsDataPiece::Kind::Compressed:
        // The unit is decompressed whole into unit_, or reused when it is the same piece, and the
        // wanted slice is copied out.
        read = ReadUnit(static_cast<size_t>(it - pieces.begin()), error);
        if (read) std::memcpy(target.data(), unit_.data() + (from - it->dataOffset), target.size());
        break;
    }
    if (!read) {
      // Nothing from this piece on is delivered.
      std::fill(out.begin() + static_cast<ptrdiff_t>(from - offset), out.end(), uint8_t{0});
      return false;
    }
  }
  return true;
}

bool NtfsDataReader::ReadResident(uint64_t offset, std::span<uint8_t> out, std::string* error) {
  Parsed<MftRecord> record = ReadRecordAt(device_, layout_.recordSector, layout_.recordBytes, layout_.recordNumber);
  // The base record answers to the sequence number it had when it was
  // listed, or it was reused since for another file.
  if (record && !record->IsExtension() && record->sequence != layout_.recordSequence)
    record = Damage{"MFT record", layout_.recordSector * kSectorSize, 16, "sequence number",
                    "the record was reused since it was listed"};
  const StreamExtent* value = nullptr;
  // The record's first resident extent is taken as the value.
  if (record)
    for (const StreamExtent& e : record->data)
      if (e.resident && !value) value = &e;
  if (!value) {
    if (error) *error = record ? "the record holds no resident data any more" : record.damage().Describe();
    return false;
  }
  // The value may be shorter than the layout's size. Only the bytes both hold are copied; the rest
  // of `out` keeps the zeros Read wrote.
  const uint64_t size = std::min<uint64_t>(layout_.size, value->value.size());
  if (offset < size) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(out.size(), size - offset));
    std::memcpy(out.data(), value->value.data() + offset, count);
  }
  return true;
}

// Reads `out` from the piece's single range, starting `from` bytes in, with at most kReadSectors
// per read. For example, from 700 starts at the range's second sector and skips its first 188
// bytes through the staging buffer.
bool NtfsDataReader::ReadStored(const NtfsDataPiece& piece, uint64_t from, std::span<uint8_t> out,
                                std::string* error) {
  const Extent& range = layout_.ranges[piece.firstRange];
  uint64_t sector = range.startSector + from / kSectorSize;
  size_t skip = static_cast<size_t>(from % kSectorSize);
  size_t done = 0;
  while (done < out.size()) {
    // The sectors still needed include the skipped head: skip 188 with 1000 bytes wanted needs 3
    // sectors.
    const uint64_t wanted = CeilDiv(skip + (out.size() - done), kSectorSize);
    uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(wanted, kReadSectors));
    // Whole sectors go straight to the caller; a part sector through the
    // staging buffer.
    const bool direct = skip == 0 && out.size() - done >= kSectorSize;
    // A direct read takes only whole sectors, so it never writes past `out`. A trailing part
    // sector then goes through staging.
    if (direct) count = static_cast<uint32_t>(std::min<uint64_t>(count, (out.size() - done) / kSectorSize));
    else staging_.resize(static_cast<size_t>(count) * kSectorSize);
    uint8_t* target = direct ? out.data() + done : staging_.data();
    if (!ReadSectors(device_, target, sector, count)) {
      if (error) *error = "the sectors from " + std::to_string(sector) + " could not be read";
      return false;
    }
    // The bytes gained are the sectors read minus the skipped head, capped at what is still
    // wanted.
    const size_t take = std::min(size_t{count} * kSectorSize - skip, out.size() - done);
    if (!direct) std::memcpy(out.data() + done, staging_.data() + skip, take);
    done += take;
    sector += count;
    skip = 0;
  }
  return true;
}

// Reads all of a compressed piece's sector ranges back to back into staging, then decompresses
// them into a unit-sized buffer. The piece index is remembered only on success, so a failed unit
// is read again on the next call.
bool NtfsDataReader::ReadUnit(size_t pieceIndex, std::string* error) {
  if (unitPiece_ == pieceIndex) return true;
  const NtfsDataPiece& piece = layout_.pieces[pieceIndex];
  staging_.clear();
  for (uint32_t i = 0; i < piece.rangeCount; ++i) {
    const Extent& range = layout_.ranges[piece.firstRange + i];
    const size_t at = staging_.size();
    // A compressed unit is smaller than the unit, itself at most 64 KiB.
    staging_.resize(at + range.sectorCount * kSectorSize);
    if (!ReadSectors(device_, staging_.data() + at, range.startSector, static_cast<uint32_t>(range.sectorCount))) {
      if (error) *error = "the sectors from " + std::to_string(range.startSector) + " could not be read";
      return false;
    }
  }
  unit_.resize(piece.unitBytes);
  // The first range's device offset locates any decompression damage; a piece without ranges
  // passes 0.
  const uint64_t where = piece.rangeCount != 0 ? layout_.ranges[piece.firstRange].startSector * kSectorSize : 0;
  if (auto damage = DecompressLznt1(ByteView(staging_), unit_, where)) {
    if (error) *error = damage->Describe();
    return false;
  }
  unitPiece_ = pieceIndex;
  return true;
}

// Reads in steps of kReadSectors sectors and checks for a stop before each step. A failed step
// returns at once.
bool ReadNtfsNodeData(const FileNode& node, const PartInfo& part, const DeviceHandle& device,
                      std::span<uint8_t> out, const ParseJob& job, std::string* error) {
  Parsed<NtfsDataLayout> layout = LocateNtfsNodeData(node, part);
  if (!layout) {
    if (error) *error = layout.damaged() ? layout.damage().Describe() : "no data";
    // When the data cannot be located, all of `out` is zeroed.
    std::fill(out.begin(), out.end(), uint8_t{0});
    return false;
  }
  NtfsDataReader reader(device, *layout);
  // Only up to the node's size is read; the rest of `out` is zeroed at the end.
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(out.size(), node.size));
  const size_t step = size_t{kReadSectors} * kSectorSize;
  for (size_t done = 0; done < wanted; done += step) {
    if (job.StopRequested()) {
      if (error) *error = "stopped";
      return false;
    }
    const size_t count = std::min(step, wanted - done);
    if (!reader.Read(done, out.subspan(done, count), error)) return false;
  }
  std::fill(out.begin() + static_cast<ptrdiff_t>(wanted), out.end(), uint8_t{0});
  return true;
}

}  // namespace vorsa
