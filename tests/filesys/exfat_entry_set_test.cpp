// Entry sets no tool writes on purpose: vendor secondaries, interrupted and
// mixed sets, and the directory-sector tests on near misses.
#include "layout/exfat_entry_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/byte_view.h"

namespace vorsa {
namespace {

using Entry = std::vector<uint8_t>;

// A live entry has type 0x85 and a deleted one 0x05. Byte 1 counts the secondaries that follow,
// attributes go at 4, and the creation time goes at 8. Attribute 0x10 is what makes IsFolder true
// in FieldsOfASet.
Entry FileEntry(uint8_t secondaries, uint16_t attributes = 0x20, bool deleted = false) {
  Entry e(32, 0);
  e[0] = deleted ? 0x05 : 0x85;
  e[1] = secondaries;
  ByteStore(e).Le16(4, attributes);
  ByteStore(e).Le32(8, 0x5A210000);  // 2025-01-01 00:00:00
  return e;
}

// The length is written both at 8 (the valid data length) and at 24, so the two agree unless a
// test overwrites one. Byte 1 holds the flags, which FieldsOfASet changes to 0x03 for no FAT
// chain.
Entry Stream(uint8_t nameLength, uint32_t cluster, uint64_t length, bool deleted = false) {
  Entry e(32, 0);
  e[0] = deleted ? 0x40 : 0xC0;
  e[1] = 0x01;
  e[3] = nameLength;
  ByteStore store(e);
  store.Le64(8, length);
  store.Le32(20, cluster);
  store.Le64(24, length);
  return e;
}

// Up to 15 UTF-16 units from offset 2, with units past 15 dropped. A shorter part leaves zeros
// behind it.
Entry Name(std::u16string_view part, bool deleted = false) {
  Entry e(32, 0);
  e[0] = deleted ? 0x41 : 0xC1;
  for (size_t i = 0; i < part.size() && i < 15; ++i) ByteStore(e).Le16(2 + 2 * i, part[i]);
  return e;
}

// Only the type byte is set. Type 0x00 acts as the end of the directory, and other types stand in
// for vendor, bitmap or up-case entries.
Entry Typed(uint8_t type) {
  Entry e(32, 0);
  e[0] = type;
  return e;
}

// Byte 1 is the character count and is not capped at 15, though only 15 units are copied. That
// lets longLabel's count read 16.
Entry Label(std::u16string_view text) {
  Entry e(32, 0);
  e[0] = 0x83;
  e[1] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size() && i < 15; ++i) ByteStore(e).Le16(2 + 2 * i, text[i]);
  return e;
}

// Writes the checksum of the set starting at entry `first` into it.
void Seal(std::vector<Entry>& entries, size_t first) {
  uint16_t sum = 0;
  for (size_t k = first; k <= first + entries[first][1]; ++k)
    for (size_t i = 0; i < 32; ++i) {
      if (k == first && (i == 2 || i == 3)) continue;
      const uint8_t byte = i == 0 ? static_cast<uint8_t>(entries[k][0] | 0x80) : entries[k][i];
      sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + byte);
    }
  ByteStore(entries[first]).Le16(2, sum);
}

std::vector<uint8_t> Join(const std::vector<Entry>& entries) {
  std::vector<uint8_t> bytes;
  for (const Entry& e : entries) bytes.insert(bytes.end(), e.begin(), e.end());
  return bytes;
}

// Feeds the entries 32 bytes at a time to one decoder. One set is reused, so it is copied out on
// each FileSet result. End stops the walk, and the skip count comes from the decoder's
// diagnostics.
std::vector<ExfatFileSet> Decode(const std::vector<Entry>& entries, size_t* skipped = nullptr) {
  const std::vector<uint8_t> bytes = Join(entries);
  ParseDiagnostics diagnostics;
  ExfatEntrySetDecoder decoder(&diagnostics);
  std::vector<ExfatFileSet> sets;
  ExfatFileSet set;
  for (size_t offset = 0; offset < bytes.size(); offset += 32) {
    const auto result = decoder.Feed(ByteView(bytes.data() + offset, 32), set);
    if (result == ExfatEntrySetDecoder::Result::End) break;
    if (result == ExfatEntrySetDecoder::Result::FileSet) sets.push_back(set);
  }
  if (skipped) *skipped = diagnostics.skippedCount();
  return sets;
}

std::vector<std::string> Names(const std::vector<ExfatFileSet>& sets) {
  std::vector<std::string> names;
  for (const ExfatFileSet& s : sets) names.push_back(s.name + (s.deleted ? " (deleted)" : ""));
  return names;
}

TEST(ExfatEntrySetTest, SetsAreCompleteWhenTheirSecondaryCountIsUsedUp) {
  // The file entry and the name are deleted but the stream between them is live. Its checksum
  // field is still zero, so only the sealed copy binds the three into one set.
  std::vector<Entry> mixedBad = {FileEntry(2, 0x20, true), Stream(4, 5, 100), Name(u"mine", true)};
  std::vector<Entry> mixedGood = mixedBad;
  Seal(mixedGood, 0);
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> names;
    size_t skipped;
  };
  const std::vector<Case> cases = {
      {"two name entries, cut at the name length",
       {FileEntry(3), Stream(20, 5, 100), Name(u"a name of twent"), Name(u"y characters...")},
       {"a name of twenty cha"}, 0},
      // A vendor extension counts towards the set; without counting it, the
      // next set would be taken for part of this one.
      {"vendor secondaries", {FileEntry(4), Stream(3, 5, 1), Name(u"one"), Typed(0xE0), Typed(0xE1), FileEntry(2),
                              Stream(3, 6, 1), Name(u"two")},
       {"one", "two"}, 0},
      {"deleted set", {FileEntry(2, 0x10, true), Stream(3, 7, 4096, true), Name(u"dir", true)}, {"dir (deleted)"}, 0},
      {"interrupted by a new set", {FileEntry(3), Stream(3, 5, 1), Name(u"cut"), FileEntry(2), Stream(4, 6, 1),
                                    Name(u"next")},
       {"next"}, 1},
      {"no stream first", {FileEntry(2), Name(u"x"), Stream(1, 5, 1)}, {}, 1},
      {"the end inside a set", {FileEntry(2), Stream(1, 5, 1), Typed(0x00), Name(u"x")}, {}, 1},
      // A deleted file entry over the live stream of another file.
      {"mixed entries that do not belong together", mixedBad, {}, 1},
      {"mixed entries a checksum binds", mixedGood, {"mine (deleted)"}, 0},
  };
  // Both the names decoded and the number of sets skipped must match, so a silently dropped set
  // fails too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    size_t skipped = 0;
    EXPECT_EQ(Names(Decode(c.entries, &skipped)), c.names);
    EXPECT_EQ(skipped, c.skipped);
  }
}

TEST(ExfatEntrySetTest, FieldsOfASet) {
  std::vector<Entry> entries = {FileEntry(2, 0x10), Stream(3, 0x12345, 0x180000000), Name(u"big")};
  // Byte 1 of the stream holds the flags.
  entries[1][1] = 0x03;                            // no FAT chain
  // Both lengths exceed 32 bits and differ, so each must be read as its own 64-bit field.
  ByteStore(entries[1]).Le64(8, 0x100000000);      // valid data length below the length
  const std::vector<ExfatFileSet> sets = Decode(entries);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_TRUE(sets[0].IsFolder());
  EXPECT_TRUE(sets[0].NoFatChain());
  EXPECT_EQ(sets[0].firstCluster, 0x12345u);
  EXPECT_EQ(sets[0].dataLength, 0x180000000u);
  EXPECT_EQ(sets[0].validDataLength, 0x100000000u);
  EXPECT_EQ(sets[0].created, EncodePackedTime({2025, 1, 1, 0, 0, 0}));
}

// Pads to a 512-byte sector with zeroed entries, whose type 0x00 ends the directory.
std::vector<uint8_t> Sector(std::vector<Entry> entries) {
  entries.resize(16, Entry(32, 0));
  return Join(entries);
}

TEST(ExfatEntrySetTest, DirectoryAndRootSectorTests) {
  const Entry bitmap = Typed(0x81);
  const Entry upcase = Typed(0x82);
  Entry longLabel = Label(u"fifteen chars!!");
  // The count is set beyond 15, more characters than one entry holds.
  longLabel[1] = 16;
  Entry paddedLabel = Label(u"card");
  // "card" fills bytes 2 to 9, so byte 20 is a stray non-zero byte past the label's characters.
  paddedLabel[20] = 1;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    bool directory;  // from entry 0
    bool root;
  };
  const std::vector<Case> cases = {
      {"one set", {FileEntry(2), Stream(1, 5, 1), Name(u"a")}, true, false},
      {"a set without its name", {FileEntry(2), Stream(1, 5, 1)}, false, false},
      {"a deleted set after the tail of another", {Stream(1, 5, 1), Name(u"a"), FileEntry(2, 0x20, true),
                                                   Stream(1, 6, 1, true), Name(u"b", true)},
       true, false},
      {"a vendor extension in the set", {FileEntry(3), Stream(1, 5, 1), Name(u"a"), Typed(0xE0)}, true, false},
      {"another kind of entry", {FileEntry(2), Stream(1, 5, 1), Name(u"a"), bitmap}, false, false},
      {"a name where the stream goes", {FileEntry(2), Name(u"a"), Stream(1, 5, 1)}, false, false},
      {"root", {Label(u"Card 2024"), bitmap, upcase, FileEntry(2), Stream(1, 5, 1), Name(u"a")}, false, true},
      {"root without a file", {Label(u"Card 2024"), bitmap, upcase}, false, false},
      {"root with a label of 16 characters", {longLabel, bitmap, upcase, FileEntry(2), Stream(1, 5, 1), Name(u"a")},
       false, false},
      {"root with bytes after the label", {paddedLabel, bitmap, upcase, FileEntry(2), Stream(1, 5, 1), Name(u"a")},
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> sector = Sector(c.entries);
    const ByteView view(sector.data(), sector.size());
    EXPECT_EQ(IsExfatDirectorySector(view, 0), c.directory);
    EXPECT_EQ(LooksLikeExfatRootSector(view), c.root);
  }
  // An empty view is never a directory sector.
  EXPECT_FALSE(IsExfatDirectorySector(ByteView(), 0));
}

}  // namespace
}  // namespace vorsa
