/*
 * Builds a compound file in memory from a tree of entries, so tests can make files with known
 * positions and then damage them. Flatten puts the entries in directory order. Streams below the
 * cutoff are packed into a mini stream with its own mini FAT. The directory, mini FAT, mini stream
 * and large streams are then laid out as contiguous runs of sectors, with a FAT large enough to
 * cover itself and placed first or last. Directory entries and the header are filled in once each
 * run's start is known, and the layout can be reported for tests that damage it.
 */
#include "tests/content/compound_writer.h"

#include <algorithm>

namespace vorsa::test {
namespace {

constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSector = 0xFFFFFFFD;
constexpr uint32_t kFree = 0xFFFFFFFF;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// Streams of at least this many bytes get regular sectors. The same value is stored in the header.
constexpr size_t kMiniCutoff = 4096;
constexpr size_t kEntrySize = 128;

// One directory entry under construction. Its start and size are known only after sectors are
// allocated.
struct FlatEntry {
  const CompoundEntry* source;  // null for the root
  uint32_t child = kNoStream;
  uint32_t right = kNoStream;
  uint32_t start = kEndOfChain;
  uint64_t size = 0;
};

// The entries in directory order, root first, each storage's children
// linked through their right links.
void Flatten(const std::vector<CompoundEntry>& children, size_t parent, std::vector<FlatEntry>& flat) {
  // `previous` is read only when i > 0, and by then it holds the last sibling's index.
  size_t previous = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const size_t index = flat.size();
    flat.push_back({&children[i]});
    if (i == 0) flat[parent].child = static_cast<uint32_t>(index);
    else flat[previous].right = static_cast<uint32_t>(index);
    previous = index;
    // Recursing right after pushing a storage puts its whole subtree before its next sibling, so
    // right links can skip forward over it.
    if (children[i].storage) Flatten(children[i].children, index, flat);
  }
}

// This rounds up: 100 bytes in 64-byte sectors takes 2.
size_t Sectors(size_t bytes, size_t sectorSize) { return (bytes + sectorSize - 1) / sectorSize; }

}  // namespace

// Only the low 16 bits of `value` are stored. Both bytes must lie inside `bytes`.
void PutU16(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  PutU16(bytes, at, value & 0xFFFF);
  PutU16(bytes, at + 2, value >> 16);
}

std::vector<uint8_t> WriteCompoundFile(const std::vector<CompoundEntry>& entries, CompoundOptions options,
                                       CompoundLayout* layout) {
  const size_t sectorSize = size_t{1} << options.sectorShift;
  std::vector<FlatEntry> flat{{nullptr}};
  Flatten(entries, 0, flat);

  // Small streams into the mini stream, 64-byte sectors with contiguous chains.
  std::vector<uint8_t> miniStream;
  std::vector<uint32_t> miniFat;
  std::vector<const std::vector<uint8_t>*> bigStreams;
  std::vector<FlatEntry*> bigOwners;
  for (FlatEntry& entry : flat) {
    if (!entry.source || entry.source->storage) continue;
    const std::vector<uint8_t>& data = entry.source->data;
    entry.size = data.size();
    // An empty stream keeps size 0 and an end-of-chain start, and takes no sectors.
    if (data.empty()) continue;
    if (data.size() >= kMiniCutoff) {
      bigStreams.push_back(&data);
      bigOwners.push_back(&entry);
      continue;
    }
    const uint32_t first = static_cast<uint32_t>(miniFat.size());
    const size_t count = Sectors(data.size(), 64);
    // Mini chains are contiguous. A 100-byte stream first in the mini stream gets mini sectors 0
    // and 1, with entries 1 and end-of-chain.
    for (size_t k = 0; k < count; ++k) miniFat.push_back(k + 1 == count ? kEndOfChain : first + static_cast<uint32_t>(k) + 1);
    entry.start = first;
    miniStream.insert(miniStream.end(), data.begin(), data.end());
    // Padding to whole 64-byte sectors makes the next small stream start on a sector boundary.
    miniStream.resize(miniFat.size() * 64);
  }
  std::vector<uint8_t> miniFatBytes(miniFat.size() * 4);
  for (size_t i = 0; i < miniFat.size(); ++i) PutU32(miniFatBytes, 4 * i, miniFat[i]);

  // The regular allocations, in file order after (or before) the FAT.
  std::vector<const std::vector<uint8_t>*> runs;
  std::vector<uint8_t> directory(flat.size() * kEntrySize);
  runs.push_back(&directory);
  if (!miniFat.empty()) runs.push_back(&miniFatBytes);
  if (!miniStream.empty()) runs.push_back(&miniStream);
  runs.insert(runs.end(), bigStreams.begin(), bigStreams.end());
  size_t dataSectors = 0;
  for (const auto* run : runs) dataSectors += Sectors(run->size(), sectorSize);
  const size_t perFatSector = sectorSize / 4;
  size_t fatSectors = 1;
  while (fatSectors * perFatSector < fatSectors + dataSectors) ++fatSectors;

  // With fatAtEnd the data starts at sector 0 and the FAT follows it. Otherwise the FAT takes
  // sectors 0 to n − 1.
  const uint32_t firstData = options.fatAtEnd ? 0 : static_cast<uint32_t>(fatSectors);
  const uint32_t firstFat = options.fatAtEnd ? static_cast<uint32_t>(dataSectors) : 0;
  std::vector<uint32_t> fat(fatSectors * perFatSector, kFree);
  std::vector<uint32_t> starts;
  uint32_t next = firstData;
  for (const auto* run : runs) {
    const size_t count = Sectors(run->size(), sectorSize);
    // An empty run gets an end-of-chain start. The directory never does, since the root entry is
    // always present.
    starts.push_back(count == 0 ? kEndOfChain : next);
    for (size_t k = 0; k < count; ++k, ++next) fat[next] = k + 1 == count ? kEndOfChain : next + 1;
  }
  for (size_t k = 0; k < fatSectors; ++k) fat[firstFat + k] = kFatSector;

  // Directory entries now that the starts are known.
  size_t run = 1;
  const uint32_t miniFatStart = miniFat.empty() ? kEndOfChain : starts[run++];
  flat[0].start = miniStream.empty() ? kEndOfChain : starts[run++];
  flat[0].size = miniStream.size();
  for (FlatEntry* owner : bigOwners) owner->start = starts[run++];
  for (size_t i = 0; i < flat.size(); ++i) {
    const size_t at = i * kEntrySize;
    const std::string name = flat[i].source ? flat[i].source->name : "Root Entry";
    // Each name byte becomes one 16-bit unit. The zero terminator comes from the zeroed buffer and
    // is counted in the length stored at offset 64.
    for (size_t k = 0; k < name.size(); ++k) PutU16(directory, at + 2 * k, static_cast<uint8_t>(name[k]));
    PutU16(directory, at + 64, static_cast<uint32_t>((name.size() + 1) * 2));
    // The root gets 5, storages get 1 and streams get 2.
    directory[at + 66] = !flat[i].source ? 5 : flat[i].source->storage ? 1 : 2;
    // The left link is always empty, because siblings form a list through their right links only.
    PutU32(directory, at + 68, kNoStream);
    PutU32(directory, at + 72, flat[i].right);
    PutU32(directory, at + 76, flat[i].child);
    PutU32(directory, at + 116, flat[i].start);
    // Only the low 32 bits of the size are stored.
    PutU32(directory, at + 120, static_cast<uint32_t>(flat[i].size));
  }

  const size_t totalSectors = fatSectors + dataSectors;
  // The header takes one extra sector-sized block, so sector k starts at byte (k + 1) ×
  // sectorSize.
  std::vector<uint8_t> file((totalSectors + 1) * sectorSize);
  static constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::copy(std::begin(kSignature), std::end(kSignature), file.begin());
  PutU16(file, 24, 0x3E);
  PutU16(file, 26, options.sectorShift == 12 ? 4 : 3);
  PutU16(file, 28, 0xFFFE);
  PutU16(file, 30, options.sectorShift);
  PutU16(file, 32, 6);
  PutU32(file, 44, static_cast<uint32_t>(fatSectors));
  PutU32(file, 48, starts[0]);
  PutU32(file, 56, kMiniCutoff);
  PutU32(file, 60, miniFatStart);
  PutU32(file, 64, static_cast<uint32_t>(Sectors(miniFatBytes.size(), sectorSize)));
  PutU32(file, 68, kEndOfChain);
  // The header has 109 DIFAT slots and no DIFAT sectors are written (offset 68 is end-of-chain).
  // The file therefore lists every FAT sector only while there are at most 109.
  for (size_t k = 0; k < 109; ++k) PutU32(file, 76 + 4 * k, k < fatSectors ? firstFat + static_cast<uint32_t>(k) : kFree);
  // FAT entry i goes in FAT sector firstFat + i / perFatSector, at byte 4 × (i mod perFatSector)
  // within it.
  for (size_t i = 0; i < fat.size(); ++i) PutU32(file, (firstFat + i / perFatSector + 1) * sectorSize + 4 * (i % perFatSector), fat[i]);
  for (size_t i = 0; i < runs.size(); ++i)
    if (!runs[i]->empty()) std::copy(runs[i]->begin(), runs[i]->end(), file.begin() + (starts[i] + 1) * sectorSize);

  // The sectors reported here use the FAT's numbering, and Offset adds the header block when
  // turning them into byte offsets.
  if (layout) {
    layout->sectorSize = static_cast<uint32_t>(sectorSize);
    layout->fatSectors.clear();
    for (size_t k = 0; k < fatSectors; ++k) layout->fatSectors.push_back(firstFat + static_cast<uint32_t>(k));
    layout->directorySector = starts[0];
    layout->sectorCount = static_cast<uint32_t>(totalSectors);
  }
  return file;
}

}  // namespace vorsa::test
