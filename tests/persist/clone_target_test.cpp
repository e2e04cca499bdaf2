/*
 * Checks ChooseCloneTarget, which takes a CloneRequest naming a source device, an image path and
 * an optional map path. It either returns a target with its map ready, or refuses with exactly one
 * message on the user channel. The tests cover each refusal, overwriting an image only with
 * consent, going on from an existing map, folders on the device being cloned, and the remembered
 * clone path. OpenImageDevice is checked for how it describes a file as a device. The fixture
 * installs test texts, points XDG_DATA_HOME into the temporary folder and writes a 64 KiB random
 * source; TearDown undoes the variable and the texts.
 */
#include "persist/clone_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/utf16.h"
#include "persist/image_device.h"
#include "tests/persist/clone_texts.h"
#include "tests/persist/map_text.h"
#include "tests/support/described_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_channel.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::Text;

void WriteText(const fs::path& path, const std::string& text) {
  test::WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// Holds an exclusive lock on a file, as another clone would.
class HeldLock {
 public:
  // Takes a non-blocking exclusive flock, held until the destructor closes the descriptor. flock
  // locks belong to the open file description, so ChooseCloneTarget's own open of the file cannot
  // take the same lock.
  explicit HeldLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { ::close(fd_); }

 private:
  int fd_;
};

class CloneTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallCloneTexts();
    // ClonePath.txt goes to the user's data folder: here, the test's own.
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    source_ = dir_ / "source.img";
    test::WriteFile(source_, test::RandomBytes(64 * 1024, 7));
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    InstallTexts({});
  }

  // An empty map path leaves the map's place to ChooseCloneTarget; a later test shows it then uses
  // DefaultMapPath(image).
  CloneRequest Request(const fs::path& image, const fs::path& map = {}) {
    return {test::DescribedImage(source_), std::nullopt, image, map};
  }

  test::TempDir dir_;
  fs::path source_;
  test::RecordingChannel user_;
};

TEST_F(CloneTargetTest, RefusesWhatCannotHoldTheImageAndSaysWhy) {
  const fs::path image = dir_ / "clone.img";
  // 0x1800 bytes is 6144, twelve 512-byte sectors, all marked "?".
  const std::string mapOf12Sectors = "0 ?\n0 0x1800 ?\n";
  struct Case {
    const char* what;
    std::function<void()> arrange;  // may be empty
    CloneRequest request;
    std::string says;
  };
  auto request = [&](const fs::path& img, const fs::path& map = {}) { return Request(img, map); };
  DiskInfo huge = test::DescribedImage(source_);
  // 2^40 sectors of 512 bytes is 2^49 bytes, 524288 GiB. The message says 524288.02 GB, so the
  // room asked for is a little more than the device.
  huge.sectorCount = huge.diskSectorCount = 1ULL << 40;  // half a petabyte: no file system has room
  // held lives across rows: arranging lambdas emplace or reset it, so a lock taken in one row
  // lasts until a later row resets it.
  std::optional<HeldLock> held;
  // The rows run in order in one shared dir_, and the checks after the loop rely on files the rows
  // left, such as damaged.map.
  const std::vector<Case> cases = {
      {"a folder that does not exist", {}, request(dir_ / "no" / "clone.img"),
       "message path invalid"},
      {"the map's folder does not exist", {}, request(image, dir_ / "no" / "clone.map"),
       "message path invalid"},
      {"the image is the source", {}, request(source_), "message source itself: " + source_.string()},
      {"the map is the source", {}, request(image, source_), "message source itself: " + source_.string()},
      {"the map is the image", {}, request(image, image), "message map is image"},
      {"a damaged map", [&] { WriteText(dir_ / "damaged.map", "0 +\n0 0x400 X\n"); },
       request(image, dir_ / "damaged.map"),
       "message unusable map " + (dir_ / "damaged.map").string() +
           ": map line 2 at byte 4: field 'status' at +8: not one of ? * / - +"},
      {"a map of odd bytes", [&] { WriteText(dir_ / "odd.map", "0 +\n0 0x401 +\n"); },
       request(image, dir_ / "odd.map"),
       "message unusable map " + (dir_ / "odd.map").string() +
           ": the area at byte 0 is not made of whole 512-byte sectors"},
      {"a map of a larger device", [&] { WriteText(dir_ / "big.map", "0 +\n0 0x20000 +\n"); },
       request(image, dir_ / "big.map"), "message map " + (dir_ / "big.map").string() + " of 131072 bytes, source 65536"},
      {"a map of copied areas without its image", [&] { WriteText(dir_ / "lost.map", "0 +\n0 0x400 +\n"); },
       request(dir_ / "lost.img", dir_ / "lost.map"),
       "message map " + (dir_ / "lost.map").string() + " copied 1024(B) into missing " + (dir_ / "lost.img").string()},
      {"an image larger than the source",
       [&] {
         // The image is 65537 bytes, one more than the 65536-byte source.
         WriteText(dir_ / "long.map", mapOf12Sectors);
         test::WriteFile(dir_ / "long.img", std::vector<uint8_t>(65537));
       },
       request(dir_ / "long.img", dir_ / "long.map"), "message image " + (dir_ / "long.img").string() + " larger than 65536"},
      {"a map another clone holds",
       [&] {
         WriteText(dir_ / "held.map", mapOf12Sectors);
         held.emplace(dir_ / "held.map");
       },
       request(image, dir_ / "held.map"),
       "message cannot create\n" + (dir_ / "held.map").string() + " is in use by another clone"},
      {"an image another clone holds",
       [&] {
         // First drops the lock the previous row held on held.map.
         held.reset();
         WriteText(dir_ / "busy.map", mapOf12Sectors);
         test::WriteFile(dir_ / "busy.img", {});
         held.emplace(dir_ / "busy.img");
       },
       request(dir_ / "busy.img", dir_ / "busy.map"),
       "message cannot create\n" + (dir_ / "busy.img").string() + " is in use by another clone"},
      {"no room for the device",
       [&] { held.reset(); }, CloneRequest{huge, std::nullopt, image, {}},
       "message no room\nneeds 524288.02(GB)"},
  };
  // Each row gets a fresh channel, and arrange runs before the call, so each refusal must send
  // exactly one message.
  for (const Case& c : cases) {
    test::RecordingChannel user;
    if (c.arrange) c.arrange();
    EXPECT_FALSE(ChooseCloneTarget(c.request, user)) << c.what;
    const auto log = user.log();
    ASSERT_EQ(log.size(), 1u) << c.what;
    EXPECT_EQ(log[0], c.says) << c.what;
  }
  // A map the refused clones made is gone again, and so is the room kept
  // for saving maps; the maps that were there stay.
  EXPECT_FALSE(fs::exists(DefaultMapPath(image)));
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_NE(entry.path().extension(), ".reserve") << entry.path();
  // A refusal must leave a map that was already there untouched, even a damaged one.
  EXPECT_EQ(Text(dir_ / "damaged.map"), "0 +\n0 0x400 X\n");
}

TEST_F(CloneTargetTest, AnImageWithoutItsMapIsOverwrittenOnlyWhenTheUserAgrees) {
  const fs::path image = dir_ / "old.img";
  WriteText(image, "keep me");
  bool inTheWay = false;
  // With an existing image, no map and no overwriteImage, the call returns nothing and sets
  // inTheWay without sending a message. Both the image and the default map path stay as they were.
  EXPECT_FALSE(ChooseCloneTarget(Request(image), user_, &inTheWay));
  EXPECT_TRUE(inTheWay);
  EXPECT_TRUE(user_.log().empty());  // the front end asked, before
  EXPECT_EQ(Text(image), "keep me");
  EXPECT_FALSE(fs::exists(DefaultMapPath(image)));

  CloneRequest agreed = Request(image);
  agreed.overwriteImage = true;
  auto target = ChooseCloneTarget(agreed, user_, &inTheWay);
  EXPECT_FALSE(inTheWay);
  ASSERT_TRUE(target);
  EXPECT_FALSE(target->resumed);
  // The agreed overwrite truncates the image, and the new map covers all 65536 bytes as NonTried.
  EXPECT_EQ(fs::file_size(image), 0u);  // the write test's bytes are gone too
  EXPECT_EQ(target->map.Areas(), (std::vector<MapArea>{{0, 65536, AreaStatus::NonTried}}));
  EXPECT_EQ(target->mapPath, DefaultMapPath(image));

  // The chosen path is remembered as UTF-16LE in the user's own folder.
  std::string remembered;
  ASSERT_TRUE(ReadClonePath(&remembered));
  EXPECT_EQ(remembered, fs::absolute(image).string());
  // The folder under XDG_DATA_HOME is made with owner-only permissions.
  EXPECT_EQ(fs::status(dir_ / "data" / "vorsa").permissions(), fs::perms::owner_all);
  std::vector<uint8_t> utf16;
  AppendUtf16Le(utf16, remembered);
  EXPECT_EQ(test::ReadFile(ClonePathFile()), utf16);
  // These contents are refused: an odd number of bytes, the relative path "x", and no bytes at
  // all.
  for (const std::vector<uint8_t>& unusable : {std::vector<uint8_t>{'/', 0, 'x'}, std::vector<uint8_t>{'x', 0},
                                               std::vector<uint8_t>{}}) {
    test::WriteFile(ClonePathFile(), unusable);
    EXPECT_FALSE(ReadClonePath(&remembered));
  }
}

TEST_F(CloneTargetTest, AMapThatIsThereMakesTheCloneGoOn) {
  const fs::path image = dir_ / "going.img";
  test::WriteFile(image, std::vector<uint8_t>(1024, 0xAB));
  // The map's comment line is skipped. The 1024 bytes marked "+" and the 512 marked "-" become
  // Finished and BadSector, and the image's bytes are kept because the image belongs to the map.
  WriteText(dir_ / "going.map", "# earlier run\n0x400 ? 1\n0 0x400 +\n0x400 0x200 -\n");
  auto target = ChooseCloneTarget(Request(image, dir_ / "going.map"), user_);
  // Prints the refusal message, if there was one.
  ASSERT_TRUE(target) << (user_.log().empty() ? "" : user_.log()[0]);
  EXPECT_TRUE(target->resumed);
  EXPECT_TRUE(user_.log().empty());  // nothing asked: the image is the map's
  EXPECT_EQ(test::ReadFile(image), std::vector<uint8_t>(1024, 0xAB));
  // The map grows to the source's size with what is left to try.
  EXPECT_EQ(target->map.Areas(), (std::vector<MapArea>{{0, 1024, AreaStatus::Finished},
                                                       {1024, 512, AreaStatus::BadSector},
                                                       {1536, 65536 - 1536, AreaStatus::NonTried}}));
}

// A target folder on the device being cloned, on one of its partitions.
TEST_F(CloneTargetTest, RefusesAFolderOnTheDeviceBeingCloned) {
  if (geteuid() != 0) GTEST_SKIP() << "attaching and mounting a loop device needs root";
  const fs::path disk = dir_ / "disk.img";
  std::string output;
  // ext2: every kernel mounts it (not every one has vfat).
  ASSERT_EQ(test::RunCommand("truncate -s 16M '" + disk.string() + "' && mkfs.ext2 -q '" + disk.string() + "'", &output),
            0)
      << output;
  std::string loop;
  // losetup -f --show prints the attached device's path with a trailing newline, which the next
  // line trims.
  if (test::RunCommand("losetup -f --show '" + disk.string() + "'", &loop) != 0) GTEST_SKIP() << loop;
  while (!loop.empty() && std::isspace(static_cast<unsigned char>(loop.back()))) loop.pop_back();
  const fs::path mount = dir_ / "mnt";
  fs::create_directory(mount);
  // Undo's destructor unmounts and detaches the loop device on every way out once the device is
  // attached, including the skip when mount fails.
  struct Undo {
    std::string loop, mount;
    ~Undo() { test::RunCommand("umount '" + mount + "'; losetup -d '" + loop + "'"); }
  } undo{loop, mount.string()};
  if (test::RunCommand("mount '" + loop + "' '" + mount.string() + "'", &output) != 0) GTEST_SKIP() << output;

  // The source is the loop device itself, and the image is asked for inside its mounted folder.
  const CloneRequest request{test::DescribedImage(loop), std::nullopt, mount / "clone.img", {}};
  EXPECT_FALSE(ChooseCloneTarget(request, user_));
  EXPECT_EQ(user_.log(), std::vector<std::string>{"message on the source: " + mount.string()});
  EXPECT_FALSE(fs::exists(mount / "clone.img"));
  // The map alone on it is refused as well.
  test::RecordingChannel user;
  // The image lies outside the mount, but the map alone on it is enough to refuse.
  EXPECT_FALSE(ChooseCloneTarget({request.source, std::nullopt, dir_ / "clone.img", mount / "clone.map"}, user));
  EXPECT_EQ(user.log(), std::vector<std::string>{"message on the source: " + mount.string()});
}

// A file becomes an image device of its size divided by 512, rounded down, and anything under one
// sector is refused.
TEST(OpenImageDevice, AnyFileOfASectorOrMoreIsAnImage) {
  test::InstallCloneTexts();
  test::TempDir dir;
  struct Case {
    const char* name;
    uint64_t bytes;
    uint64_t sectors;  // 0: refused
    int32_t removable;
  };
  // 134217729 bytes is 128 MiB plus one, 262144 whole sectors. removable is 1 for every row up to
  // that size and 0 for the 0x21C0000000-byte file, 135 GiB.
  const Case cases[] = {
      {"floppy.img", 1474560, 2880, 1},
      {"one.img", 512, 1, 1},
      {"card.img", 64ULL << 20, 131072, 1},
      {"odd.img", 134217729, 262144, 1},  // the last byte is ignored
      {"huge.img", 0x21C0000000ULL, 0x21C0000000ULL / 512, 0},
      {"short.img", 511, 0, 0},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / c.name;
    test::WriteFile(path, {});
    fs::resize_file(path, c.bytes);  // sparse
    test::RecordingChannel user;
    DiskInfo device;
    const bool opened = OpenImageDevice(path.string(), &device, user);
    EXPECT_EQ(opened, c.sectors != 0) << c.name;
    if (!opened) {
      EXPECT_EQ(user.log(), std::vector<std::string>{"message cannot open\n" + path.string() + ": under a sector"});
      continue;
    }
    EXPECT_EQ(device.deviceKind, DeviceKind::Image) << c.name;
    EXPECT_EQ(device.driveNumber, 99u);
    EXPECT_EQ(device.sectorCount, c.sectors) << c.name;
    EXPECT_EQ(device.diskSectorCount, c.sectors) << c.name;
    EXPECT_EQ(device.removable, c.removable) << c.name;
    EXPECT_EQ(device.displayName, c.name);
    EXPECT_EQ(device.modelName, c.name);
    EXPECT_EQ(device.openPath, path.string());
    EXPECT_EQ(device.sourcePath, path.string());
  }
  test::RecordingChannel user;
  DiskInfo device;
  // A directory is refused with "is a directory" rather than a size.
  EXPECT_FALSE(OpenImageDevice(dir.path().string(), &device, user));
  EXPECT_EQ(user.log(), std::vector<std::string>{"message cannot open\n" + dir.path().string() + ": is a directory"});
  // This test has no fixture TearDown, so it clears the texts it installed itself.
  InstallTexts({});
}

}  // namespace
}  // namespace vorsa
