#include "filesys/fat/exfat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "device/volume_label.h"
#include "filesys/fat/fat_file_data.h"
#include "foundation/byte_view.h"
#include "layout/exfat_entry_set.h"
#include "tests/filesys/volume_check.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

fs::path Volumes() { return test::Fixture("exfat_volumes.sh", "exfat_volumes"); }

std::set<std::string> Keys(const std::map<std::string, uint32_t>& paths) {
  std::set<std::string> keys;
  for (const auto& [path, id] : paths) keys.insert(path);
  return keys;
}

PartInfo ParsedImage(const fs::path& image) {
  PartInfo part = test::ImagePartition(image);
  EXPECT_EQ(part.fsKind, FsKind::Exfat);
  EXPECT_TRUE(ParseExfatVolume(part, ParseJob{}));
  return part;
}

TEST(ExfatVolumeTest, ListingsEqualTheMountForLiveFilesAndTheSleuthKitForDeletedOnes) {
  const PartInfo part = ParsedImage(Volumes() / "exfat.img");
  const test::Listing listing = test::ListCatalogue(part);
  const std::vector<std::string> mounted = test::Lines(Volumes() / "exfat.live");
  // The root spans far more than 64 KiB: all 800 files in it are there.
  EXPECT_EQ(Keys(listing.live), std::set<std::string>(mounted.begin(), mounted.end()));
  std::set<std::string> fls;
  for (const std::string& line : test::Lines(Volumes() / "exfat.deleted")) {
    const std::string path = line.substr(line.find('\t') + 1);
    // Entries The Sleuth Kit finds in clusters no folder reaches, without a
    // name; whether the mount leaves one behind varies from run to run.
    if (path.starts_with("$OrphanFiles/OrphanFile-")) continue;
    fls.insert(path + (line.starts_with("d/d") ? "/" : ""));
  }
  EXPECT_EQ(Keys(listing.deleted), fls);
}

// Every file of the manifest, read through its extents from `image` (the
// bytes of the device `part` lies on).
void ExpectFilesReadBack(const PartInfo& part, const std::vector<uint8_t>& image) {
  const test::Listing listing = test::ListCatalogue(part);
  size_t checked = 0;
  for (const test::ManifestEntry& file : test::Manifest(Volumes() / "exfat.manifest")) {
    SCOPED_TRACE(file.path);
    const auto& names = file.state == "deleted" ? listing.deleted : listing.live;
    const auto it = names.find(file.path);
    ASSERT_NE(it, names.end());
    const std::optional<std::vector<uint8_t>> data = test::ReadNodeData(part, it->second, image);
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(*data == test::ReadFile(Volumes() / "files" / "exfat" / file.path));
    ++checked;
  }
  EXPECT_GT(checked, 800u);
}

TEST(ExfatVolumeTest, EveryLiveAndEveryIntactDeletedFileReadsBackWhole) {
  const fs::path imagePath = Volumes() / "exfat.img";
  const std::vector<uint8_t> image = test::ReadFile(imagePath);
  ExpectFilesReadBack(ParsedImage(imagePath), image);
  EXPECT_TRUE(image == test::ReadFile(imagePath)) << "the image changed";
}

TEST(ExfatVolumeTest, AVolumeInsideADiskIsReadAtItsOwnPlace) {
  const test::TempDir dir;
  const std::vector<uint8_t> disk = test::PlaceInDisk(Volumes() / "exfat.img", 2048, dir / "disk.img");
  PartInfo part = test::ImagePartition(dir / "disk.img", 2048);
  ASSERT_TRUE(ParseExfatVolume(part, ParseJob{}));
  // The node's location is the absolute sector its data starts at.
  const uint32_t id = test::ListCatalogue(part).live.at("Documents/Report 2024.docx");
  EXPECT_EQ(part.table.Find(id)->locationSector, LocateFatFileData(part, id)->extents.at(0).startSector);
  ExpectFilesReadBack(part, disk);
}

// Where the stream extension of the file named `name` (whose name fits in
// one name entry) lies in the image.
size_t StreamEntryOf(const std::vector<uint8_t>& image, std::u16string_view name) {
  std::vector<uint8_t> entry{0xC1, 0x00};
  for (char16_t unit : name) {
    entry.push_back(static_cast<uint8_t>(unit & 0xFF));
    entry.push_back(static_cast<uint8_t>(unit >> 8));
  }
  const auto at = std::search(image.begin(), image.end(), entry.begin(), entry.end());
  EXPECT_NE(at, image.end());
  return static_cast<size_t>(at - image.begin()) - 32;
}

TEST(ExfatVolumeTest, BytesPastTheValidDataLengthReadAsZeros) {
  std::vector<uint8_t> image = test::ReadFile(Volumes() / "exfat.img");
  const size_t stream = StreamEntryOf(image, u"IMG_0003.JPG");
  ASSERT_EQ(image[stream], 0xC0);
  ByteStore(image).Le64(stream + 8, 1000);  // of its 4500 bytes
  const test::TempDir dir;
  test::WriteFile(dir / "vdl.img", image);

  const PartInfo part = ParsedImage(dir / "vdl.img");
  const test::Listing listing = test::ListCatalogue(part);
  const uint32_t id = listing.live.at("Photos/Vacation Pictures/IMG_0003.JPG");
  EXPECT_EQ(part.table.Find(id)->size, 4500u);
  const Parsed<FileDataExtents> located = LocateFatFileData(part, id);
  ASSERT_TRUE(located.valid());
  EXPECT_EQ(located->storedBytes, 1000u);
  ASSERT_EQ(located->extents.size(), 1u);
  EXPECT_EQ(located->extents[0].sectorCount, 2u);  // 1000 bytes, not the cluster

  std::vector<uint8_t> expected = test::ReadFile(Volumes() / "files" / "exfat" / "Photos/Vacation Pictures/IMG_0003.JPG");
  std::fill(expected.begin() + 1000, expected.end(), 0);
  EXPECT_TRUE(test::ReadNodeData(part, id, image) == expected);
}

TEST(ExfatVolumeTest, LabelAndRootSectorTests) {
  const PartInfo part = test::ImagePartition(Volumes() / "exfat.img");
  const std::optional<DeviceHandle> device = OpenPartition(part);
  ASSERT_TRUE(device.has_value());
  EXPECT_EQ(ReadExfatVolumeLabel(VolumeSectors(*device, part.firstSector, part.sectorCount), part.bootSector),
            "Card 2024");
  const Parsed<ExfatVolume> volume = DescribeExfatVolume(part.bootSector, 0);
  ASSERT_TRUE(volume.valid());
  EXPECT_TRUE(IsExfatRootSector(0, volume->boot, *device));
  // Not where a volume would start one sector later.
  EXPECT_FALSE(IsExfatRootSector(1, volume->boot, *device));
}

}  // namespace
}  // namespace vorsa
