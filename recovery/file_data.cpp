#include "recovery/file_data.h"

#include <algorithm>
#include <cstring>

#include "recovery/file_system_data.h"

namespace vorsa {
namespace {

// Device offsets and lengths stay below this, so an offset plus a length, or
// a sector count times 512, never wraps.
constexpr uint64_t kByteLimit = uint64_t{1} << 62;
constexpr uint64_t kSectorLimit = kByteLimit / kSectorSize;

// A failed transfer is read again in parts of this many sectors first, then
// only the failing parts sector by sector: a chunk with one bad sector costs
// 64 reads and 128 single-sector reads instead of 8192.
constexpr uint32_t kRereadSectors = 128;

// Compressed units are 16 clusters; NTFS compresses only with clusters of
// up to 4 KiB, so 64 KiB units. Larger claims come from damaged data.
constexpr uint64_t kMaxUnitBytes = 1 << 20;
const std::vector<uint8_t>& ZeroBlock() {
  static const std::vector<uint8_t> zeros(1 << 20, 0);
  return zeros;
}

LocatedData Failure(std::string reason) { return LocatedData{std::nullopt, std::move(reason)}; }

std::string SectorText(uint64_t sector, uint64_t count) {
  return count == 1 ? "sector " + std::to_string(sector)
                    : "sectors " + std::to_string(sector) + "-" + std::to_string(sector + count - 1);
}

}  // namespace

uint64_t FileDataLayout::CoveredBytes() const {
  return pieces.empty() ? 0 : pieces.back().fileOffset + pieces.back().length;
}

LocatedData ContiguousLayout(uint64_t firstSector, uint64_t size) {
  const Extent extent{firstSector, (size + kSectorSize - 1) / kSectorSize};
  LocatedData located = ExtentLayout({&extent, 1}, 0, size);
  if (located) located.layout->assumedContiguous = true;
  return located;
}

LocatedData ExtentLayout(std::span<const Extent> extents, uint64_t dataOffset, uint64_t size) {
  if (extents.empty()) return Failure("the file has no extents");
  if (size >= kByteLimit) return Failure("the file's size is out of range");
  FileDataLayout layout;
  layout.size = size;
  layout.validLength = size;
  uint64_t skip = dataOffset;
  uint64_t covered = 0;
  for (const Extent& extent : extents) {
    if (covered >= size) break;
    if (extent.startSector >= kSectorLimit || extent.sectorCount >= kSectorLimit - extent.startSector)
      return Failure("an extent lies beyond any device (" + SectorText(extent.startSector, extent.sectorCount) + ")");
    uint64_t offset = extent.startSector * kSectorSize;
    uint64_t bytes = extent.sectorCount * kSectorSize;
    const uint64_t skipped = std::min(skip, bytes);
    skip -= skipped;
    offset += skipped;
    bytes = std::min(bytes - skipped, size - covered);
    if (bytes == 0) continue;
    // Extents that follow one another on the device are read as one.
    DataPiece* last = layout.pieces.empty() ? nullptr : &layout.pieces.back();
    if (last && last->deviceOffset + last->length == offset) {
      last->length += bytes;
    } else {
      DataPiece piece;
      piece.fileOffset = covered;
      piece.length = bytes;
      piece.deviceOffset = offset;
      layout.pieces.push_back(piece);
    }
    covered += bytes;
  }
  return LocatedData{std::move(layout), {}};
}

LocatedData LocateFileData(const PartInfo& part, uint32_t nodeId) {
  const FileNode* node = GetNode(part, nodeId);
  if (!node) return Failure("the file is no longer in its catalogue");
  if (node->IsFolder()) return Failure("a folder holds no data of its own");
  if (node->flags & FileNode::kResident) {
    if (part.fsKind != FsKind::Ntfs) return Failure("resident data outside an NTFS catalogue");
    return LocateNtfsData(*node, part);
  }
  // A rebuilt transport stream keeps the offset of its first packet in
  // filesBelow; every other producer of extents leaves it 0.
  if (node->flags & FileNode::kExplicitExtents) return ExtentLayout(ExplicitExtents(part, *node), node->filesBelow, node->size);
  switch (part.fsKind) {
    case FsKind::Exfat:
    case FsKind::Fat16:
    case FsKind::Fat32: return LocateFatData(*node, part);
    case FsKind::Ntfs: return LocateNtfsData(*node, part);
    case FsKind::FoundFiles:
    case FsKind::FatFragments:
    case FsKind::ExfatFragments: return ContiguousLayout(node->locationSector, node->size);
    default: return Failure("catalogue kind " + std::to_string(static_cast<int>(part.fsKind)) + " holds no file data");
  }
}

NodeData LocateNodeData(const ResultSet& results, NodeRef ref) {
  const std::optional<NodeRef> target = results.CatalogueRefOf(ref);
  const CatalogueHandle handle = target ? results.Hold(target->catalogue) : CatalogueHandle{};
  if (!handle) return {{}, Failure("the file is no longer in the results")};
  const CatalogueReader reader = handle.Read();
  return {reader.part().openPath, LocateFileData(reader.part(), target->nodeId)};
}

// One read of one layout.
class FileDataReader::Pass {
 public:
  Pass(FileDataReader& reader, const FileDataLayout& layout, DataSink& sink, const ReadOptions& options)
      : reader_(reader), layout_(layout), sink_(sink), options_(options),
        want_(std::min(layout.size, options.limit)) {}

  ReadOutcome Run() {
    if (layout_.resident) {
      CopyResidentData();
    } else {
      for (const DataPiece& piece : layout_.pieces) {
        if (outcome_.delivered >= want_) break;
        if (piece.fileOffset != outcome_.delivered) {
          Stop(ReadEnd::Damaged, "the file's pieces do not follow one another");
          break;
        }
        if (!ReadPiece(piece)) break;
      }
      if (outcome_.end == ReadEnd::Done && outcome_.delivered < want_) MissingTail();
    }
    return outcome_;
  }

 private:
  bool ReadPiece(const DataPiece& piece) {
    const uint64_t bytes = std::min(piece.length, want_ - outcome_.delivered);
    // Bytes at or past the valid length read as zeros whatever is stored.
    const uint64_t valid = layout_.validLength > piece.fileOffset ? layout_.validLength - piece.fileOffset : 0;
    switch (piece.kind) {
      case DataPiece::Kind::Zeros: return Zeros(bytes);
      case DataPiece::Kind::Stored: {
        const uint64_t stored = std::min(bytes, valid);
        gapsInFile_ = true;
        return ForEachChunk(piece.deviceOffset, stored, [&](std::span<const uint8_t> chunk) { return Deliver(chunk); }) &&
               Zeros(bytes - stored);
      }
      case DataPiece::Kind::Compressed: return valid == 0 ? Zeros(bytes) : Compressed(piece, bytes, valid);
    }
    return Stop(ReadEnd::Damaged, "a piece of unknown kind");
  }

  bool Compressed(const DataPiece& piece, uint64_t bytes, uint64_t valid) {
    if (!layout_.decodeUnit) return Stop(ReadEnd::Damaged, "compressed data cannot be decoded by this build");
    if (piece.unitBytes == 0 || piece.unitBytes > kMaxUnitBytes || bytes > piece.unitBytes)
      return Stop(ReadEnd::Damaged, "a compressed unit of impossible size");
    uint64_t storedBytes = 0;
    for (const DeviceBytes& range : piece.stored) {
      if (range.length > piece.unitBytes - storedBytes)
        return Stop(ReadEnd::Damaged, "a compressed unit stored in more bytes than it holds");
      storedBytes += range.length;
    }
    staging_.clear();
    // A unit with unreadable sectors is a gap as a whole: its decoded bytes
    // do not map onto its stored ones.
    gapsInFile_ = false;
    const uint64_t zeroedBefore = outcome_.zeroedSectors;
    for (const DeviceBytes& range : piece.stored) {
      auto append = [&](std::span<const uint8_t> chunk) {
        staging_.insert(staging_.end(), chunk.begin(), chunk.end());
        return true;
      };
      if (!ForEachChunk(range.offset, range.length, append)) return false;
    }
    unit_.assign(static_cast<size_t>(piece.unitBytes), 0);
    if (!layout_.decodeUnit(staging_, unit_)) {
      if (!options_.readAll)
        return Stop(ReadEnd::Damaged, "the compressed unit at byte " + std::to_string(piece.fileOffset) + " is damaged");
      std::fill(unit_.begin(), unit_.end(), 0);
      outcome_.zeroedSectors += (piece.unitBytes + kSectorSize - 1) / kSectorSize;
    }
    if (outcome_.zeroedSectors != zeroedBefore) AddGap(piece.fileOffset, bytes);
    const size_t kept = static_cast<size_t>(std::min(bytes, valid));
    return Deliver({unit_.data(), kept}) && Zeros(bytes - kept);
  }

  // Reads [offset, offset + length) of the device in transfers of at most
  // 8192 sectors and hands each transfer's bytes to `take`.
  template <typename Take>
  bool ForEachChunk(uint64_t offset, uint64_t length, Take take) {
    while (length > 0) {
      if (options_.stop && options_.stop()) return Stop(ReadEnd::Stopped, "stopped");
      const uint64_t lba = offset / kSectorSize;
      const size_t head = static_cast<size_t>(offset % kSectorSize);
      const uint32_t sectors =
          static_cast<uint32_t>(std::min<uint64_t>(kTransferSectors, (head + length + kSectorSize - 1) / kSectorSize));
      transferStart_ = lba * kSectorSize;
      transferFrom_ = offset;
      transferTo_ = offset + length;
      if (!Transfer(lba, sectors)) {
        // What lies before the first unreadable sector is the file's too.
        const uint64_t good = uint64_t{goodSectors_} * kSectorSize;
        if (good > head) take(std::span<const uint8_t>(reader_.buffer_.data() + head,
                                                       static_cast<size_t>(std::min<uint64_t>(good - head, length))));
        return false;
      }
      const size_t taken = static_cast<size_t>(std::min<uint64_t>(size_t{sectors} * kSectorSize - head, length));
      if (!take(std::span<const uint8_t>(reader_.buffer_.data() + head, taken))) return false;
      offset += taken;
      length -= taken;
    }
    return true;
  }

  // Reads `sectors` from `lba` into the transfer buffer. Sectors past the
  // end of the device count as unreadable. With readAll a failure is read
  // again in parts, then sector by sector, and only the sectors that still
  // fail stay zeros.
  bool Transfer(uint64_t lba, uint32_t sectors) {
    const DeviceHandle& device = reader_.device_;
    const uint32_t inside =
        lba > device.lastSector ? 0 : static_cast<uint32_t>(std::min<uint64_t>(sectors, device.lastSector - lba + 1));
    const bool read = inside > 0 && ReadSectors(device, reader_.buffer_, lba, inside);
    // The buffer may have been renewed by a read that overran: take its
    // address only now.
    uint8_t* base = reader_.buffer_.data();
    std::memset(base + size_t{inside} * kSectorSize, 0, size_t{sectors - inside} * kSectorSize);
    goodSectors_ = read ? inside : 0;
    if (read && inside == sectors) return true;
    ++outcome_.failedReads;
    if (!options_.readAll) {
      if (options_.keepBeforeError && !read) goodSectors_ = ReadableLead(lba, inside);
      return Stop(ReadEnd::ReadFailed, SectorText(lba, sectors) +
                                           (inside < sectors ? " reach past the end of the device" : " could not be read"));
    }
    outcome_.zeroedSectors += sectors - inside;
    TransferGap(inside, sectors - inside);
    if (read) return true;
    for (uint32_t part = 0; part < inside; part += kRereadSectors) {
      const uint32_t count = std::min(kRereadSectors, inside - part);
      uint8_t* partBase = base + size_t{part} * kSectorSize;
      if (ReadSectors(device, partBase, lba + part, count)) continue;
      for (uint32_t i = 0; i < count; ++i) {
        if (options_.stop && options_.stop()) return Stop(ReadEnd::Stopped, "stopped");
        if (!ReadSectors(device, partBase + size_t{i} * kSectorSize, lba + part + i, 1)) {
          ++outcome_.zeroedSectors;
          TransferGap(part + i, 1);
        }
      }
    }
    return true;
  }

  // How many of the `sectors` from `lba` read before the first that does
  // not, read into the transfer buffer in parts, then one by one.
  uint32_t ReadableLead(uint64_t lba, uint32_t sectors) {
    const DeviceHandle& device = reader_.device_;
    uint8_t* base = reader_.buffer_.data();
    for (uint32_t part = 0; part < sectors; part += kRereadSectors) {
      const uint32_t count = std::min(kRereadSectors, sectors - part);
      if (ReadSectors(device, base + size_t{part} * kSectorSize, lba + part, count)) continue;
      for (uint32_t i = 0; i < count; ++i)
        if (!ReadSectors(device, base + size_t{part + i} * kSectorSize, lba + part + i, 1)) return part + i;
    }
    return sectors;
  }

  // Sectors [first, first + count) of the transfer were zeroed: the part of
  // them this read serves is a gap of the file.
  void TransferGap(uint64_t first, uint64_t count) {
    if (!gapsInFile_) return;
    const uint64_t begin = std::max(transferStart_ + first * kSectorSize, transferFrom_);
    const uint64_t end = std::min(transferStart_ + (first + count) * kSectorSize, transferTo_);
    // A stored piece's bytes are delivered as each transfer is read: the
    // transfer's first byte served is the next one of the file.
    if (begin < end) AddGap(outcome_.delivered + (begin - transferFrom_), end - begin);
  }

  void AddGap(uint64_t offset, uint64_t length) {
    std::vector<FileBytes>& gaps = outcome_.gaps;
    if (!gaps.empty() && (gaps.back().offset + gaps.back().length == offset || gaps.size() >= ReadOutcome::kMostGaps)) {
      gaps.back().length = offset + length - gaps.back().offset;
      return;
    }
    gaps.push_back({offset, length});
  }

  void CopyResidentData() {
    const ResidentData& resident = *layout_.resident;
    if (!resident.read) {
      Stop(ReadEnd::Damaged, "resident data cannot be read by this build");
      return;
    }
    // Resident data lives inside its record, so it is never larger.
    if (layout_.size > resident.recordBytes) {
      Stop(ReadEnd::Damaged, "resident data larger than its record");
      return;
    }
    std::vector<uint8_t> content(static_cast<size_t>(layout_.size), 0);
    std::string error;
    if (!resident.read(reader_.device_, content, &error)) {
      Stop(ReadEnd::Damaged, error.empty() ? "the file record no longer holds this file's data" : error);
      return;
    }
    Deliver({content.data(), static_cast<size_t>(want_)});
  }

  // The pieces end before the bytes wanted: the rest of the file was not
  // found. Zeros stand in for it only when every readable byte is wanted,
  // and never for more than the device could hold: a size from damaged
  // metadata must not fill the target with zeros.
  void MissingTail() {
    const uint64_t missing = want_ - outcome_.delivered;
    const uint64_t lastSector = reader_.device_.lastSector;
    const uint64_t deviceBytes = lastSector >= kSectorLimit ? kByteLimit : (lastSector + 1) * kSectorSize;
    if (!options_.readAll || missing > deviceBytes) {
      Stop(ReadEnd::ReadFailed, "the data found ends at byte " + std::to_string(outcome_.delivered) + " of " +
                                    std::to_string(layout_.size));
      return;
    }
    outcome_.missingBytes += missing;
    AddGap(outcome_.delivered, missing);
    Zeros(missing);
  }

  bool Zeros(uint64_t bytes) {
    const std::vector<uint8_t>& zeros = ZeroBlock();
    while (bytes > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(bytes, zeros.size()));
      if (!Deliver({zeros.data(), n})) return false;
      bytes -= n;
    }
    return true;
  }

  bool Deliver(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (!sink_.Take(bytes)) return Stop(ReadEnd::SinkFailed, "the bytes could not be written");
    outcome_.delivered += bytes.size();
    return true;
  }

  bool Stop(ReadEnd end, std::string detail) {
    if (outcome_.end == ReadEnd::Done) {
      outcome_.end = end;
      outcome_.detail = std::move(detail);
    }
    return false;
  }

  FileDataReader& reader_;
  const FileDataLayout& layout_;
  DataSink& sink_;
  const ReadOptions& options_;
  const uint64_t want_;
  ReadOutcome outcome_;
  // False while a compressed unit's stored bytes are read: their gaps are
  // not the file's.
  bool gapsInFile_ = true;
  // The transfer under way: its first device byte and the device bytes it
  // serves.
  uint64_t transferStart_ = 0;
  uint64_t transferFrom_ = 0;
  uint64_t transferTo_ = 0;
  uint32_t goodSectors_ = 0;  // of the last transfer, read before its first failure
  std::vector<uint8_t> staging_;
  std::vector<uint8_t> unit_;
};

FileDataReader::FileDataReader(DeviceHandle device) : device_(std::move(device)), buffer_(kTransferBytes) {}

ReadOutcome FileDataReader::Read(const FileDataLayout& layout, DataSink& sink, const ReadOptions& options) {
  return Pass(*this, layout, sink, options).Run();
}

std::optional<DeviceHandle> OpenDataDevice(const DeviceOpener& opener, const std::string& openPath, std::string* error) {
  return opener ? opener(openPath, error) : OpenByPath(openPath, error);
}

bool ReadFileData(FileDataReader& reader, const FileDataLayout& layout, std::span<uint8_t> out) {
  if (layout.size > out.size()) return false;
  struct Into final : DataSink {
    std::span<uint8_t> out;
    size_t filled = 0;
    bool Take(std::span<const uint8_t> bytes) override {
      if (bytes.size() > out.size() - filled) return false;
      std::memcpy(out.data() + filled, bytes.data(), bytes.size());
      filled += bytes.size();
      return true;
    }
  } into;
  into.out = out;
  const ReadOutcome outcome = reader.Read(layout, into, ReadOptions{});
  return outcome.ok() && outcome.delivered == layout.size;
}

}  // namespace vorsa
