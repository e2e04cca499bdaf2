/*
 * Tests the saved-scan index, a file in a save folder that holds an 8-byte header followed by
 * fixed 2180-byte entries, one per saved scan. EncodeScanSaveEntry and DecodeScanSaveEntry turn an
 * entry into its little-endian bytes and back. ReadScanSaveIndex, AppendScanSaveEntry and
 * DeleteScanSaveEntry read the whole index in the folder and write it back. Reading skips entries
 * whose data file no longer exists, so each test creates the data file before it adds the entry.
 * The tests also check which data files a delete removes and which it leaves.
 */
#include "persist/scan_save_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/persist/saved_scan_bytes.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::LeBytes;

// A text field of the entry: the text in UTF-16LE, zeros to its size.
std::vector<uint8_t> Field(std::string_view text, size_t units) {
  // LeBytes gives the text as UTF-16LE. The resize pads it with zero bytes to units * 2, and would
  // also cut a text longer than the field, though every text used here fits.
  std::vector<uint8_t> bytes = LeBytes().Utf16(text).bytes();
  bytes.resize(units * 2, 0);
  return bytes;
}

// The values are plain enough to write the expected bytes out by hand, and the empty source path
// encodes as 260 zero units.
ScanSaveEntry EntryFor(const fs::path& data, std::string time = "2026-12-13 14:22:33") {
  ScanSaveEntry entry;
  entry.mode = RecoveryMode::DeletedFiles;
  entry.rangeStart = 16384;
  entry.rangeLength = 49152;
  entry.diskSectorCount = 1000000;
  entry.readSuccess = "97%";
  entry.completion = "42%";
  entry.saveTime = std::move(time);
  entry.displayName = "Stick (/dev/sdb1 FAT32)";
  entry.modelName = "SanDisk Cruzer";
  entry.volumePath = "/dev/sdb1";
  entry.openPath = "/dev/sdb";
  entry.deviceKind = DeviceKind::Volume;
  entry.sourcePath = "";
  entry.dataPath = data.string();
  return entry;
}

// Three bytes are enough, since reading the index keeps an entry only while its data file exists.
void Touch(const fs::path& path) { test::WriteFile(path, {1, 2, 3}); }

TEST(ScanSaveIndex, EntriesHaveTheirFieldsAtTheirOffsets) {
  const ScanSaveEntry entry = EntryFor("/home/u/.local/share/vorsa/ScanSave/Save_20261213_142233.dat");
  // The layout is 32 bytes of numbers, text fields of 10, 10 and 20 units, four of 128 units, the
  // device kind, and two of 260 units: 32 + 20 + 20 + 40 + 1024 + 4 + 1040 = 2180 bytes.
  // DeletedFiles encodes as 2 and the word after it as 0.
  LeBytes expected;
  expected.U32(2).U32(0).U64(16384).U64(49152).U64(1000000);
  expected.Raw(Field("97%", 10)).Raw(Field("42%", 10)).Raw(Field("2026-12-13 14:22:33", 20));
  expected.Raw(Field(entry.displayName, 128)).Raw(Field(entry.modelName, 128)).Raw(Field("/dev/sdb1", 128));
  // Volume encodes as 1.
  expected.Raw(Field("/dev/sdb", 128)).U32(1).Raw(Field("", 260)).Raw(Field(entry.dataPath, 260));
  // This checks the hand-built layout against the entry size before the encoder is compared with
  // it.
  ASSERT_EQ(expected.bytes().size(), kScanSaveEntryBytes);
  std::string error;
  const auto encoded = EncodeScanSaveEntry(entry, &error);
  ASSERT_TRUE(encoded) << error;
  EXPECT_EQ(std::vector<uint8_t>(encoded->begin(), encoded->end()), expected.bytes());

  const Parsed<ScanSaveEntry> decoded = DecodeScanSaveEntry(ByteView(encoded->data(), encoded->size()));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->mode, RecoveryMode::DeletedFiles);
  EXPECT_EQ(decoded->rangeLength, 49152u);
  EXPECT_EQ(decoded->saveTime, entry.saveTime);
  EXPECT_EQ(decoded->displayName, entry.displayName);
  EXPECT_EQ(decoded->deviceKind, DeviceKind::Volume);
  EXPECT_EQ(decoded->dataPath, entry.dataPath);

  // Names are cut at a character to fit; a path cut short would lead nowhere.
  ScanSaveEntry longName = entry;
  // A 140-character name goes into a 128-unit field and comes back as its first 127 characters,
  // one unit short of the field.
  longName.displayName = std::string(100, 'a') + std::string(40, 'x');
  const auto cut = EncodeScanSaveEntry(longName, &error);
  ASSERT_TRUE(cut);
  EXPECT_EQ(DecodeScanSaveEntry(ByteView(cut->data(), cut->size()))->displayName, longName.displayName.substr(0, 127));
  ScanSaveEntry longPath = entry;
  // A 301-character path does not fit 260 units, so it is refused rather than cut, and the error
  // says why.
  longPath.dataPath = "/" + std::string(300, 'p');
  EXPECT_FALSE(EncodeScanSaveEntry(longPath, &error));
  EXPECT_NE(error.find("longer than a saved scan's index holds"), std::string::npos) << error;
}

TEST(ScanSaveIndex, GrowsByWholeEntriesAndRefusesAnIndexOfAnyOtherSize) {
  test::TempDir dir;
  const fs::path folder = dir / "ScanSave";
  std::string error;
  // The folder does not exist yet, and that counts as an index with no saves, not as a failure.
  std::optional<std::vector<ScanSaveEntry>> entries = ReadScanSaveIndex(folder, &error);
  ASSERT_TRUE(entries) << error;  // no index yet: no saves
  EXPECT_TRUE(entries->empty());

  Touch(dir / "one.dat");
  ASSERT_TRUE(AppendScanSaveEntry(folder, EntryFor(dir / "one.dat"), &error)) << error;
  // The size is the 8-byte header plus one 2180-byte entry. The append also created the missing
  // folder.
  EXPECT_EQ(fs::file_size(folder / kScanSaveIndexName), 2188u);
  const std::vector<uint8_t> index = test::ReadFile(folder / kScanSaveIndexName);
  // The header is the six characters RVIDX1 followed by a zero 16-bit word.
  EXPECT_EQ(std::vector<uint8_t>(index.begin(), index.begin() + 8), LeBytes().Text("RVIDX1").U16(0).bytes());

  // One byte short: damaged, and nothing is added to it.
  std::vector<uint8_t> cut = index;
  // At 2187 bytes, the 2179 bytes after the header are not a whole number of 2180-byte entries.
  cut.pop_back();
  test::WriteFile(folder / kScanSaveIndexName, cut);
  EXPECT_FALSE(ReadScanSaveIndex(folder, &error));
  EXPECT_NE(error.find("2187 bytes are not an 8-byte header and whole 2180-byte entries"), std::string::npos) << error;
  // Append refuses a damaged index and leaves it at 2187 bytes.
  EXPECT_FALSE(AppendScanSaveEntry(folder, EntryFor(dir / "one.dat"), &error));
  EXPECT_EQ(fs::file_size(folder / kScanSaveIndexName), 2187u);

  // Deleting the only entry leaves the header.
  test::WriteFile(folder / kScanSaveIndexName, index);
  // With the intact index restored, deleting entry 0 leaves only the header. A second delete at 0
  // fails because no entry remains.
  ASSERT_TRUE(DeleteScanSaveEntry(folder, 0, &error)) << error;
  EXPECT_EQ(fs::file_size(folder / kScanSaveIndexName), 8u);
  EXPECT_FALSE(DeleteScanSaveEntry(folder, 0, &error));
}

TEST(ScanSaveIndex, DropsEntriesWhoseDataFileIsGone) {
  test::TempDir dir;
  std::string error;
  // These data files are not named as saves are, so deleting their entries never removes them.
  for (const char* name : {"a.dat", "b.dat", "c.dat"}) {
    Touch(dir / name);
    ASSERT_TRUE(AppendScanSaveEntry(dir.path(), EntryFor(dir / name), &error)) << error;
  }
  fs::remove(dir / "b.dat");
  // The entry for b is skipped and the rest keep their order, so c is now second.
  auto entries = ReadScanSaveIndex(dir.path(), &error);
  ASSERT_TRUE(entries) << error;
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].dataPath, (dir / "c.dat").string());
  // The next change writes the index without it.
  ASSERT_TRUE(DeleteScanSaveEntry(dir.path(), 0, &error)) << error;
  // The entry for a is deleted and the entry for b is not written back, which leaves only c: 8 +
  // 2180 bytes.
  EXPECT_EQ(fs::file_size(dir / kScanSaveIndexName), 8u + kScanSaveEntryBytes);
}

// Deleting a save removes only the data file the index names, and only when
// it is a save's own file in the save folder.
TEST(ScanSaveIndex, DeletesOnlyTheSavesOwnFileInsideTheFolder) {
  test::TempDir dir;
  const fs::path folder = dir / "ScanSave";
  fs::create_directories(folder);
  fs::create_directories(dir / "elsewhere");
  struct Case {
    const char* what;
    fs::path data;
    bool deleted;
  };
  // The ".." path lies under the folder as written but resolves outside it, so it must not count
  // as inside.
  const Case cases[] = {
      {"a save's file in the folder", folder / "Save_20261213_142233.dat", true},
      {"a second one of the same second", folder / "Save_20261213_142233_2.dat", true},
      {"a file the user named elsewhere", dir / "elsewhere" / "Save_20261213_142233.dat", false},
      {"a file in the folder not named as saves are", folder / "notes.dat", false},
      {"the folder reached through \"..\"", folder / ".." / "elsewhere" / "Save_1.dat", false},
  };
  for (const Case& c : cases) {
    Touch(c.data);
    std::string error;
    ASSERT_TRUE(AppendScanSaveEntry(folder, EntryFor(c.data), &error)) << c.what << ": " << error;
    bool kept = false;
    // kept reports that the data file was left in place, so it must be the opposite of deleted.
    ASSERT_TRUE(DeleteScanSaveEntry(folder, 0, &error, &kept)) << c.what << ": " << error;
    EXPECT_EQ(fs::exists(c.data), !c.deleted) << c.what;
    EXPECT_EQ(kept, !c.deleted) << c.what;
    // Each case leaves an index with only its header, ready for the next case.
    EXPECT_EQ(fs::file_size(folder / kScanSaveIndexName), 8u) << c.what;
  }
  // A link in the folder to a file elsewhere: the link is no save of the folder's.
  Touch(dir / "elsewhere" / "target.dat");
  // The link's name matches the save naming, but it points outside the folder.
  fs::create_symlink(dir / "elsewhere" / "target.dat", folder / "Save_link.dat");
  std::string error;
  ASSERT_TRUE(AppendScanSaveEntry(folder, EntryFor(folder / "Save_link.dat"), &error)) << error;
  // The entry is removed without error, and the file the link points to must survive.
  ASSERT_TRUE(DeleteScanSaveEntry(folder, 0, &error)) << error;
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "target.dat"));
}

// Programs saving at the same moment each read, extend and replace the
// index under its lock: none loses another's entry.
TEST(ScanSaveIndex, KeepsEveryEntryOfSavesMadeAtOnce) {
  test::TempDir dir;
  constexpr int kWriters = 4;
  constexpr int kEach = 5;
  // All twenty data files exist before any thread starts, so no entry is skipped when the index is
  // read.
  for (int i = 0; i < kWriters * kEach; ++i) Touch(dir / ("s" + std::to_string(i) + ".dat"));
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        std::string error;
        EXPECT_TRUE(AppendScanSaveEntry(dir.path(), EntryFor(dir / ("s" + std::to_string(w * kEach + i) + ".dat")), &error))
            << error;
      }
    });
  for (std::thread& writer : writers) writer.join();
  std::string error;
  const auto entries = ReadScanSaveIndex(dir.path(), &error);
  ASSERT_TRUE(entries) << error;
  // 4 writers × 5 appends = 20 entries. An append that replaced the index without another's entry
  // would leave fewer.
  EXPECT_EQ(entries->size(), size_t{kWriters * kEach});
}

}  // namespace
}  // namespace vorsa
