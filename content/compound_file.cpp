#include "content/compound_file.h"

#include <algorithm>
#include <span>
#include <string>

namespace vorsa {
namespace {

// The header's fields (little-endian; offsets from the start of the file).
namespace header {
constexpr size_t kSignature = 0;  // D0 CF 11 E0 A1 B1 1A E1
constexpr size_t kByteOrder = 28;        // FE FF
constexpr size_t kSectorShift = 30;      // 9 (version 3) or 12 (version 4)
constexpr size_t kMiniSectorShift = 32;  // 6
constexpr size_t kFatSectorCount = 44;
constexpr size_t kFirstDirectorySector = 48;
constexpr size_t kFirstMiniFatSector = 60;
constexpr size_t kMiniFatSectorCount = 64;
constexpr size_t kFirstDifatSector = 68;
constexpr size_t kDifatSectorCount = 72;
constexpr size_t kDifat = 76;  // the first 109 FAT sector indexes
constexpr size_t kDifatEntries = 109;
}  // namespace header

// A directory entry's fields (offsets within its 128 bytes).
namespace entry {
constexpr size_t kNameLength = 64;  // bytes, terminator included; the name (UTF-16LE) is at 0
constexpr size_t kObjectType = 66;  // 0 unused, 1 storage, 2 stream, 5 root
constexpr size_t kLeftSibling = 68;
constexpr size_t kRightSibling = 72;
constexpr size_t kChild = 76;
constexpr size_t kStartSector = 116;
constexpr size_t kStreamSize = 120;  // 64 bits; version 3 files use only the low 32
}  // namespace entry

constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint32_t kFreeSector = 0xFFFFFFFF;
constexpr uint8_t kStreamObject = 2;
constexpr size_t kMaxFatSectorList = 1023999;
constexpr uint32_t kMiniSectorShift = 6;

// Chain links read as signed 32-bit: a negative value ends a chain (-1 free,
// -2 end of chain, -3 FAT sector, -4 DIFAT sector); nothing below -4 exists.
bool IsChainEnd(uint32_t link) { return static_cast<int32_t>(link) < 0; }
bool IsKnownMarker(uint32_t link) { return static_cast<int32_t>(link) >= -4; }

uint64_t SectorOffset(uint32_t sector, uint32_t shift) { return (uint64_t{sector} + 1) << shift; }

// The type a root-storage stream name marks, in the order the names are
// looked for within one entry.
struct StreamType {
  std::string_view name;
  TypeId typeId;
};
constexpr StreamType kStreamTypes[] = {
    {"WordDocument", 36}, {"Workbook", 87}, {"Book", 87},      {"Props", 91},
    {"VisioDocument", 96}, {"PowerPoint Document", 90}, {"Pictures", 90},
};

// The header checks that do not depend on the rest of the file.
SpanVerdict CheckHeader(ByteView span, uint32_t* shift) {
  const std::span<const uint8_t> magic(kSignature);
  if (span.empty()) return SpanVerdict::NotValid("header: empty span");
  if (span.size() < kCompoundHeaderSize) {
    // A span cut inside the header still shows whether it starts like one.
    const size_t present = std::min(span.size(), magic.size());
    return span.Matches(0, magic.first(present)) ? SpanVerdict::NeedMore("header: cut short")
                                                 : SpanVerdict::NotValid("header: no signature");
  }
  if (!span.Matches(header::kSignature, magic)) return SpanVerdict::NotValid("header: no signature");
  if (span.U16(header::kByteOrder) != 0xFFFE) return SpanVerdict::NotValid("header: byte order mark");
  *shift = span.U16(header::kSectorShift);
  if (*shift != 9 && *shift != 12) return SpanVerdict::NotValid("header: sector size neither 512 nor 4096");
  if (span.U16(header::kMiniSectorShift) != kMiniSectorShift) return SpanVerdict::NotValid("header: mini sector size");
  return SpanVerdict::Read();
}

// The FAT's sectors: the header's list, then the DIFAT chain.
SpanVerdict CollectFatSectors(ByteView span, uint32_t shift, std::vector<uint32_t>* list) {
  for (size_t i = 0; i < header::kDifatEntries; ++i) {
    const uint32_t sector = span.U32(header::kDifat + 4 * i);
    if (IsChainEnd(sector)) break;
    list->push_back(sector);
  }
  const uint32_t sectorSize = 1u << shift;
  const size_t perSector = sectorSize / 4 - 1;  // the last entry links to the next DIFAT sector
  std::vector<bool> visited(kCompoundMaxSectorOffset >> shift);
  uint32_t sector = span.U32(header::kFirstDifatSector);
  for (uint32_t k = span.U32(header::kDifatSectorCount); k > 0; --k) {
    const uint64_t offset = SectorOffset(sector, shift);
    if (IsChainEnd(sector) || offset > kCompoundMaxSectorOffset)
      return SpanVerdict::NotValid("DIFAT: sector index out of range");
    if (visited[sector]) return SpanVerdict::NotValid("DIFAT: chain loops");
    visited[sector] = true;
    if (!span.Has(offset, sectorSize)) return SpanVerdict::NeedMore("DIFAT: sector beyond the span");
    for (size_t i = 0; i < perSector; ++i) {
      const uint32_t fatSector = span.U32(offset + 4 * i);
      if (fatSector != kFreeSector) list->push_back(fatSector);
    }
    if (list->size() > kMaxFatSectorList) return SpanVerdict::NotValid("DIFAT: too many FAT sectors");
    sector = span.U32(offset + 4 * perSector);
  }
  if (list->size() != span.U32(header::kFatSectorCount))
    return SpanVerdict::NotValid("DIFAT: FAT sector count differs from the header's");
  std::vector<uint32_t> sorted = *list;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
    return SpanVerdict::NotValid("DIFAT: FAT sector listed twice");
  return SpanVerdict::Read();
}

// Copies the sectors `sectors` of the span, in order. A sector past the
// working limit is not valid; one past the span needs more data, unless
// another is not valid.
SpanVerdict CopySectors(ByteView span, uint32_t shift, std::span<const uint32_t> sectors, std::vector<uint8_t>* out) {
  const uint32_t sectorSize = 1u << shift;
  bool beyond = false;
  for (const uint32_t sector : sectors) {
    const uint64_t offset = SectorOffset(sector, shift);
    if (offset > kCompoundMaxSectorOffset) return SpanVerdict::NotValid("sector beyond 128 MiB");
    beyond = beyond || !span.Has(offset, sectorSize);
  }
  if (beyond) return SpanVerdict::NeedMore("sector beyond the span");
  out->reserve(sectors.size() * sectorSize);
  for (const uint32_t sector : sectors) {
    const auto bytes = span.Bytes(SectorOffset(sector, shift), sectorSize);
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  return SpanVerdict::Read();
}

SpanVerdict LoadFat(ByteView span, uint32_t shift, std::vector<uint32_t>* fat) {
  std::vector<uint32_t> sectors;
  if (const SpanVerdict listed = CollectFatSectors(span, shift, &sectors); !listed.ok()) return listed;
  const size_t perSector = (1u << shift) / 4;
  if (sectors.size() > kCompoundMaxFatEntries / perSector) return SpanVerdict::NotValid("FAT: too many entries");
  std::vector<uint8_t> bytes;
  if (const SpanVerdict copied = CopySectors(span, shift, sectors, &bytes); !copied.ok()) return copied;
  const ByteView table(bytes.data(), bytes.size());
  fat->resize(bytes.size() / 4);
  for (size_t i = 0; i < fat->size(); ++i) {
    const uint32_t link = table.U32(4 * i);
    if (IsChainEnd(link) ? !IsKnownMarker(link) : link > fat->size() + 1)
      return SpanVerdict::NotValid("FAT: entry out of range");
    (*fat)[i] = link;
  }
  return SpanVerdict::Read();
}

// The sectors of the chain from `start` in `table`, at most `maxSectors`:
// every link in range, no sector twice.
SpanVerdict FollowChain(const std::vector<uint32_t>& table, uint32_t start, size_t maxSectors,
                        std::vector<uint32_t>* chain) {
  if (start >= table.size()) return SpanVerdict::NotValid("chain: start sector out of range");
  std::vector<bool> visited(table.size());
  for (uint32_t sector = start; chain->size() < maxSectors;) {
    if (visited[sector]) return SpanVerdict::NotValid("chain: loops");
    visited[sector] = true;
    chain->push_back(sector);
    const uint32_t next = table[sector];
    if (IsChainEnd(next)) break;
    if (next >= table.size()) return SpanVerdict::NotValid("chain: link out of range");
    sector = next;
  }
  return SpanVerdict::Read();
}

// At most `maxSectors` regular sectors of the chain from `start`.
SpanVerdict ReadChain(const CompoundFile& file, uint32_t start, size_t maxSectors, std::vector<uint8_t>* out) {
  std::vector<uint32_t> chain;
  if (const SpanVerdict followed = FollowChain(file.fat, start, maxSectors, &chain); !followed.ok()) return followed;
  return CopySectors(file.span, file.sectorShift, chain, out);
}

SpanVerdict ReadMiniChain(const CompoundFile& file, uint32_t start, size_t maxSectors, std::vector<uint8_t>* out) {
  std::vector<uint32_t> chain;
  if (const SpanVerdict followed = FollowChain(file.miniFat, start, maxSectors, &chain); !followed.ok())
    return followed;
  const ByteView miniStream(file.miniStream.data(), file.miniStream.size());
  for (const uint32_t sector : chain) {
    const auto bytes = miniStream.Bytes(size_t{sector} << kMiniSectorShift, kCompoundMiniSectorSize);
    if (bytes.empty()) return SpanVerdict::NotValid("mini sector beyond the mini stream");
    out->insert(out->end(), bytes.begin(), bytes.end());
  }
  return SpanVerdict::Read();
}

ByteView Entry(const CompoundFile& file, size_t index) {
  return ByteView(file.directory.data(), file.directory.size())
      .Sub(index * kCompoundDirEntrySize, kCompoundDirEntrySize);
}

uint64_t StreamSize(const CompoundFile& file, ByteView dirEntry) {
  return file.sectorShift == 9 ? dirEntry.U32(entry::kStreamSize) : dirEntry.U64(entry::kStreamSize);
}

// The entry's name when it is a valid one: a length of 1 to 64 bytes that
// matches the terminated name (the 32nd unit counts as the terminator), and
// printable ASCII only. Names such as "\x05SummaryInformation" are not valid.
bool ValidEntryName(ByteView dirEntry, std::string* name) {
  const uint16_t length = dirEntry.U16(entry::kNameLength);
  if (length < 1 || length > 64) return false;
  size_t units = 0;
  while (units < 31 && dirEntry.U16(2 * units) != 0) ++units;
  if (length != (units + 1) * 2) return false;
  name->clear();
  for (size_t i = 0; i < units; ++i) {
    const uint16_t unit = dirEntry.U16(2 * i);
    if (unit < 0x20 || unit > 0x7E) return false;
    *name += static_cast<char>(unit);
  }
  return true;
}

// The root storage's own entries, in directory order. They are found through
// the root's tree of siblings, so that the streams of an embedded object (a
// chart's "Workbook" inside a Word document) are not taken for the file's.
std::vector<uint32_t> RootChildren(const CompoundFile& file) {
  const size_t count = file.entryCount();
  std::vector<bool> seen(count);
  if (count > 0) seen[0] = true;
  std::vector<uint32_t> pending{Entry(file, 0).U32(entry::kChild)};
  std::vector<uint32_t> children;
  while (!pending.empty()) {
    const uint32_t id = pending.back();
    pending.pop_back();
    if (id >= count || seen[id]) continue;  // no sibling, a damaged link or a loop
    seen[id] = true;
    children.push_back(id);
    const ByteView dirEntry = Entry(file, id);
    pending.push_back(dirEntry.U32(entry::kLeftSibling));
    pending.push_back(dirEntry.U32(entry::kRightSibling));
  }
  std::sort(children.begin(), children.end());
  return children;
}

SpanVerdict LoadDirectory(CompoundFile* file) {
  const uint32_t start = file->span.U32(header::kFirstDirectorySector);
  if (const SpanVerdict read = ReadChain(*file, start, kCompoundMaxBuffer >> file->sectorShift, &file->directory);
      !read.ok())
    return read;
  std::string rootName;
  if (!ValidEntryName(Entry(*file, 0), &rootName) || rootName != "Root Entry")
    return SpanVerdict::NotValid("directory: first entry is not the root");
  return SpanVerdict::Read();
}

SpanVerdict LoadMiniFat(CompoundFile* file) {
  const uint32_t count = file->span.U32(header::kMiniFatSectorCount);
  if (count == 0) return SpanVerdict::Read();
  std::vector<uint8_t> bytes;
  const size_t limit = std::min<size_t>(count, kCompoundMaxBuffer >> file->sectorShift);
  if (const SpanVerdict read = ReadChain(*file, file->span.U32(header::kFirstMiniFatSector), limit, &bytes);
      !read.ok())
    return read;
  const ByteView table(bytes.data(), bytes.size());
  file->miniFat.resize(bytes.size() / 4);
  for (size_t i = 0; i < file->miniFat.size(); ++i) {
    file->miniFat[i] = table.U32(4 * i);
    if (!IsKnownMarker(file->miniFat[i]) && IsChainEnd(file->miniFat[i]))
      return SpanVerdict::NotValid("mini FAT: entry out of range");
  }
  return SpanVerdict::Read();
}

SpanVerdict LoadMiniStream(CompoundFile* file) {
  const ByteView root = Entry(*file, 0);
  const uint32_t start = root.U32(entry::kStartSector);
  const uint64_t size = StreamSize(*file, root);
  if (size == 0 || IsChainEnd(start)) return SpanVerdict::Read();
  if (size > kCompoundMaxBuffer) return SpanVerdict::NotValid("mini stream: too large");
  const size_t sectors = static_cast<size_t>((size + file->sectorSize() - 1) >> file->sectorShift);
  return ReadChain(*file, start, sectors, &file->miniStream);
}

// Header, FAT and directory: all that sizing and typing need.
SpanVerdict OpenStructure(ByteView span, CompoundFile* file) {
  *file = CompoundFile{};
  file->span = span;
  if (const SpanVerdict head = CheckHeader(span, &file->sectorShift); !head.ok()) return head;
  if (const SpanVerdict fat = LoadFat(span, file->sectorShift, &file->fat); !fat.ok()) return fat;
  return LoadDirectory(file);
}

}  // namespace

SpanVerdict ClassifyCompoundFile(ByteView span, uint64_t* size, TypeId* typeId) {
  *size = 0;
  *typeId = kNoTypeId;
  CompoundFile file;
  if (const SpanVerdict opened = OpenStructure(span, &file); !opened.ok()) return opened;
  size_t lastUsed = file.fat.size();
  while (lastUsed > 0 && file.fat[lastUsed - 1] == kFreeSector) --lastUsed;
  std::string name;
  for (const uint32_t id : RootChildren(file)) {
    if (!ValidEntryName(Entry(file, id), &name)) continue;
    for (const StreamType& type : kStreamTypes) {
      if (name != type.name) continue;
      // The header sector, then every sector up to the last one in use.
      *size = (uint64_t{lastUsed} + 1) << file.sectorShift;
      *typeId = type.typeId;
      return SpanVerdict::Read();
    }
  }
  return SpanVerdict::NotValid("directory: no document stream");
}

SpanVerdict OpenCompoundFile(ByteView span, CompoundFile* file) {
  if (const SpanVerdict opened = OpenStructure(span, file); !opened.ok()) return opened;
  if (const SpanVerdict miniFat = LoadMiniFat(file); !miniFat.ok()) return miniFat;
  return LoadMiniStream(file);
}

SpanVerdict ReadCompoundStream(const CompoundFile& file, std::string_view name, std::vector<uint8_t>* stream) {
  stream->clear();
  std::string entryName;
  for (const uint32_t id : RootChildren(file)) {
    const ByteView dirEntry = Entry(file, id);
    if (dirEntry.U8(entry::kObjectType) != kStreamObject || !ValidEntryName(dirEntry, &entryName) ||
        entryName != name)
      continue;
    const uint64_t size = StreamSize(file, dirEntry);
    if (size == 0) return SpanVerdict::Read();
    const uint32_t start = dirEntry.U32(entry::kStartSector);
    // A long stream is read as far as the working limit: the text a name or
    // a preview needs comes first.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, kCompoundMaxBuffer));
    const SpanVerdict read =
        size >= kCompoundMiniStreamCutoff
            ? ReadChain(file, start, (wanted + file.sectorSize() - 1) >> file.sectorShift, stream)
            : ReadMiniChain(file, start, (wanted + kCompoundMiniSectorSize - 1) / kCompoundMiniSectorSize, stream);
    // Sectors are whole; the stream ends at its size.
    if (read.ok() && stream->size() > wanted) stream->resize(wanted);
    return read;
  }
  return SpanVerdict::NotValid("directory: no such stream");
}

}  // namespace vorsa
