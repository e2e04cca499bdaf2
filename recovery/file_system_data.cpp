#include "recovery/file_system_data.h"

#include <algorithm>
#include <memory>

#include "filesys/fat/fat_file_data.h"
#include "filesys/ntfs/ntfs_data.h"
#include "filesys/ntfs/ntfs_lznt1.h"

namespace vorsa {

namespace {

bool DecodeLznt1Unit(std::span<const uint8_t> stored, std::span<uint8_t> unit) {
  return !DecompressLznt1(ByteView(stored.data(), stored.size()), unit, 0).has_value();
}

// An NTFS piece's sector ranges as device bytes: a stored piece lies in its
// one range from the first byte; a unit's ranges are read whole, in order.
std::vector<DeviceBytes> PieceBytes(const NtfsDataLayout& ntfs, const NtfsDataPiece& piece) {
  std::vector<DeviceBytes> bytes;
  for (uint32_t i = 0; i < piece.rangeCount && piece.firstRange + i < ntfs.ranges.size(); ++i) {
    const Extent& range = ntfs.ranges[piece.firstRange + i];
    bytes.push_back({range.startSector * kSectorSize, range.sectorCount * kSectorSize});
  }
  return bytes;
}

}  // namespace

// The parser lays the stream out (stored runs, holes and the zeros past the
// initialized size, LZNT1 units) and reads resident data out of its record
// with its own record decoder; here that becomes the common layout.
LocatedData LocateNtfsData(const FileNode& node, const PartInfo& part) {
  Parsed<NtfsDataLayout> ntfs = LocateNtfsNodeData(node, part);
  if (!ntfs) return LocatedData{std::nullopt, ntfs.damaged() ? ntfs.damage().Describe() : "no data stream"};
  FileDataLayout layout;
  layout.size = ntfs->size;
  layout.validLength = ntfs->size;
  layout.encrypted = ntfs->encrypted;
  if (ntfs->resident) {
    auto shared = std::make_shared<NtfsDataLayout>(std::move(ntfs).value());
    layout.resident = ResidentData{shared->recordSector, shared->recordBytes,
                                   [shared](const DeviceHandle& device, std::span<uint8_t> out, std::string* error) {
                                     return NtfsDataReader(device, *shared).Read(0, out, error);
                                   }};
    return LocatedData{std::move(layout), {}};
  }
  layout.decodeUnit = DecodeLznt1Unit;
  for (const NtfsDataPiece& piece : ntfs->pieces) {
    DataPiece out;
    out.fileOffset = piece.dataOffset;
    out.length = piece.dataLength;
    const std::vector<DeviceBytes> bytes = PieceBytes(*ntfs, piece);
    switch (piece.kind) {
      case NtfsDataPiece::Kind::Zeros: out.kind = DataPiece::Kind::Zeros; break;
      case NtfsDataPiece::Kind::Stored:
        if (bytes.empty()) return LocatedData{std::nullopt, "a stored run without sectors"};
        out.kind = DataPiece::Kind::Stored;
        out.deviceOffset = bytes.front().offset;
        break;
      case NtfsDataPiece::Kind::Compressed:
        out.kind = DataPiece::Kind::Compressed;
        out.stored = bytes;
        out.unitBytes = piece.unitBytes;
        break;
    }
    layout.pieces.push_back(std::move(out));
  }
  return LocatedData{std::move(layout), {}};
}

// The clusters the chain (or an exFAT file's contiguous run) gives, joined
// where they follow one another; an exFAT file's bytes past its valid data
// length read as zeros.
LocatedData LocateFatData(const FileNode& node, const PartInfo& part) {
  const Parsed<FileDataExtents> data = LocateFatFileData(part, node.id);
  if (!data) return LocatedData{std::nullopt, data.damaged() ? data.damage().Describe() : "no data stream"};
  LocatedData located = ExtentLayout(data->extents, 0, data->size);
  if (located) {
    located.layout->validLength = std::min(data->storedBytes, data->size);
    located.layout->damage = data->damage;
  }
  return located;
}

}  // namespace vorsa
