// vorsa-cli devices, run as a user would, over a disk image attached as a
// loop device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

#include <filesystem>
#include <string>

#include "cli/json_text.h"
#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/partition_images.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

using test::CliRun;
// Runs the command through the shared CLI runner and hands back its exit status and captured
// output unchanged.
CliRun Cli(const std::string& args) { return test::RunCli(args); }

// Each case is a malformed `devices` command line that must fail with status 2 and name the
// problem; a mode spelled with the wrong case, as in "Deep", is refused like an unknown number.
TEST(CliDevices, BadArgumentsAreRefusedWithTheChoices) {
  struct Case {
    const char* args;
    const char* says;
  };
  const Case cases[] = {
      {"devices --mode", "--mode needs a value: deep (1), deleted (2)"},
      {"devices --mode 7", "unknown mode '7': expected deep (1)"},
      {"devices --mode Deep", "unknown mode 'Deep'"},
      {"devices one.img two.img", "unexpected argument 'two.img'"},
  };
  // The expected text only has to appear somewhere in the output, so any usage text printed around
  // it does not matter.
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << c.args;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << " said:\n" << run.output;
  }
}

// A read-only loop device over an image file for one test; `why` is set
// when it cannot be attached.
class ReadOnlyLoop {
 public:
  // Without root it never calls losetup and leaves the path empty with the reason. Otherwise
  // losetup's output goes into `path_`: the node on success, or the error text, which becomes
  // `why_` before the path is cleared.
  ReadOnlyLoop(const fs::path& image, const std::string& options) {
    if (geteuid() != 0) {
      why_ = "attaching loop devices needs root";
    } else if (test::RunCommand("losetup -f --show -r " + options + " '" + image.string() + "'", &path_) != 0) {
      why_ = "losetup failed: " + path_;
      path_.clear();
    }
    while (!path_.empty() && std::isspace(static_cast<unsigned char>(path_.back()))) path_.pop_back();
  }
  // Detaches only a device this object attached, so a skipped test leaves nothing behind.
  ~ReadOnlyLoop() {
    if (!path_.empty()) test::RunCommand("losetup -d '" + path_ + "'");
  }
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

 private:
  std::string path_;
  std::string why_;
};

// Attaches with -P so the kernel exposes the image's partitions as loopNpK nodes. The test skips
// when the loop device cannot be attached.
TEST(CliDevices, JsonListsAnAttachedImageWithTheModesMarks) {
  const ReadOnlyLoop attached(test::Fixture("volumes_disk.sh", "volumes_disk.img"), "-P");
  if (attached.path().empty()) GTEST_SKIP() << attached.why();
  const std::string& loop = attached.path();
  const std::string name = fs::path(loop).filename().string();
  // When the kernel did not create the first partition node under sysfs, partx adds the partition
  // nodes by hand.
  if (!fs::exists("/sys/block/" + name + "/" + name + "p1")) test::RunCommand("partx -a '" + loop + "'");

  // The system's own JSON reader both checks the output and picks the loop
  // device's entries out of it.
  const std::string pick =
      " | /usr/bin/python3 -c 'import json,sys\n"
      "for d in json.load(sys.stdin)[\"devices\"]:\n"
      "  if d[\"disk\"] == sys.argv[1]: print(d[\"kind\"], d[\"device\"], d[\"selectable\"], d[\"label\"] if "
      "d[\"kind\"] == \"volume\" else \"-\")' '" + loop + "'";
  struct Case {
    const char* mode;
    const char* volumes;  // selectable marks
    const char* disk;
  };
  // Modes are accepted by name or by number, "2" being deleted. The cases show each mode's pair of
  // marks: deep selects volumes and disk, deleted only the volumes, partition only the disk, usb
  // neither.
  const Case cases[] = {{"deep", "True", "True"}, {"2", "True", "False"}, {"partition", "False", "True"},
                        {"usb", "False", "False"}};
  for (const Case& c : cases) {
    const CliRun run = Cli(std::string("devices --json --mode ") + c.mode + " 2>/dev/null" + pick);
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string v = c.volumes;
    // Python prints booleans as True/False. The second label holds a quote and a backslash, so it
    // checks that escaping survives a JSON round trip. The empty label of p5 leaves a trailing
    // space.
    EXPECT_EQ(run.output, "volume " + loop + "p1 " + v + " FAT VOL\n" +
                              "volume " + loop + "p2 " + v + " ABCDEFGHIJ\"KLMNOP\\QRSTUVWXYZ0123\n" +
                              "volume " + loop + "p3 " + v + " Local Disk\n" +
                              "volume " + loop + "p5 " + v + " \n" +
                              "disk " + loop + " " + c.disk + " -\n")
        << "mode " << c.mode;
  }

  // Mode 6 is partition, so in the text table only the disk row carries the "*" mark.
  const CliRun table = Cli("devices --mode 6");
  ASSERT_EQ(table.status, 0) << table.output;
  EXPECT_NE(table.output.find("mode partition (6): * marks what can be scanned"), std::string::npos);
  EXPECT_NE(table.output.find("*  disk    " + loop + " "), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("   volume  " + loop + "p1 "), std::string::npos) << table.output;
}

// A whole disk of this machine that this process may not open, with its
// size from sysfs; none when every disk opens.
struct Unopenable {
  std::string node;
  uint64_t sectors = 0;
  std::string reason;  // the system's words for the refusal
};
// Walks /sys/block for whole sd, vd and nvme disks, skipping those that report no sectors or have
// no node. A disk that opens is closed again at once. Only a refusal for permission, EACCES or
// EPERM, is returned, and the first one found wins; other open errors move on to the next disk.
std::optional<Unopenable> FindUnopenableDisk() {
  for (const auto& entry : fs::directory_iterator("/sys/block")) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("sd") && !name.starts_with("vd") && !name.starts_with("nvme")) continue;
    const std::string node = "/dev/" + name;
    uint64_t sectors = 0;
    std::ifstream(entry.path() / "size") >> sectors;
    if (sectors == 0 || !fs::exists(node)) continue;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    // errno is read right after the failed open, before any other call can change it.
    if (errno == EACCES || errno == EPERM) return Unopenable{node, sectors, std::strerror(errno)};
  }
  return std::nullopt;
}

// Expects the disk row to carry the sysfs sector count, not selectable, an open error present and
// no mountPoint key, which `get` turns into None.
TEST(CliDevices, ADiskThatCannotBeOpenedIsListedWithItsSizeAndTheReason) {
  // On the machines this is built on, /dev/vda holds the root file system
  // and is kept even from root.
  const auto disk = FindUnopenableDisk();
  if (!disk) GTEST_SKIP() << "every disk of this machine opens";
  const std::string pick =
      " | /usr/bin/python3 -c 'import json,sys\n"
      "for d in json.load(sys.stdin)[\"devices\"]:\n"
      "  if d[\"disk\"] == sys.argv[1]: print(d[\"kind\"], d[\"sectorCount\"], d[\"selectable\"], "
      "d[\"openError\"] is not None, d.get(\"mountPoint\"))' " + disk->node;
  const CliRun json = Cli("devices --json 2>/dev/null" + pick);
  ASSERT_EQ(json.status, 0) << json.output;
  EXPECT_NE(json.output.find("disk " + std::to_string(disk->sectors) + " False True None\n"), std::string::npos)
      << json.output;

  const CliRun table = Cli("devices");
  ASSERT_EQ(table.status, 0) << table.output;
  EXPECT_NE(table.output.find("! what cannot be opened"), std::string::npos) << table.output;
  EXPECT_NE(table.output.find("!  disk    " + disk->node + " "), std::string::npos) << table.output;
  // The table adds a note line giving the node and the same strerror text the test captured.
  EXPECT_NE(table.output.find("! " + disk->node + ": " + disk->reason), std::string::npos) << table.output;
}

// Prints the table kind, whether a GPT came from its backup, whether the whole source is
// selectable and how many structures were skipped, then one line per partition. Partitions without
// a file system print empty name and label, hence two spaces.
TEST(CliDevices, AnImagesPartitionsAreListedWithWhatTheModeCanScan) {
  // The system's JSON reader checks the output and picks out one line per partition.
  const std::string pick =
      " | /usr/bin/python3 -c 'import json,sys\n"
      "t = json.load(sys.stdin)\n"
      "print(t[\"table\"], t[\"gptFromBackup\"], t[\"selectable\"], len(t[\"skipped\"]))\n"
      "for p in t[\"partitions\"]:\n"
      "  print(p[\"number\"], p[\"selectable\"], p[\"firstSector\"], p[\"fsName\"], p[\"label\"])'";
  struct Case {
    std::string args;
    std::string listed;
  };
  const Case cases[] = {
      {"'" + test::TableImage("mbr.img").string() + "' --mode deleted",
       "dos False False 0\n1 True 2048 FAT PRIMARY\n3 False 94208  \n5 True 20480 NTFS Logical NTFS\n"
       "6 True 38912 exFAT LOGEXFAT\n7 True 57344 FAT FAT TWELVE\n8 False 67584  \n"},
      {"'" + test::TableImage("gpt-backup.img").string() + "'",
       "gpt True True 1\n1 True 2048 NTFS GPT NTFS\n2 True 18432 exFAT GPTEXFAT\n4 True 34816 FAT GPT FAT\n"
       "7 True 43008  \n"},
      {"'" + (test::Fixture("labelled_volumes.sh", "labelled_volumes") / "exfat").string() + "' --mode recycle",
       "volume False False 0\n0 True 0 exFAT Photos 2024\n"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli("devices " + c.args + " --json" + pick);
    EXPECT_EQ(run.status, 0) << c.args;
    EXPECT_EQ(run.output, c.listed) << c.args;
  }

  // An EBR chain that loops back is reported as one skipped damaged structure instead of being
  // followed again.
  const CliRun table = Cli("devices '" + test::TableImage("ebr-loop.img").string() + "' --mode deleted");
  ASSERT_EQ(table.status, 0) << table.output;
  EXPECT_NE(
      table.output.find("*  5      20480  16384    8.00(MB)   07       NTFS   Logical NTFS (ebr-loop.img5: NTFS)"),
      std::string::npos)
      << table.output;
  EXPECT_NE(table.output.find("1 damaged table structure skipped (--debug lists it)"), std::string::npos)
      << table.output;
  // --debug names the exact entry, its byte offset and field that closed the loop.
  const CliRun debug = Cli("devices '" + test::TableImage("ebr-loop.img").string() + "' --debug");
  EXPECT_NE(debug.output.find("  partition table entry at byte 33554894: field 'first sector' at +8: links back to "
                              "an extended boot record already read"),
            std::string::npos)
      << debug.output;
}

// A disk that one file system fills, without a table, is listed as a volume
// of its own: its one "partition" is that file system, as for an image.
TEST(CliDevices, ALoopDeviceOfABareVolumeListsItsFileSystem) {
  // No -P, since a bare volume has no table to expose.
  const ReadOnlyLoop attached(test::Fixture("labelled_volumes.sh", "labelled_volumes") / "exfat", "");
  if (attached.path().empty()) GTEST_SKIP() << attached.why();
  const std::string& loop = attached.path();

  // stderr is merged into the pipe, so any warning text would break json.load; this also checks
  // that nothing is written to stderr.
  const CliRun run = Cli("devices " + loop + " --json 2>&1 | /usr/bin/python3 -c 'import json,sys\n"
                         "t = json.load(sys.stdin)\n"
                         "print(t[\"table\"], len(t[\"skipped\"]))\n"
                         "for p in t[\"partitions\"]:\n"
                         "  print(p[\"number\"], p[\"selectable\"], p[\"firstSector\"], p[\"fsName\"], p[\"label\"])'");
  EXPECT_EQ(run.output, "volume 0\n0 True 0 exFAT Photos 2024\n");
  // Partition 0 is the whole bare volume; its listing must not describe it as a partition of some
  // disk.
  const CliRun listed = Cli("list " + loop + " --partition 0 --fs-only");
  EXPECT_EQ(listed.status, 0) << listed.output;
  EXPECT_EQ(listed.output.find("partition of"), std::string::npos) << listed.output;
}

TEST(CliJson, StringsAreEscapedAndAlwaysValidUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\tnew\nbell\x07" + std::string(1, '\0') + "del\x7F", "\"tab\\tnew\\nbell\\u0007\\u0000del\\u007f\""},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},                          // not UTF-8 at all
      {"\xC3", "\"\xEF\xBF\xBD\""},                          // cut short
      {"\xC0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},          // overlong zero
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a surrogate
      {"\xE2\x82x", "\"\xEF\xBF\xBD\xEF\xBF\xBDx\""},
  };
  for (const Case& c : cases) EXPECT_EQ(cli::JsonString(c.in), c.out);
}

}  // namespace
}  // namespace vorsa
