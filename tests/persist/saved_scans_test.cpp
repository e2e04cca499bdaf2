/*
 * Tests the layer above the file format. It covers identity texts and how two identities differ,
 * then saving a scan, reading the save index, loading, applying, choosing and resolving saves of
 * images written into a temporary folder. The fixture makes an image 100 sectors short of three
 * chunks, plus a snapshot of it with two done chunks, one chunk read but not handled, three hits
 * and one failed read of two. Each test saves that snapshot, then checks what the index entry
 * reports and which device the save is accepted for.
 */
#include "persist/saved_scans.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "persist/device_identity.h"
#include "tests/persist/saved_scan_bytes.h"
#include "tests/support/described_image.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
constexpr uint64_t kChunk = kChunkSectors;

TEST(DeviceIdentity, KeepsWhatTellsDevicesApartAndSaysWhatDiffers) {
  DeviceIdentity disk;
  disk.byId = "ata-WDC_WD10EZEX-08WN4A0_WD-WCC6Y1234567";
  disk.serial = "WD-WCC6Y1234567";
  disk.model = "ATA WDC WD10EZEX-08W";
  disk.sectors = 1953525168;
  disk.firstSectors = "0123456789abcdef0123456789abcdef";
  const std::string text = IdentityText(disk);
  EXPECT_EQ(text,
            "kind=disk\nid=ata-WDC_WD10EZEX-08WN4A0_WD-WCC6Y1234567\nserial=WD-WCC6Y1234567\n"
            "model=ATA WDC WD10EZEX-08W\nsectors=1953525168\nfirst=0123456789abcdef0123456789abcdef");
  // Parsing the text back must give the identity that made it.
  EXPECT_EQ(ParseIdentityText(text), disk);

  DeviceIdentity image;
  image.image = true;
  // A path this long would push the text past 256 bytes, so only its digest is kept, and the
  // parsed identity must still match the image.
  image.path = "/media/user/Backup disk/recovery/images of the old laptop/laptop-2019-sda.img";
  image.sectors = 500118192;
  const std::string imageText = IdentityText(image);
  EXPECT_LE(imageText.size(), 256u);
  EXPECT_EQ(imageText.find(image.path), std::string::npos);  // too long: kept as its digest
  EXPECT_FALSE(IdentityDifference(*ParseIdentityText(imageText), image));

  struct Case {
    const char* what;
    std::function<void(DeviceIdentity&)> change;
    const char* difference;  // none: the same device
  };
  // Each case changes one field of a copy of disk and checks whether a difference is reported and
  // in which words. An empty first-sectors value or serial in the current identity must not count
  // as a difference, while a changed one must.
  const Case cases[] = {
      {"the same", [](DeviceIdentity&) {}, nullptr},
      {"another by-id name", [](DeviceIdentity& d) { d.byId = "ata-Other"; }, "not of ata-Other"},
      {"another serial", [](DeviceIdentity& d) { d.serial = "X1"; }, "serial WD-WCC6Y1234567, not X1"},
      {"another model", [](DeviceIdentity& d) { d.model = "ATA Other"; }, "not of a ATA Other"},
      {"another size", [](DeviceIdentity& d) { d.sectors = 100; }, "1953525168 sectors; this one has 100"},
      {"other first sectors", [](DeviceIdentity& d) { d.firstSectors = "ff"; }, "first sectors"},
      {"first sectors unreadable now: not held against it", [](DeviceIdentity& d) { d.firstSectors.clear(); },
       nullptr},
      {"no serial reported now (another bus)", [](DeviceIdentity& d) { d.serial.clear(); }, nullptr},
      {"an image in its place", [](DeviceIdentity& d) { d.image = true; }, "not of an image file"},
  };
  for (const Case& c : cases) {
    DeviceIdentity now = disk;
    c.change(now);
    const std::optional<std::string> difference = IdentityDifference(disk, now);
    if (!c.difference) {
      EXPECT_FALSE(difference) << c.what << ": " << *difference;
    } else {
      ASSERT_TRUE(difference) << c.what;
      EXPECT_NE(difference->find(c.difference), std::string::npos) << c.what << ": " << *difference;
    }
  }
  // Both texts are refused: the first has no kind line, and the second has a sector count that is
  // not a number.
  EXPECT_FALSE(ParseIdentityText("sectors=12"));
  EXPECT_FALSE(ParseIdentityText("kind=disk\nsectors=12x"));
}

class SavedScansTest : public ::testing::Test {
 protected:
  // An image of three chunks (the last one short), and the record of it.
  DiskInfo Image(const std::string& name, uint8_t fill) {
    const fs::path path = dir_ / name;
    // The image is (3 * kChunk - 100) sectors of 512 bytes, so the last chunk is 100 sectors
    // short.
    test::WriteFile(path, std::vector<uint8_t>((3 * kChunk - 100) * 512, fill));
    DiskInfo device = test::DescribedImage(path);
    device.recoveryMode = RecoveryMode::DeepScan;
    return device;
  }

  ScanSnapshot Snapshot(const DiskInfo& device) {
    ScanSnapshot snapshot;
    snapshot.device = device;
    // State 1 marks chunk 2 as read but not handled; the second test shows how it is saved and
    // applied.
    snapshot.chunkMap = {2, 2, 1};
    snapshot.rangeEnd = 3 * kChunk;
    snapshot.hits.StoreChunkHits(0, {test::BootHit(kKindMbr, 0, 1), test::NamedHit(40, 900, 4, 4096, "Minutes")});
    snapshot.hits.StoreChunkHits(kChunk, {test::RecordHit(kChunk + 2, 9, "x.txt", {0x11, 0x05})});
    // One failed read of two gives the 50% read success the index entry shows.
    snapshot.readsFailed = 1;
    snapshot.readsTotal = 2;
    return snapshot;
  }

  test::TempDir dir_;
  fs::path folder_ = dir_ / "ScanSave";
};

TEST_F(SavedScansTest, SavesAndLoadsTheScanOfTheDeviceItWasMadeOf) {
  const DiskInfo device = Image("card.img", 0x5A);
  ScanSnapshot snapshot = Snapshot(device);
  snapshot.chunkMap = {2, 2, 0};
  // With no file path given, the save goes into the folder under a generated name starting with
  // Save_.
  const SaveOutcome saved = SaveScanData(snapshot, {folder_, std::nullopt});
  ASSERT_TRUE(saved) << saved.error;
  EXPECT_EQ(saved.dataPath.parent_path(), fs::weakly_canonical(folder_));
  EXPECT_TRUE(saved.dataPath.filename().string().starts_with("Save_"));

  std::string error;
  const auto entries = ReadScanSaveIndex(folder_, &error);
  ASSERT_TRUE(entries && entries->size() == 1) << error;
  const ScanSaveEntry& entry = entries->front();
  EXPECT_EQ(entry.dataPath, saved.dataPath.string());
  // Two of three chunks are done: 2/3 must show as 66%, rounded down.
  EXPECT_EQ(entry.completion, "66%");
  EXPECT_EQ(entry.readSuccess, "50%");
  EXPECT_EQ(entry.rangeLength, 3 * kChunk);
  EXPECT_EQ(entry.deviceKind, DeviceKind::Image);
  EXPECT_EQ(entry.sourcePath, fs::weakly_canonical(dir_ / "card.img").string());

  LoadedScan loaded = LoadScanData(saved.dataPath, device);
  ASSERT_TRUE(loaded) << loaded.reason;
  std::vector<SectorInfo> hits;
  snapshot.hits.CollectHits(hits, false);
  ASSERT_EQ(loaded.scan->hits.size(), hits.size());
  for (size_t i = 0; i < hits.size(); ++i) test::ExpectSameHit(loaded.scan->hits[i], hits[i]);

  ChunkBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(device.diskSectorCount));
  HitStore store;
  ScanTask word;
  // Applying the save must mark its done chunks Processed in the bitmap and put its three hits
  // into the store.
  ASSERT_TRUE(ApplySavedScan(std::move(*loaded.scan), bitmap, store, word));
  EXPECT_EQ(bitmap.Get(0), ChunkState::Processed);
  EXPECT_EQ(bitmap.Get(2 * kChunk), ChunkState::Unread);
  EXPECT_EQ(store.HitCount(), 3u);
  EXPECT_EQ(store.ChunkHits(0)[1].nameText(), "Minutes");

  // Another image of the same size, and the same bytes under another name,
  // are other devices.
  const LoadedScan other = LoadScanData(saved.dataPath, Image("other.img", 0x11));
  EXPECT_EQ(other.refusal, LoadRefusal::OtherDevice);
  EXPECT_NE(other.reason.find("not of " + fs::weakly_canonical(dir_ / "other.img").string()), std::string::npos)
      << other.reason;
}

// Chunks read but not handled when the snapshot was taken are unread in the
// save; its completion counts the chunks done inside the range only.
TEST_F(SavedScansTest, ASaveSaysDoneOnlyForChunksWhoseHitsItHolds) {
  const DiskInfo device = Image("card.img", 0);
  ScanSnapshot snapshot = Snapshot(device);
  const SaveOutcome saved = SaveScanData(snapshot, {folder_, dir_ / "mine.rvd"});
  ASSERT_TRUE(saved) << saved.error;
  EXPECT_EQ(saved.dataPath, fs::weakly_canonical(dir_ / "mine.rvd"));
  const LoadedScan loaded = LoadScanData(saved.dataPath, device);
  ASSERT_TRUE(loaded) << loaded.reason;
  EXPECT_EQ(loaded.scan->head.chunkMap, (std::vector<uint8_t>{2, 2, 1}));  // as given
  ChunkBitmap bitmap;
  ASSERT_TRUE(bitmap.Allocate(device.diskSectorCount));
  HitStore store;
  ScanTask word;
  // The map is saved as given, but applying it must leave chunk 2, which was read but not handled,
  // Unread.
  ASSERT_TRUE(ApplySavedScan(std::move(*loaded.scan), bitmap, store, word));
  EXPECT_EQ(bitmap.Get(2 * kChunk), ChunkState::Unread);

  ScanSnapshot narrow = snapshot;
  // With the range starting at chunk 1, only chunks 1 and 2 count, and one of two done gives 50%.
  narrow.rangeStart = kChunk;
  EXPECT_EQ(EntryOf(narrow, "x", 0).completion, "50%");
  narrow.readsFailed = narrow.readsTotal = 5;
  EXPECT_EQ(EntryOf(narrow, "x", 0).readSuccess, "0%");
  // With no reads at all, read success must show as 100%.
  narrow.readsFailed = narrow.readsTotal = 0;
  EXPECT_EQ(EntryOf(narrow, "x", 0).readSuccess, "100%");
}

// Two saves in the same second each get a file of their own.
TEST_F(SavedScansTest, SavesOfTheSameSecondKeepTheirOwnFiles) {
  const DiskInfo device = Image("card.img", 0);
  fs::create_directories(folder_);
  // Names of this second and the next few are taken already.
  const std::time_t now = std::time(nullptr);
  std::vector<fs::path> taken;
  for (std::time_t t = now; t < now + 5; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof name, "Save_%Y%m%d_%H%M%S.dat", &local);
    taken.push_back(folder_ / name);
    test::WriteFile(taken.back(), {7});
  }
  const SaveOutcome first = SaveScanData(Snapshot(device), {folder_, std::nullopt});
  const SaveOutcome second = SaveScanData(Snapshot(device), {folder_, std::nullopt});
  ASSERT_TRUE(first && second) << first.error << second.error;
  EXPECT_NE(first.dataPath, second.dataPath);
  EXPECT_TRUE(first.dataPath.filename().string().ends_with("_2.dat")) << first.dataPath;
  for (const fs::path& path : taken) EXPECT_EQ(test::ReadFile(path), std::vector<uint8_t>{7});
  std::string error;
  // The index must list only the two new saves, not the files made by hand.
  EXPECT_EQ(ReadScanSaveIndex(folder_, &error)->size(), 2u);
}

TEST_F(SavedScansTest, ChoosesTheNewestSaveOfTheDeviceAndResolvesItsImage) {
  const DiskInfo device = Image("card.img", 0);
  const SaveOutcome saved = SaveScanData(Snapshot(device), {folder_, std::nullopt});
  ASSERT_TRUE(saved) << saved.error;
  std::string error;
  std::vector<ScanSaveEntry> entries = *ReadScanSaveIndex(folder_, &error);
  ScanSaveEntry older = entries.front();
  older.saveTime = "2001-01-01 00:00:00";
  ScanSaveEntry otherDevice = entries.front();
  otherDevice.openPath = "/elsewhere.img";
  // Index 1 is the real entry. older differs only in its time and otherDevice only in its open
  // path, so the newest entry of this device must be chosen.
  entries = {otherDevice, entries.front(), older};
  EXPECT_EQ(ChooseSavedScan(device, entries), 1u);
  DiskInfo unknown = device;
  // A different model name must match no entry.
  unknown.modelName = "another";
  EXPECT_FALSE(ChooseSavedScan(unknown, entries));

  const std::optional<DiskInfo> resolved = ResolveSavedScan(entries[1], {}, {});
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->deviceKind, DeviceKind::Image);
  EXPECT_EQ(resolved->saveFilePath, saved.dataPath.string());
  EXPECT_EQ(resolved->recoveryMode, RecoveryMode::DeepScan);
  // Once the image is gone, the entry must no longer resolve to a device.
  fs::remove(dir_ / "card.img");
  EXPECT_FALSE(ResolveSavedScan(entries[1], {}, {}));
}

}  // namespace
}  // namespace vorsa
