// Directory entries no tool writes on purpose: orphan and mismatched
// long-name parts, entries without attributes, lead bytes, damaged names.
#include "layout/fat_directory.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/byte_view.h"

namespace vorsa {
namespace {

using Entry = std::vector<uint8_t>;

// Builds one 32-byte short entry. `name11` fills the name bytes from offset 0 (11 are meant, and
// no more than 32 fit). Then come attributes at 11, case bits at 12, a creation date at 16, the
// cluster's high word at 20, its low word at 26 and the size at 28. Every other field, the
// modification date among them, stays zero.
Entry Short(std::string_view name11, uint8_t attributes = 0x20, uint8_t caseBits = 0, uint32_t cluster = 9,
            uint32_t size = 100) {
  Entry e(32, 0);
  std::copy(name11.begin(), name11.end(), e.begin());
  e[11] = attributes;
  e[12] = caseBits;
  ByteStore store(e);
  store.Le16(16, 0x5A21);  // 2025-01-01
  store.Le16(20, static_cast<uint16_t>(cluster >> 16));
  store.Le16(26, static_cast<uint16_t>(cluster));
  store.Le32(28, size);
  return e;
}

// The long-name parts of `name` for `shortEntry`, in disk order (last part first).
std::vector<Entry> LongParts(std::u16string_view name, const Entry& shortEntry, uint8_t first = 0) {
  // The name ends with a 0 unit and is padded with 0xFFFF to a multiple of 13, the units one part
  // holds. For example, 22 characters plus the 0 make 23 units, padded to 26: two parts.
  std::u16string units(name);
  units.push_back(0);
  while (units.size() % 13 != 0) units.push_back(0xFFFF);
  const size_t count = units.size() / 13;
  // The checksum is taken from the entry as passed. Parts built from an intact entry therefore
  // still carry its checksum when the short entry that follows them is a Deleted() copy.
  const uint8_t checksum = ShortNameChecksum(std::span(shortEntry).first(11));
  std::vector<Entry> parts;
  // k counts down, so part `count` is written first and only it gets the 0x40 flag. A nonzero
  // `first` replaces the order byte of every part; 0xE5 marks them all deleted. The loop ends at k
  // = 1, before the unsigned decrement could wrap.
  for (size_t k = count; k >= 1; --k) {
    Entry e(32, 0);
    e[0] = first != 0 ? first : static_cast<uint8_t>(k | (k == count ? 0x40 : 0));
    e[11] = 0x0F;
    e[13] = checksum;
    ByteStore store(e);
    // The byte offsets of the 13 UTF-16 units in a long-name entry. Part k holds units (k-1)*13
    // through k*13-1.
    const size_t offsets[] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (size_t i = 0; i < 13; ++i) store.Le16(offsets[i], units[(k - 1) * 13 + i]);
    parts.push_back(e);
  }
  return parts;
}

// Takes its entry by value, so the caller's entry stays intact.
Entry Deleted(Entry e) {
  e[0] = 0xE5;
  return e;
}

struct Decoded {
  std::vector<FatDirEntry> entries;
  std::vector<std::string> labels;
  size_t skipped = 0;
};

// Concatenates the groups and feeds the decoder 32 bytes at a time, stopping at End. Only Entry
// and Label results are kept, and their name is copied out at once because `entry` is reused on
// every feed. `skipped` is what the diagnostics counted over the whole run.
Decoded Decode(const std::vector<std::vector<Entry>>& groups, bool fat32 = true) {
  std::vector<uint8_t> bytes;
  for (const auto& group : groups)
    for (const Entry& e : group) bytes.insert(bytes.end(), e.begin(), e.end());
  ParseDiagnostics diagnostics;
  FatEntryDecoder decoder(fat32, &diagnostics);
  Decoded out;
  const ByteView view(bytes.data(), bytes.size());
  FatDirEntry entry;
  for (size_t offset = 0; offset < bytes.size(); offset += 32) {
    const FatEntryDecoder::Result result = decoder.Feed(view.Sub(offset, 32), entry);
    if (result == FatEntryDecoder::Result::End) break;
    if (result == FatEntryDecoder::Result::Entry) out.entries.push_back(entry);
    if (result == FatEntryDecoder::Result::Label) out.labels.push_back(entry.name);
  }
  out.skipped = diagnostics.skippedCount();
  return out;
}

std::vector<std::string> Names(const Decoded& decoded) {
  std::vector<std::string> names;
  for (const FatDirEntry& e : decoded.entries) names.push_back(e.name);
  return names;
}

TEST(FatDirectoryTest, LongNamesNameTheirShortEntryOnlyWhenWholeAndMatching) {
  const Entry report = Short("REPORT~1TXT");
  const Entry other = Short("OTHER   TXT");
  // The name is 39 characters, plus the 0 that makes 40 units, padded to 52: four parts. After the
  // erase three remain, and the case below expects three skips.
  std::vector<Entry> broken = LongParts(u"A rather long report name, in parts.txt", report);
  broken.erase(broken.begin() + 1);  // a part missing in the middle

  struct Case {
    const char* what;
    std::vector<std::vector<Entry>> entries;
    std::vector<std::string> names;
    size_t skipped;
  };
  const std::vector<Case> cases = {
      {"whole and matching", {LongParts(u"A long report name.txt", report), {report}}, {"A long report name.txt"}, 0},
      {"checksum of another short entry", {LongParts(u"A long report name.txt", other), {report}}, {"REPORT~1.TXT"}, 1},
      {"a part missing", {broken, {report}}, {"REPORT~1.TXT"}, 3},
      // One part of no name: the entries after it are read all the same.
      {"an orphan part", {{LongParts(u"A long report name.txt", report)[1]}, {report, other}},
       {"REPORT~1.TXT", "OTHER.TXT"}, 1},
      {"a long name before a deleted entry", {LongParts(u"A long report name.txt", report), {Deleted(report)}},
       {"!EPORT~1.TXT"}, 1},
      {"deleted long name", {LongParts(u"A long report name.txt", report, 0xE5), {Deleted(report)}},
       {"A long report name.txt"}, 0},
      // The parts' checksum fits the short name, whose first byte is lost,
      // only with a first byte no 8.3 name holds.
      {"deleted parts of another name", {LongParts(u"Other name.txt", Short("\x01THER   TXT"), 0xE5), {Deleted(other)}},
       {"!THER.TXT"}, 1},
      {"CJK", {LongParts(u"照片 2024 年.jpg", Short("2024~1  JPG")), {Short("2024~1  JPG")}}, {"照片 2024 年.jpg"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = Decode(c.entries);
    EXPECT_EQ(Names(decoded), c.names);
    EXPECT_EQ(decoded.skipped, c.skipped);
  }
}

// Each case is one short entry decoded alone. Case bits 0x18 lower-case both name and extension,
// while 0x08 lower-cases the name only. Attribute 0x08 sends the name to `labels` instead of
// `entries`, and a deleted label shows in neither.
TEST(FatDirectoryTest, ShortEntriesAsShown) {
  struct Case {
    const char* what;
    Entry entry;
    std::vector<std::string> names;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {"no attributes at all", Short("PLAIN   TXT", 0x00), {"PLAIN.TXT"}, {}},
      {"deleted 8.3 name", Deleted(Short("FILE    TXT")), {"!ILE.TXT"}, {}},
      {"lower-case name and extension", Short("README  TXT", 0x20, 0x18), {"readme.txt"}, {}},
      {"lower-case name only", Short("README  TXT", 0x20, 0x08), {"readme.TXT"}, {}},
      {"no extension", Short("MAKEFILE   "), {"MAKEFILE"}, {}},
      {"0x05 stands for a leading 0xE5", Short("\x05\xD0      TXT"), {"逍.TXT"}, {}},
      {"GBK bytes", Short("\xB2\xE2\xCA\xD4    TXT"), {"测试.TXT"}, {}},
      {"volume label", Short("MY DISK    ", 0x08), {}, {"MY DISK"}},
      {"deleted volume label", Deleted(Short("MY DISK    ", 0x08)), {}, {}},
      // No tool writes one; the file is kept, what saves it makes the name harmless.
      {"a control byte", Short("BAD\x01    TXT"), {"BAD\x01.TXT"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded decoded = Decode({{c.entry}});
    EXPECT_EQ(Names(decoded), c.names);
    EXPECT_EQ(decoded.labels, c.labels);
  }
}

TEST(FatDirectoryTest, FieldsOfAnEntryAndTheEndOfTheDirectory) {
  // The all-zero entry after DATA is the end mark, so LATER is never fed. Attribute 0x21 has no
  // folder bit. With FAT12/16 the high word at offset 20 is dropped, so 0x00123456 reads back as
  // 0x3456.
  const Decoded decoded = Decode({{Short("DATA    BIN", 0x21, 0, 0x00123456, 4096), Entry(32, 0), Short("LATER   TXT")}});
  ASSERT_EQ(decoded.entries.size(), 1u);  // nothing after the end mark
  const FatDirEntry& e = decoded.entries[0];
  EXPECT_EQ(e.firstCluster, 0x00123456u);
  EXPECT_EQ(e.size, 4096u);
  EXPECT_EQ(e.created, EncodePackedTime({2025, 1, 1, 0, 0, 0}));
  EXPECT_EQ(e.modified, 0u);  // no date recorded
  EXPECT_FALSE(e.IsFolder());
  // FAT12/16 keep something else in the high word.
  EXPECT_EQ(Decode({{Short("DATA    BIN", 0x20, 0, 0x00123456)}}, false).entries[0].firstCluster, 0x3456u);
}

// A sector of a folder's later cluster is told from file data: the
// reassembly of fragmented videos ends a piece before such a sector.
TEST(FatDirectoryTest, AFolderSectorIsToldFromData) {
  // Lays up to 16 entries, one sector's worth, from the front. The rest of the sector keeps
  // `fill`, which is zero unless given.
  auto sector = [](const std::vector<Entry>& entries, uint8_t fill = 0) {
    std::vector<uint8_t> bytes(512, fill);
    for (size_t i = 0; i < entries.size() && i < 16; ++i) std::copy(entries[i].begin(), entries[i].end(), bytes.begin() + i * 32);
    return bytes;
  };
  std::vector<Entry> photos;
  // Entries 0, 3, 6, 9, 12 and 15 are deleted: six of sixteen, all with one name.
  for (int i = 0; i < 16; ++i) photos.push_back(i % 3 == 0 ? Deleted(Short("DSC0001 JPG")) : Short("DSC0001 JPG"));
  const Entry film = Short("MOV000~1MP4");
  std::vector<Entry> named = LongParts(u"MOV0000_plain.mp4", film);
  named.push_back(film);
  named.push_back(Short("NOTES   TXT"));
  std::vector<Entry> odd = photos;
  // High attribute bits in a single entry are enough for the whole sector to be taken as data.
  odd[5][11] = 0xA0;  // a high attribute bit
  std::vector<Entry> control = photos;
  // Puts 0x01 as the third name byte of the fourth entry.
  control[3][2] = 0x01;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool folder;
  } cases[] = {
      {"sixteen photos, some deleted", sector(photos), true},
      {"a long name, entries, the end and zeros", sector(named), true},
      {"a single entry before the end", sector({Short("ONLY    TXT")}), false},
      {"bytes after the end mark", sector({Short("A       TXT"), Short("B       TXT")}, 0x41), false},
      {"zeros", sector({}), false},
      {"a high attribute bit", sector(odd), false},
      {"a control byte in a name", sector(control), false},
      {"two labels", sector({Short("CAMERA     ", 0x08), Short("CARD       ", 0x08), Short("A       TXT")}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(HoldsFatDirectoryEntries(ByteView(c.bytes.data(), c.bytes.size())), c.folder) << c.what;

  // The fixed seed makes the 20000 noise sectors the same on every run. Each byte is the low byte
  // of one 32-bit draw, and no sector may pass as a folder.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(512);
  int taken = 0;
  for (int i = 0; i < 20000; ++i) {
    for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
    taken += HoldsFatDirectoryEntries(ByteView(noise.data(), noise.size()));
  }
  EXPECT_EQ(taken, 0);
}

}  // namespace
}  // namespace vorsa
