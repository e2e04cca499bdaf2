/*
 * Checks the FAT volume parser against four images from the fat_volumes.sh fixture. Live listings
 * are compared with mdir output and deleted ones with fls output. Every live and intact deleted
 * file in the manifest must read back byte for byte, also when the volume sits 2048 sectors into a
 * disk. With a scan hit index, deleted FAT32 entries must regain the high word of their first
 * cluster. Each volume's label is read from its root directory.
 */
#include "filesys/fat/fat_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "carve/signatures.h"
#include "device/volume_label.h"
#include "filesys/fat/fat_file_data.h"
#include "filesys/fat/fat_free_space.h"
#include "filesys/scan_hits.h"
#include "tests/filesys/volume_check.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

fs::path Volumes() { return test::Fixture("fat_volumes.sh", "fat_volumes"); }

// Each name has .img, .live, .deleted and .manifest files beside it, and its file contents under
// files/<name>/.
const char* const kVolumes[] = {"floppy", "fat12", "fat16", "fat32"};

// fls marks a lost first character with "_" where this program shows "!".
std::string AsFlsShowsIt(std::string path) {
  // Visits the first character of each path component. The break must come before the step,
  // because find returning npos plus one wraps to 0 and would restart the walk. For example,
  // "!OLD/!ILE.TXT" becomes "_OLD/_ILE.TXT".
  for (size_t at = 0; at < path.size(); at = path.find('/', at) + 1) {
    if (path[at] == '!') path[at] = '_';
    if (path.find('/', at) == std::string::npos) break;
  }
  return path;
}

// The deleted paths fls lists ("r/r * 12:\tpath", folders "d/d").
std::set<std::string> DeletedShownByFls(const fs::path& listing) {
  std::set<std::string> paths;
  for (const std::string& line : test::Lines(listing)) {
    const size_t tab = line.find('\t');
    // Only lines with a tab and fls's " * " deleted mark count. The path is everything after the
    // tab, and folder lines get a '/' appended before the comparison.
    if (tab == std::string::npos || line.find(" * ") == std::string::npos) continue;
    paths.insert(line.substr(tab + 1) + (line.starts_with("d/d") ? "/" : ""));
  }
  return paths;
}

PartInfo Parsed(const std::string& name, const ParseJob& job = {}) {
  PartInfo part = test::ImagePartition(Volumes() / (name + ".img"));
  // EXPECT rather than ASSERT, so a failed parse still returns the part and the checks that follow
  // report what went wrong.
  EXPECT_TRUE(ParseFatVolume(part, job));
  return part;
}

// The node a manifest path names: a deleted 8.3-only name shows "!" for its
// lost first character.
std::optional<uint32_t> FindFile(const test::Listing& listing, const std::string& path, bool deleted) {
  const auto& names = deleted ? listing.deleted : listing.live;
  if (const auto it = names.find(path); it != names.end()) return it->second;
  std::string lost = path;
  // The first character of the last component is replaced, or the path's first character when
  // there is no '/'. For example, "Docs/file.txt" is tried as "Docs/!ile.txt".
  lost[path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1] = '!';
  if (const auto it = names.find(lost); it != names.end()) return it->second;
  return std::nullopt;
}

TEST(FatVolumeTest, ListingsEqualMdirForLiveFilesAndTheSleuthKitForDeletedOnes) {
  for (const char* name : kVolumes) {
    SCOPED_TRACE(name);
    const PartInfo part = Parsed(name);
    const test::Listing listing = test::ListCatalogue(part);
    std::set<std::string> live;
    for (const auto& [path, id] : listing.live) live.insert(path);
    const std::vector<std::string> mdir = test::Lines(Volumes() / (std::string(name) + ".live"));
    EXPECT_EQ(live, std::set<std::string>(mdir.begin(), mdir.end()));

    std::set<std::string> deleted;
    for (const auto& [path, id] : listing.deleted) deleted.insert(AsFlsShowsIt(path));
    EXPECT_EQ(deleted, DeletedShownByFls(Volumes() / (std::string(name) + ".deleted")));
  }
}

// Every live and every intact deleted file of the manifest, read through its
// extents from `image` (the bytes of the device `part` lies on).
void ExpectFilesReadBack(const std::string& name, const PartInfo& part, const std::vector<uint8_t>& image) {
  const test::Listing listing = test::ListCatalogue(part);
  size_t checked = 0;
  for (const test::ManifestEntry& file : test::Manifest(Volumes() / (name + ".manifest"))) {
    // Other manifest states, such as "highword", are handled elsewhere. The final count of more
    // than 30 makes sure a filter that matched nothing cannot pass.
    if (file.state != "live" && file.state != "deleted") continue;
    SCOPED_TRACE(file.path);
    const std::optional<uint32_t> id = FindFile(listing, file.path, file.state == "deleted");
    ASSERT_TRUE(id.has_value());
    const std::optional<std::vector<uint8_t>> data = test::ReadNodeData(part, *id, image);
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(*data == test::ReadFile(Volumes() / "files" / name / file.path));
    ++checked;
  }
  EXPECT_GT(checked, 30u);
}

TEST(FatVolumeTest, EveryLiveAndEveryIntactDeletedFileReadsBackWhole) {
  for (const char* name : kVolumes) {
    SCOPED_TRACE(name);
    const fs::path imagePath = Volumes() / (std::string(name) + ".img");
    const std::vector<uint8_t> image = test::ReadFile(imagePath);
    ExpectFilesReadBack(name, Parsed(name), image);
    // The image is read again to show that parsing wrote nothing to it.
    EXPECT_TRUE(image == test::ReadFile(imagePath)) << "the image changed";
  }
}

TEST(FatVolumeTest, AVolumeInsideADiskIsReadAtItsOwnPlace) {
  const test::TempDir dir;
  const std::vector<uint8_t> disk = test::PlaceInDisk(Volumes() / "fat16.img", 2048, dir / "disk.img");
  PartInfo part = test::ImagePartition(dir / "disk.img", 2048);
  ASSERT_TRUE(ParseFatVolume(part, ParseJob{}));
  // The node's location is the absolute sector its data starts at.
  const uint32_t id = test::ListCatalogue(part).live.at("Documents/Report 2024.docx");
  EXPECT_EQ(part.table.Find(id)->locationSector, LocateFatFileData(part, id)->extents.at(0).startSector);
  // Reads from `disk`, not from the bare volume, because the extents hold absolute sectors.
  ExpectFilesReadBack("fat16", part, disk);
}

// The hits a completed scan would hold: every cluster start whose sector
// passes the signature test.
class SignatureHits : public ScanHitIndex {
 public:
  explicit SignatureHits(std::vector<uint8_t> image) : image_(std::move(image)) {}
  void VisitHits(uint64_t first, uint64_t count,
                 const std::function<void(uint64_t, uint8_t)>& visit) const override {
    // Stops at the first sector that no longer fits whole in the image. Each matching sector
    // reports its signature type, cut to 8 bits.
    for (uint64_t s = first; s < first + count && (s + 1) * 512 <= image_.size(); ++s) {
      TypeId type = 0;
      if (MatchFileSignature(std::span(image_).subspan(s * 512, 512), &type)) visit(s, static_cast<uint8_t>(type));
    }
  }

 private:
  std::vector<uint8_t> image_;
};

TEST(FatVolumeTest, DeletedFat32EntriesGetTheirHighWordBack) {
  const fs::path imagePath = Volumes() / "fat32.img";
  const std::vector<uint8_t> image = test::ReadFile(imagePath);
  const SignatureHits hits(image);
  ParseJob job;
  job.completedScan = &hits;
  const PartInfo restored = Parsed("fat32", job);
  const PartInfo plain = Parsed("fat32");
  const test::Listing withScan = test::ListCatalogue(restored);
  const test::Listing withoutScan = test::ListCatalogue(plain);
  size_t checked = 0;
  for (const test::ManifestEntry& file : test::Manifest(Volumes() / "fat32.manifest")) {
    if (file.state != "highword") continue;
    SCOPED_TRACE(file.path);
    // Only entries whose first cluster needs more than 16 bits can show the high word being
    // restored, and the manifest holds five of them.
    ASSERT_GT(file.firstCluster, 0xFFFFu);
    // Found by the signature at the cluster (the pictures) or by the high
    // word of the entries around it (the .dat files).
    const std::optional<uint32_t> id = FindFile(withScan, file.path, true);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(restored.table.Find(*id)->dataRef, file.firstCluster);
    const std::optional<std::vector<uint8_t>> data = test::ReadNodeData(restored, *id, image);
    ASSERT_TRUE(data.has_value());
    EXPECT_TRUE(*data == test::ReadFile(Volumes() / "files" / "fat32" / file.path));
    // Without a completed scan the files keep the low word; the deleted
    // folder is found all the same, by its "." and ".." entries.
    const std::optional<uint32_t> plainId = FindFile(withoutScan, file.path, true);
    ASSERT_TRUE(plainId.has_value());
    // For example, a first cluster of 0x12345 stays 0x2345 without a scan.
    EXPECT_EQ(plain.table.Find(*plainId)->dataRef, file.firstCluster & 0xFFFF);
    ++checked;
  }
  EXPECT_EQ(checked, 5u);
}

TEST(FatVolumeTest, LabelsComeFromTheRootDirectory) {
  const std::pair<const char*, const char*> cases[] = {
      {"floppy", "FLOPPY"}, {"fat12", "SMALL FAT"}, {"fat16", "FAT VOL"}, {"fat32", "THIRTY TWO"}};
  for (const auto& [name, label] : cases) {
    SCOPED_TRACE(name);
    const PartInfo part = test::ImagePartition(Volumes() / (std::string(name) + ".img"));
    const std::optional<DeviceHandle> device = OpenPartition(part);
    ASSERT_TRUE(device.has_value());
    // The label is read from the volume's own sector range, together with the boot sector kept in
    // the partition.
    EXPECT_EQ(ReadFatVolumeLabel(VolumeSectors(*device, part.firstSector, part.sectorCount), part.bootSector), label);
  }
}

}  // namespace
}  // namespace vorsa
