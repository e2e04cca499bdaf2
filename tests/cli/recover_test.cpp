// vorsa-cli recover, and what every command does with signals, unwritable
// output and modes that do not apply, run as a new and as a hostile user
// would.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/faulty_file.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::Quoted;

CliRun Cli(const std::string& args) { return test::RunCli(args); }
bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

// An empty image: the scan is quick and finds nothing.
class RecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir / "blank.img";
    std::ofstream(image).close();
    fs::resize_file(image, 16 << 20);
  }
  test::TempDir dir;
  fs::path image;
};

// Each case is a command line that must be refused before any work starts. The check needs status
// 2 and a reason that contains the expected phrase.
TEST_F(RecoverTest, BadArgumentsAreRefusedWithTheReason) {
  struct Case {
    std::string args;
    std::string says;
  };
  // The image path is quoted once for the shell and spliced into every case, so a path with spaces
  // cannot split an argument.
  const std::string img = Quoted(image);
  // Most cases are recover mistakes. The last three show that a repeated option is refused by
  // scan, sweep and devices as well.
  const Case cases[] = {
      {"recover", "no SOURCE given"},
      {"recover " + img, "--to DIR is needed"},
      {"recover " + img + " --to", "--to needs a value"},
      {"recover " + img + " --to a --to b", "--to given twice"},
      {"recover " + img + " --to a --overwrite --skip", "--overwrite and --skip exclude each other"},
      {"recover " + img + " --to a --on-read-error some", "unknown --on-read-error 'some'"},
      {"recover " + img + " --to a --mode fast", "unknown --mode 'fast'"},
      {"recover " + img + " --to a --find 'a|b'", "unusable --find 'a|b'"},
      {"recover " + img + " --to a --dry-run --report r.xml", "cannot go with --dry-run"},
      {"recover " + img + " --to a --null", "--null goes with --dry-run"},
      {"recover " + img + " --to a --json=yes", "--json takes no value"},
      {"recover " + img + " b.img --to a", "more than one SOURCE"},
      {"recover " + img + " --to a --fast", "unknown option '--fast'"},
      {"recover " + img + " --to a --types jpg,nope", "--types: 'nope' is no file type"},
      {"recover " + img + " --to a --types jpg --no-carve", "--types and --no-carve exclude each other"},
      {"recover " + img + " --to a --partition 0x", "--partition takes a partition number, not '0x'"},
      {"recover " + img + " --to a --partition 0x100000000", "not '0x100000000'"},
      {"scan " + img + " --mode deep --mode deep", "--mode given twice"},
      {"sweep " + img + " --range 0:1 --range 0:2", "--range given twice"},
      {"devices --json --json", "--json given twice"},
  };
  // Cases run one after another in a single test, so the failure messages carry the arguments to
  // show which line broke.
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    // Status 2 marks a usage error. Other tests here expect 1 for a run that fails while working
    // and 3 for a save with damaged files.
    EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << c.args << " said:\n" << run.output;
  }
  // "a" is relative to the test process's working directory. None of the refused `--to a` runs may
  // have made that folder before refusing.
  EXPECT_FALSE(fs::exists("a"));
}

// A file whose name starts with a dash can only be given after `--`. Each command must then take
// it as SOURCE and not as an option.
TEST_F(RecoverTest, DoubleDashEndsTheOptionsOfEveryCommand) {
  const fs::path dashed = dir / "-odd.img";
  fs::copy_file(image, dashed);
  // Runs start inside dir so that -odd.img is a relative name beginning with '-'. The CLI path is
  // single-quoted by hand because VORSA_CLI is a plain string.
  const std::string inDir = "cd " + Quoted(dir.path()) + " && '" + VORSA_CLI + "' ";
  std::string output;
  // `--to out` comes before `--`, so options still parse there, and out is made relative to dir.
  EXPECT_EQ(test::RunCommand(inDir + "recover --to out -- -odd.img", &output), 0) << output;
  EXPECT_TRUE(Has(output, "source: -odd.img")) << output;
  EXPECT_EQ(test::RunCommand(inDir + "scan -- -odd.img", &output), 0) << output;
  EXPECT_EQ(test::RunCommand(inDir + "sweep -- -odd.img", &output), 0) << output;
  EXPECT_EQ(test::RunCommand(inDir + "identify -- -odd.img", &output), 0) << output;
  // Cleared so the check after the devices run cannot be met by text left over from the runs
  // before it.
  output.clear();
  // After `--`, `--json` is a positional argument. devices takes none, so this is a usage error
  // with status 2 rather than JSON output.
  EXPECT_EQ(test::RunCommand(inDir + "devices -- --json", &output), 2) << output;
  EXPECT_TRUE(Has(output, "unexpected argument '--json'")) << output;
}

// An image file asked for mode deleted is scanned as deep instead. The change must be said on the
// output, while stdout holds nothing but the JSON summary.
TEST_F(RecoverTest, ASettledModeIsAnnouncedAndTheSummaryIsOneJsonObject) {
  const fs::path out = dir / "out";
  // `'*.jpg'` is single-quoted so the shell hands the pattern to the CLI unexpanded.
  CliRun run = Cli("recover " + Quoted(image) + " --to " + Quoted(out) + " --mode deleted --json --find '*.jpg'");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "vorsa-cli: mode deleted settled to deep: an image file is always deep scanned"))
      << run.output;
  // stdout alone is the JSON object.
  std::string json;
  // A second run sends stderr to /dev/null and pipes stdout into Python's json.load. That load
  // fails unless stdout is exactly one JSON document. The pipeline's status is Python's, so 0
  // means it parsed and printed the mode and the found-file count.
  ASSERT_EQ(test::RunCommand("'" + std::string(VORSA_CLI) + "' recover " + Quoted(image) + " --to " + Quoted(out) +
                                 " --json 2>/dev/null | /usr/bin/python3 -c 'import json,sys; o=json.load(sys.stdin); "
                                 "print(o[\"mode\"], o[\"found\"][\"files\"])'",
                             &json),
            0)
      << json;
  // On the blank image the settled mode is deep and zero files are found.
  EXPECT_EQ(json, "deep 0\n");
  // Neither run found anything, so the `--to` folder must not have been created.
  EXPECT_FALSE(fs::exists(out)) << "nothing found, nothing made";
}

// A run stopped by a signal must say so and exit with the shell's convention of 128 plus the
// signal number.
TEST_F(RecoverTest, SignalsEndWithTheirStatus) {
  const fs::path big = dir / "big.img";
  std::ofstream(big).close();
  // The 64ULL keeps the shift in 64 bits, because `64 << 30` as int would overflow. The file is 64
  // GiB long, but resize_file writes none of it.
  fs::resize_file(big, 64ULL << 30);  // sparse: long to scan
  struct Case {
    const char* signal;
    const char* command;
    int status;
  };
  // TERM is signal 15, giving 143; INT is 2, giving 130. scan is checked for TERM as well as
  // recover.
  for (const Case& c : {Case{"TERM", "recover", 143}, Case{"INT", "recover", 130}, Case{"TERM", "scan", 143}}) {
    std::string output;
    const std::string args = std::string(c.command) + " " + Quoted(big) +
                             (std::string(c.command) == "recover" ? " --to " + Quoted(dir / "out") : "");
    // timeout sends the named signal after 1 second. `--preserve-status` makes timeout return the
    // CLI's own exit status instead of its 124, so the 128-plus value checked below comes from how
    // the CLI ended.
    const int status = test::RunCommand(std::string("timeout --foreground --preserve-status -s ") + c.signal + " 1 '" +
                                            VORSA_CLI + "' " + args,
                                        &output);
    EXPECT_EQ(status, c.status) << c.signal << " " << c.command << "\n" << output;
    // A bare kill would also give the status. The message proves the CLI caught the signal and
    // reported an unfinished run.
    EXPECT_TRUE(Has(output, "stopped before the end")) << output;
  }
}

// When stdout cannot be written, every command must exit 1 and name the error, with the system's
// text after "write error:".
TEST_F(RecoverTest, OutputThatCannotBeWrittenFailsAsCatDoes) {
  struct Case {
    std::string command;
    std::string says;
  };
  // The quoted program path ends in a space so each case can append its arguments directly.
  const std::string cli = "'" + std::string(VORSA_CLI) + "' ";
  // /dev/full fails every write with "No space left on device", and `>&-` closes stdout so writes
  // fail with "Bad file descriptor". In the Python case the pipe's read end is closed before the
  // CLI starts. restore_signals=False leaves SIGPIPE ignored as Python sets it, so the write
  // returns an error instead of killing the process, and Python exits with the CLI's status.
  const Case cases[] = {
      {"{ " + cli + "devices --json > /dev/full; }", "write error: No space left on device"},
      {"{ " + cli + "recover " + Quoted(image) + " --to " + Quoted(dir / "o") + " --json > /dev/full; }",
       "write error: No space left on device"},
      {"{ " + cli + "--help >&-; }", "write error: Bad file descriptor"},
      // A reader that has gone, with SIGPIPE ignored as some shells and services do.
      {"/usr/bin/python3 -c \"import os,subprocess; r,w=os.pipe(); os.close(r); "
       "raise SystemExit(subprocess.run([" + std::string("'") + VORSA_CLI + "', '--version'], stdout=w, "
       "restore_signals=False).returncode)\"",
       "write error: Broken pipe"},
  };
  for (const Case& c : cases) {
    std::string output;
    // All four cases share status 1, the status for a run that failed while working.
    EXPECT_EQ(test::RunCommand(c.command, &output), 1) << c.command << "\n" << output;
    EXPECT_TRUE(Has(output, c.says)) << c.command << "\n" << output;
  }
}

// A loop device over a partitioned sample image, attached for one test.
class LoopDevice {
 public:
  // Only root tries to attach. `losetup -f --show -P` takes a free loop device, prints its name
  // into path_ and asks for partition nodes. On any failure path_ is cleared, so an empty path()
  // tells the test there is no device and the destructor does nothing.
  explicit LoopDevice(const fs::path& image) {
    if (::geteuid() != 0 || test::RunCommand("losetup -f --show -P '" + image.string() + "'", &path_) != 0) {
      path_.clear();
      return;
    }
    // Drops the newline losetup prints after the device name.
    path_.erase(path_.find_last_not_of("\n") + 1);
    // When the kernel made no p1 node, partx -a adds the partition nodes from the image's table.
    if (!fs::exists(path_ + "p1")) test::RunCommand("partx -a " + path_);
  }
  ~LoopDevice() {
    // Partition nodes are removed before the device is detached, and only for a device this object
    // attached.
    if (!path_.empty()) test::RunCommand("partx -d " + path_ + "; losetup -d " + path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Needs root, loop partition nodes and ntfs-3g; the test skips when any of them is missing.
TEST_F(RecoverTest, ModesTheDeviceListRefusesAndTargetsOnTheDeviceAreRefused) {
  const fs::path sample = dir / "sample.img";
  fs::copy_file(test::Fixture("sample_image.sh", "sample.img"), sample);
  LoopDevice loop(sample);
  // Skips unless the device is attached and its first partition node exists, since later steps use
  // the p1 and p2 names.
  if (loop.path().empty() || !fs::exists(loop.path() + "p1")) GTEST_SKIP() << "needs root and loop partitions";

  // Mode deleted on a whole disk is refused with status 1. The missing "sectors scanned" shows the
  // refusal came before any scan.
  CliRun run = Cli("scan " + loop.path() + " --mode deleted");
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "mode deleted cannot scan " + loop.path() + ": it reads volumes only")) << run.output;
  EXPECT_FALSE(Has(run.output, "sectors scanned")) << run.output;
  // recover with the same mode is refused in the same way.
  run = Cli("recover " + loop.path() + " --mode deleted --to " + Quoted(dir / "out"));
  EXPECT_EQ(run.status, 1) << run.output;

  // A folder on one partition of the disk being recovered, and the disk's
  // image scanned while a file system from it is mounted.
  const fs::path mount = dir / "mnt";
  fs::create_directories(mount);
  std::string mounted;
  // Mounts the disk's second partition so a target can sit on the device being recovered.
  if (test::RunCommand("ntfs-3g " + loop.path() + "p2 " + Quoted(mount), &mounted) != 0)
    GTEST_SKIP() << "cannot mount: " << mounted;
  // Two runs are made while the partition is mounted. One recovers from the disk's first partition
  // node, the other from the image file behind the loop device. Both targets lie on the mounted
  // partition.
  run = Cli("recover " + loop.path() + "p1 --to " + Quoted(mount / "saved"));
  const CliRun fromImage = Cli("recover " + Quoted(sample) + " --to " + Quoted(mount / "saved"));
  // Unmounted right after the runs, before the expectations and before the LoopDevice destructor
  // detaches the device under it.
  test::RunCommand("umount " + Quoted(mount));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "lies on the device being recovered")) << run.output;
  EXPECT_EQ(fromImage.status, 1) << fromImage.output;
  EXPECT_TRUE(Has(fromImage.output, "lies on the device being recovered")) << fromImage.output;
  // Both refusals must come before the scan, so neither output may hold a found count.
  EXPECT_FALSE(Has(run.output + fromImage.output, "found:")) << "refused before scanning";
}

// A small FAT16 volume made by the tools, its files known, to be damaged
// entry by entry.
class FatImage {
 public:
  // a.bin of four clusters, b.bin of three less 100 bytes, c.bin of 1000
  // bytes, and `more` files of 1000 bytes, in that order from cluster 2.
  explicit FatImage(const fs::path& dir, const std::vector<std::string>& more = {}) : image_(dir / "fat.img") {
    // `mkfs.fat -C` creates the image file; its count is in 1 KiB blocks, so 16384 makes 16 MiB,
    // and `-F 16` asks for FAT16. On failure why_ keeps the tool's output and the object stays
    // without files. Callers check why() before using it.
    std::string output;
    if (test::RunCommand("mkfs.fat -F 16 -C " + Quoted(image_) + " 16384", &output) != 0) {
      why_ = output;
      return;
    }
    bytes_ = test::ReadFile(image_);
    // Boot-sector byte 13 is the FAT sectors-per-cluster field, turned into bytes with 512-byte
    // sectors.
    clusterBytes_ = size_t{bytes_[13]} * 512;
    // a.bin fills exactly four clusters, b.bin ends 100 bytes short of its third, and c.bin fits
    // in one. With 2048-byte clusters that gives 8192, 6044 and 1000 bytes.
    std::vector<std::pair<std::string, size_t>> files{
        {"a.bin", 4 * clusterBytes_}, {"b.bin", 3 * clusterBytes_ - 100}, {"c.bin", 1000}};
    for (const std::string& name : more) files.emplace_back(name, 1000);
    for (const auto& [name, size] : files) {
      // Since C++17 the right side of `=` is evaluated first. files_.size() is therefore counted
      // before files_[name] inserts, so seeds run 1, 2, 3 and on in list order and each file gets
      // its own bytes.
      files_[name] = test::RandomBytes(size, static_cast<uint32_t>(files_.size() + 1));
      test::WriteFile(dir / name, files_[name]);
      // Each file is first written to dir and then copied into the image's root folder. The local
      // copies are left in dir.
      if (test::RunCommand("mcopy -i " + Quoted(image_) + " " + Quoted(dir / name) + " ::/" + name, &output) != 0) {
        why_ = output;
        return;
      }
    }
    // Read again once all files are in. The first read served only to learn the cluster size.
    bytes_ = test::ReadFile(image_);
  }
  const std::string& why() const { return why_; }
  size_t clusterBytes() const { return clusterBytes_; }
  const std::vector<uint8_t>& content(const std::string& name) const { return files_.at(name); }
  // Returns a copy, so each case can damage its own image while the volume as made stays intact.
  std::vector<uint8_t> bytes() const { return bytes_; }

  // The root directory entry of a short name ("A       BIN").
  size_t Entry(const std::vector<uint8_t>& image, std::string_view name11) const {
    // The root folder begins after the reserved sectors (bytes 14–15) and all FAT copies (count at
    // byte 16, size in sectors at bytes 22–23). With 4 reserved sectors and 2 FATs of 64 sectors
    // it starts at sector 132, byte 67584.
    const size_t root = (U16(image, 14) + size_t{image[16]} * U16(image, 22)) * 512;
    // Bytes 17–18 hold the root entry count and each entry is 32 bytes. Only the entry's first 11
    // bytes, the padded 8.3 name, are compared, so name11 must be exactly 11 characters.
    for (size_t at = root; at < root + U16(image, 17) * size_t{32}; at += 32)
      if (std::equal(name11.begin(), name11.end(), image.begin() + static_cast<std::ptrdiff_t>(at))) return at;
    // A missing name records a test failure but returns the root's first entry, so callers still
    // write inside the image.
    ADD_FAILURE() << "no entry " << name11;
    return root;
  }
  uint32_t FirstCluster(const std::vector<uint8_t>& image, std::string_view name11) const {
    // Entry bytes 26–27 hold the first cluster; on FAT16 that low word is the whole cluster
    // number.
    return U16(image, Entry(image, name11) + 26);
  }
  // Sets a cluster's entry in both FATs.
  static void SetFat(std::vector<uint8_t>& image, uint32_t cluster, uint16_t value) {
    // Writes the value into every FAT copy, each one starting one FAT size further on. A FAT16
    // entry is 2 little-endian bytes at cluster × 2, so whichever copy is read carries the damage.
    for (size_t copy = 0; copy < image[16]; ++copy) {
      const size_t at = (U16(image, 14) + copy * U16(image, 22)) * 512 + cluster * 2;
      image[at] = static_cast<uint8_t>(value);
      image[at + 1] = static_cast<uint8_t>(value >> 8);
    }
  }
  // Little-endian 16-bit read. It returns size_t so callers can multiply offsets without
  // narrowing.
  static size_t U16(const std::vector<uint8_t>& image, size_t at) { return image[at] | size_t{image[at + 1]} << 8; }

 private:
  fs::path image_;
  std::string why_;
  std::vector<uint8_t> bytes_;
  size_t clusterBytes_ = 0;
  std::map<std::string, std::vector<uint8_t>> files_;
};

// A folder that holds `bytes` at most: a tmpfs of that size.
class SmallFolder {
 public:
  // The folder is always created, but only root mounts the size-limited tmpfs on it. Elsewhere
  // mounted() is false and the tests that need the limit skip.
  SmallFolder(const fs::path& path, uint64_t bytes) : path_(path) {
    fs::create_directories(path_);
    mounted_ = ::geteuid() == 0 &&
               test::RunCommand("mount -t tmpfs -o size=" + std::to_string(bytes) + " tmpfs " + Quoted(path_)) == 0;
  }
  ~SmallFolder() {
    // Unmounts only what this object mounted. The folder is left behind for the next case that
    // uses the same path.
    if (mounted_) test::RunCommand("umount " + Quoted(path_));
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path path_;
  bool mounted_ = false;
};

// The saved file whose name is `name`, anywhere below `folder`.
std::optional<fs::path> SavedFile(const fs::path& folder, const std::string& name) {
  // A missing folder gives nullopt instead of letting the directory iterator throw.
  if (!fs::is_directory(folder)) return std::nullopt;
  // Returns the first regular file with that name in iteration order, so each search relies on the
  // name being unique in the saved tree.
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
  return std::nullopt;
}

// Runs vorsa-cli with `args`, its stdout into `file`; what it said on stderr
// is the run's output.
CliRun CliInto(const std::string& args, const fs::path& file) {
  CliRun run;
  // The braces make the stdout redirection belong to the CLI alone, so the text RunCommand
  // captures is what the CLI wrote on stderr.
  run.status = test::RunCommand("{ '" + std::string(VORSA_CLI) + "' " + args + " > " + Quoted(file) + "; }", &run.output);
  return run;
}

// What `python3 -c CODE` prints about a JSON file (its object is `o`).
std::string JsonFacts(const fs::path& json, const std::string& code) {
  // The Python code sits inside single quotes, so `code` may use only double quotes. The JSON
  // file's path is passed as argv[1] rather than spliced into the code.
  std::string out;
  test::RunCommand("/usr/bin/python3 -c 'import json,sys; o=json.load(open(sys.argv[1])); " + code + "' " +
                       Quoted(json),
                   &out);
  return out;
}

// The file system gives back each file from a damaged FAT. The broken one is saved as far as its
// clusters can be followed, counted as partial, and named with its reason in the JSON summary and
// the XML report.
TEST_F(RecoverTest, ADamagedEntryIsSavedAsFarAsItsClustersGoAndSaidToBeSo) {
  FatImage fat(dir.path());
  if (!fat.why().empty()) GTEST_SKIP() << "cannot make the volume: " << fat.why();
  // Cluster size in bytes, used to state how much of each damaged file comes back.
  const size_t cluster = fat.clusterBytes();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* file;       // the damaged file
    size_t savedBytes;      // what comes back of it: its first bytes, then zeros
    const char* reason;
  };
  const Case cases[] = {
      {"a chain that comes back to its first cluster",
       [&](auto& image) {
         // a.bin's second cluster is pointed back at its first, so the chain runs first, first+1,
         // first and loops. Only two clusters can be saved.
         const uint32_t first = fat.FirstCluster(image, "A       BIN");
         FatImage::SetFat(image, first + 1, static_cast<uint16_t>(first));
       },
       "a.bin", 2 * cluster, "comes back to cluster"},
      {"a chain whose cluster names itself",
       [&](auto& image) {
         const uint32_t first = fat.FirstCluster(image, "A       BIN");
         // The third cluster points to itself, so the chain runs first, first+1, first+2, first+2.
         // Three of a.bin's four clusters come back.
         FatImage::SetFat(image, first + 2, static_cast<uint16_t>(first + 2));
       },
       "a.bin", 3 * cluster, "comes back to cluster"},
      // The save goes to a folder of 2 MiB: the entry's 4 GiB must not
      // refuse it.
      {"a size larger than the volume",
       [&](auto& image) {
         // Entry bytes 28–31 are the 32-bit file size. Writing 00 FF FF FF makes it 0xFFFFFF00,
         // close to 4 GiB. b.bin still has only three clusters, so it comes back as its bytes plus
         // the 100 zero bytes left in its last cluster on this new volume.
         const size_t at = fat.Entry(image, "B       BIN") + 28;
         image[at] = 0x00, image[at + 1] = image[at + 2] = image[at + 3] = 0xFF;
       },
       "b.bin", 3 * cluster, "more than the volume"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the undamaged volume, so the cases do not pile up damage.
    std::vector<uint8_t> image = fat.bytes();
    c.damage(image);
    const fs::path damaged = dir / "damaged.img";
    test::WriteFile(damaged, image);
    const fs::path target = dir / "target";
    // A 2 MiB tmpfs (2 << 20 bytes) is made for each case and unmounted when the iteration ends.
    SmallFolder small(target, 2 << 20);
    if (!small.mounted()) GTEST_SKIP() << "needs root for a tmpfs target";
    const fs::path out = target / "out";
    const CliRun run = CliInto("recover " + Quoted(damaged) + " --to " + Quoted(out) + " --report " +
                                   Quoted(dir / "report.xml") + " --json",
                               dir / "summary.json");
    // Status 3 is a save that finished with a damaged file.
    EXPECT_EQ(run.status, 3) << run.output;

    const std::optional<fs::path> saved = SavedFile(out, c.file);
    ASSERT_TRUE(saved) << "not saved";
    std::vector<uint8_t> expected = fat.content(c.file);
    // resize cuts the expected bytes to what the chain reaches, or pads them with zeros up to
    // savedBytes as in the size case.
    expected.resize(c.savedBytes);
    EXPECT_EQ(test::ReadFile(*saved), expected);
    // The two files the damage did not touch must come back whole and byte for byte.
    for (const char* whole : {"a.bin", "b.bin", "c.bin"}) {
      if (std::string(whole) == c.file) continue;
      const std::optional<fs::path> other = SavedFile(out, whole);
      ASSERT_TRUE(other) << whole;
      EXPECT_EQ(test::ReadFile(*other), fat.content(whole)) << whole;
    }

    // The Python line prints four facts: whole is at least 2, exactly one partial, none failed,
    // and the damaged file's problem holds the reason. If no problem names the file, `[0]` raises
    // and nothing matches.
    EXPECT_EQ(JsonFacts(dir / "summary.json",
                        "print(o[\"whole\"] >= 2, o[\"partial\"], o[\"failed\"], "
                        "[p[\"reason\"] for p in o[\"problems\"] if p[\"path\"].endswith(\"" +
                            std::string(c.file) + "\")][0].find(\"" + c.reason + "\") >= 0)"),
              "True 1 0 True\n");
    std::ifstream report(dir / "report.xml");
    const std::string xml{std::istreambuf_iterator<char>(report), {}};
    // The report's fileobject for the damaged file runs from its filename element up to the
    // closing fileobject tag.
    const size_t object = xml.find(std::string(c.file) + "</filename>");
    ASSERT_NE(object, std::string::npos) << xml;
    const std::string entry = xml.substr(object, xml.find("</fileobject>", object) - object);
    // The reported size must be what was saved, not the size the entry claims.
    EXPECT_TRUE(Has(entry, "<filesize>" + std::to_string(c.savedBytes) + "</filesize>")) << entry;
    EXPECT_TRUE(Has(entry, c.reason)) << entry;
  }
}

// The report's fileobject of the saved file `name`.
std::string ReportEntry(const fs::path& report, const std::string& name) {
  // Reads the whole XML report into one string.
  std::ifstream in(report);
  const std::string xml{std::istreambuf_iterator<char>(in), {}};
  // The leading "/" makes "a.bin" match only as a whole path component, so a name such as "xa.bin"
  // is not taken for it.
  const size_t at = xml.find("/" + name + "</filename>");
  // An absent file gives an empty entry, so the caller's checks fail and print it empty.
  if (at == std::string::npos) return {};
  return xml.substr(at, xml.find("</fileobject>", at) - at);
}

// One sector of a.bin is made unreadable. The summary counts and the report status must then match
// each `--on-read-error` policy.
TEST_F(RecoverTest, EachReadErrorPolicySaysWhatItWrote) {
  FatImage fat(dir.path());
  if (!fat.why().empty()) GTEST_SKIP() << "cannot make the volume: " << fat.why();
  const std::vector<uint8_t> image = fat.bytes();
  test::WriteFile(dir / "fat.img", image);
  // The second cluster of a.bin cannot be read: its first sector lies this
  // many bytes into the file.
  const size_t cluster = fat.clusterBytes();
  const uint32_t first = fat.FirstCluster(image, "A       BIN");
  // The data area starts after the root folder: the root's offset plus its entry count times 32
  // bytes.
  const size_t dataStart = (FatImage::U16(image, 14) + size_t{image[16]} * FatImage::U16(image, 22)) * 512 +
                           FatImage::U16(image, 17) * size_t{32};
  // Clusters are numbered from 2, so cluster N starts (N − 2) clusters into the data area, and one
  // more cluster reaches a.bin's second. Take data at byte 83968, first = 2 and 2048-byte
  // clusters: (83968 + 0 + 2048) / 512 = sector 168.
  const size_t badSector = (dataStart + (first - 1 - 1) * cluster + cluster) / 512;
  // The bad sector begins exactly one cluster into a.bin.
  const size_t badAt = cluster;

  struct Case {
    const char* policy;
    size_t savedBytes;  // of a.bin: its first bytes, with zeros for the bad sector when it is longer
    const char* status;  // in the report
    const char* json;    // the summary's counts
  };
  // clear leaves a.bin empty. keep stops a.bin at the bad sector, keeping one cluster. all writes
  // all four clusters with the bad 512 bytes as zeros, counted as withGaps.
  const Case cases[] = {
      {"clear", 0, "emptied", "whole 2 withGaps 0 partial 0 emptied 1"},
      {"keep", badAt, "partial", "whole 2 withGaps 0 partial 1 emptied 0"},
      {"all", 4 * cluster, "gaps", "whole 2 withGaps 1 partial 0 emptied 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.policy);
    // The source is a FUSE file serving fat.img's bytes while reads of badSector fail. It is made
    // again for each policy.
    test::FaultyFile source(image.size(), "--image " + Quoted(dir / "fat.img") + " --fail " + std::to_string(badSector) + ":1");
    if (!source.mounted()) GTEST_SKIP() << "no FUSE file here: " << source.why();
    const fs::path out = dir / (std::string("out-") + c.policy);
    const CliRun run = CliInto("recover " + Quoted(source.path()) + " --to " + Quoted(out) + " --on-read-error " +
                                   c.policy + " --report " + Quoted(dir / "report.xml") + " --json",
                               dir / "summary.json");
    EXPECT_EQ(run.status, 3) << run.output;

    const std::optional<fs::path> saved = SavedFile(out, "a.bin");
    ASSERT_TRUE(saved) << run.output;
    std::vector<uint8_t> expected = fat.content("a.bin");
    expected.resize(c.savedBytes);
    // Only a copy that runs past the bad sector holds it, and those 512 bytes must be zeros. For
    // keep, savedBytes equals badAt and nothing is filled.
    if (c.savedBytes > badAt) std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(badAt), 512, 0);
    EXPECT_EQ(test::ReadFile(*saved), expected);
    for (const char* whole : {"b.bin", "c.bin"}) {
      const std::optional<fs::path> other = SavedFile(out, whole);
      ASSERT_TRUE(other) << whole;
      EXPECT_EQ(test::ReadFile(*other), fat.content(whole)) << whole;
    }
    EXPECT_EQ(JsonFacts(dir / "summary.json",
                        "print(\"whole\", o[\"whole\"], \"withGaps\", o[\"withGaps\"], \"partial\", o[\"partial\"], "
                        "\"emptied\", o[\"emptied\"])"),
              std::string(c.json) + "\n");
    const std::string entry = ReportEntry(dir / "report.xml", "a.bin");
    EXPECT_TRUE(Has(entry, std::string("<vorsa:status>") + c.status + "</vorsa:status>")) << entry;
    // Only the gaps status has its zero-filled run listed in the report, at the bad sector's
    // offset within a.bin and 512 bytes long.
    if (std::string(c.status) == "gaps")
      EXPECT_TRUE(Has(entry, "<byte_run file_offset='" + std::to_string(badAt) + "' fill='0' len='512'/>")) << entry;
  }
}

// An exFAT volume of `mib` MiB mounted through exfat-fuse on a loop device
// for one test: a target that ignores case and refuses some characters, as
// a USB stick is.
class ExfatTarget {
 public:
  // A zero-filled file of `mib` MiB is formatted as exFAT, attached to a free loop device and
  // mounted through FUSE. If any step fails, mounted_ stays false. loop_ is kept once attached so
  // the destructor can detach it.
  ExfatTarget(const fs::path& dir, int mib) : image_(dir / "target.img"), mount_(dir / "target") {
    fs::create_directories(mount_);
    std::ofstream(image_).close();
    fs::resize_file(image_, uint64_t(mib) << 20);
    if (::geteuid() != 0 || test::RunCommand("mkfs.exfat " + Quoted(image_)) != 0 ||
        test::RunCommand("losetup -f --show " + Quoted(image_), &loop_) != 0)
      return;
    // Drops the newline losetup prints after the device name.
    loop_.erase(loop_.find_last_not_of("\n") + 1);
    mounted_ = test::RunCommand("mount.exfat-fuse " + loop_ + " " + Quoted(mount_)) == 0;
  }
  ~ExfatTarget() {
    // Unmounts before detaching, since the mount sits on the loop device.
    if (mounted_) test::RunCommand("umount " + Quoted(mount_));
    if (!loop_.empty()) test::RunCommand("losetup -d " + loop_);
  }
  bool mounted() const { return mounted_; }
  const fs::path& path() const { return mount_; }

 private:
  fs::path image_;
  fs::path mount_;
  std::string loop_;
  bool mounted_ = false;
};

// Two names that clash only in case, and one name exFAT refuses, must all reach the exFAT target.
// Six files come out, none lost or replaced.
TEST_F(RecoverTest, EveryFileReachesACaseBlindTargetOnceUnderAReadableName) {
  // The three added 1000-byte files make six in all: report.txt, other.txt and q.txt are written
  // after a.bin, b.bin and c.bin.
  FatImage fat(dir.path(), {"report.txt", "other.txt", "q.txt"});
  if (!fat.why().empty()) GTEST_SKIP() << "cannot make the volume: " << fat.why();
  std::vector<uint8_t> image = fat.bytes();
  // Names no tool writes: one that differs from another only in case, and
  // one with a character FAT refuses.
  auto rename = [&](std::string_view from, std::string_view to) {
    // Overwrites the 11 name bytes of the root entry found by its current 8.3 name.
    const size_t at = fat.Entry(image, from);
    std::copy(to.begin(), to.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    image[at + 12] = 0;  // no lower-case flags
  };
  // report.txt was written in lower case. other.txt now shows as REPORT.TXT, a second name that
  // differs only in case, which a case-blind target cannot hold beside it.
  rename("OTHER   TXT", "REPORT  TXT");
  // exFAT refuses '?', so this file is expected under WHAT_.TXT.
  rename("Q       TXT", "WHAT?   TXT");
  test::WriteFile(dir / "source.img", image);

  struct Case {
    const char* what;
    const char* options;
  };
  // Both runs must save six files. With `--overwrite` as well, one REPORT name must not replace
  // the other.
  for (const Case& c : {Case{"kept apart", ""}, Case{"with --overwrite", " --overwrite"}}) {
    SCOPED_TRACE(c.what);
    // A new 8 MiB exFAT target for each case, detached at the end of the iteration.
    ExfatTarget target(dir.path(), 8);
    if (!target.mounted()) GTEST_SKIP() << "needs root and a loop device";
    const CliRun run = CliInto("recover " + Quoted(dir / "source.img") + " --to " + Quoted(target.path() / "out") +
                                   c.options + " --json",
                               dir / "summary.json");
    EXPECT_EQ(run.status, 0) << run.output;
    // All six saved whole, none skipped, none failed.
    EXPECT_EQ(JsonFacts(dir / "summary.json", "print(o[\"whole\"], o[\"skipped\"], o[\"failed\"])"), "6 0 0\n");

    // Each found file once, byte for byte, under the names the target took.
    std::map<std::string, std::vector<uint8_t>> saved;
    // Maps saved names to their bytes. A name saved twice would collapse into one key, which the
    // size check below would catch.
    for (const auto& entry : fs::recursive_directory_iterator(target.path() / "out"))
      if (entry.is_regular_file()) saved[entry.path().filename().string()] = test::ReadFile(entry.path());
    std::map<std::string, std::vector<uint8_t>> expected{
        {"a.bin", fat.content("a.bin")}, {"b.bin", fat.content("b.bin")}, {"c.bin", fat.content("c.bin")},
        {"WHAT_.TXT", fat.content("q.txt")}};
    // Which of the two report files comes first is the directory's order.
    const bool lowerFirst = saved.count("report.txt") && saved["report.txt"] == fat.content("report.txt");
    expected[lowerFirst ? "report.txt" : "REPORT.TXT"] = fat.content(lowerFirst ? "report.txt" : "other.txt");
    expected[lowerFirst ? "REPORT (2).TXT" : "report (2).txt"] = fat.content(lowerFirst ? "other.txt" : "report.txt");
    // Equal counts mean no file was lost and none saved twice.
    EXPECT_EQ(saved.size(), expected.size());
    for (const auto& [name, bytes] : expected) EXPECT_EQ(saved[name], bytes) << name;
  }
}

// Names no tool writes, patched into the root entries of a FAT volume the
// tools made: each is listed and saved under a stand-in a person can read,
// with all its bytes, and the file inside a folder so named comes back below
// it.
TEST_F(RecoverTest, HostileNamesAreListedAndSavedUnderReadableNames) {
  // A FAT volume is made by the tools and its root entries are then patched to names that are
  // hostile on a target.
  const fs::path volume = dir / "names.img";
  const std::vector<uint8_t> plain = test::RandomBytes(1000, 7);
  const std::vector<uint8_t> inner = test::RandomBytes(3000, 8);
  test::WriteFile(dir / "c.bin", plain);
  test::WriteFile(dir / "inner.bin", inner);
  const std::string mtools = " -i " + Quoted(volume) + " ";
  std::string output;
  // One shell chain makes the volume, copies c.bin to the root, makes folder SUB and copies
  // inner.bin into it. Any step failing skips the test.
  if (test::RunCommand("mkfs.fat -F 16 -C " + Quoted(volume) + " 16384 && mcopy" + mtools + Quoted(dir / "c.bin") +
                           " ::/c.bin && mmd" + mtools + "::/SUB && mcopy" + mtools + Quoted(dir / "inner.bin") +
                           " ::/SUB/inner.bin",
                       &output) != 0)
    GTEST_SKIP() << "cannot make the volume: " << output;
  const std::vector<uint8_t> made = test::ReadFile(volume);

  struct Case {
    const char* what;
    std::string_view entry;     // the 8.3 name patched
    std::string_view patched;   // what it becomes
    const char* listed;         // the path `list` shows
    const char* savedFolder;    // the folder the file is saved in, below the volume's
    const char* savedName;
    const std::vector<uint8_t>* bytes;
  };
  // `list` shows a control byte as `\x01`, and the saved name percent-encodes it as %01 and a
  // slash as %2F. A name ".." gets a leading underscore in both.
  const Case cases[] = {
      {"a control byte in an 8.3 name", "C       BIN", std::string_view("C\x01      BIN", 11), "c\\x01.bin", "",
       "c%01.bin", &plain},
      {"a file named ..", "C       BIN", "..         ", "_..", "", "_..", &plain},
      {"a name holding a slash", "C       BIN", "C/D     BIN", "c%2Fd.bin", "", "c%2Fd.bin", &plain},
      {"a folder named .. and the file in it", "SUB        ", "..         ", "_../inner.bin", "_..", "inner.bin",
       &inner},
  };
  // Root offset as in FatImage::Entry. The search starts there so the name cannot match bytes in
  // the boot sector or the FATs.
  const size_t root = (FatImage::U16(made, 14) + size_t{made[16]} * FatImage::U16(made, 22)) * 512;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = made;
    // The first 11-byte match from the root. For "SUB" that is its root entry, which comes before
    // the folder's own contents in the data area.
    const auto entry = std::search(image.begin() + static_cast<std::ptrdiff_t>(root), image.end(), c.entry.begin(),
                                   c.entry.end());
    ASSERT_NE(entry, image.end());
    // Renaming SUB to ".." leaves a root entry that reads like a parent-folder link but holds
    // inner.bin.
    std::copy(c.patched.begin(), c.patched.end(), entry);
    const fs::path patched = dir / "patched.img";
    test::WriteFile(patched, image);

    const CliRun list = CliInto("list " + Quoted(patched), dir / "list.txt");
    EXPECT_EQ(list.status, 0) << list.output;
    std::ifstream in(dir / "list.txt");
    const std::string listing{std::istreambuf_iterator<char>(in), {}};
    EXPECT_TRUE(Has(listing, std::string("  ") + c.listed + "\n")) << listing;

    const fs::path out = dir / "out";
    // Emptied so SavedFile can only find what this case saved.
    fs::remove_all(out);
    const CliRun run = Cli("recover " + Quoted(patched) + " --to " + Quoted(out));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::optional<fs::path> saved = SavedFile(out, c.savedName);
    ASSERT_TRUE(saved) << run.output;
    EXPECT_EQ(test::ReadFile(*saved), *c.bytes);
    // Only the folder case names a saved folder. inner.bin must sit inside "_..", not above the
    // output folder.
    if (*c.savedFolder) EXPECT_EQ(saved->parent_path().filename(), c.savedFolder);
  }
}

// A FAT image of three files, made by the tools, for the tests below.
class SavedFilesTest : public RecoverTest {
 protected:
  // The base SetUp runs first for dir and the blank image. FatImage writes dir/fat.img, which the
  // tests below recover. A skip in SetUp also skips the test body.
  void SetUp() override {
    RecoverTest::SetUp();
    fat.emplace(dir.path());
    if (!fat->why().empty()) GTEST_SKIP() << "cannot make the volume: " << fat->why();
  }
  // Made in SetUp rather than at construction, so a failed build can skip the test.
  std::optional<FatImage> fat;
};

TEST_F(SavedFilesTest, TheTargetIsCheckedBeforeTheScanWithTheRealReason) {
  // A read-only file system with a folder inside.
  SmallFolder readOnly(dir / "ro", 1 << 20);
  if (!readOnly.mounted()) GTEST_SKIP() << "needs root for a read-only mount";
  fs::create_directories(dir / "ro/inside");
  // From here on, writes under ro fail with "Read-only file system".
  ASSERT_EQ(test::RunCommand("mount -o remount,ro " + Quoted(dir / "ro")), 0);
  test::WriteFile(dir / "file", {'x'});
  // The link named "loop" points to "loop", which resolves in dir to itself, so following it fails
  // with "Too many levels of symbolic links".
  fs::create_symlink("loop", dir / "loop");
  struct Case {
    fs::path target;
    std::string says;
  };
  // An existing folder that cannot take files gives "cannot save there". A folder that must first
  // be made gives "cannot make the folder". Each message names the target as given.
  const Case cases[] = {
      {dir / "ro/inside", "ro/inside: cannot save there: Read-only file system"},
      {dir / "ro/new/deeper", "ro/new/deeper: cannot make the folder: Read-only file system"},
      {dir / "file", "file: cannot save there: Not a directory"},
      {dir / "file/sub", "file/sub: cannot save there: Not a directory"},
      {dir / "loop/sub", "loop/sub: cannot make the folder: Too many levels of symbolic links"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli("recover " + Quoted(dir / "fat.img") + " --to " + Quoted(c.target));
    EXPECT_EQ(run.status, 1) << c.target << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << c.target << "\n" << run.output;
    // Every refusal must come before the scan, so no output may hold a found count.
    EXPECT_FALSE(Has(run.output, "found:")) << "refused before the scan:\n" << run.output;
  }

  // A link to a folder not made yet: the folder is made where it leads,
  // through a second link that points nowhere either.
  fs::create_symlink("later/deeper", dir / "link");
  // dir/later points to dir/made, which does not exist, and dir/link points to later/deeper.
  // Recovering to link must follow both links and create made/deeper.
  fs::create_symlink(dir / "made", dir / "later");
  const CliRun run = Cli("recover " + Quoted(dir / "fat.img") + " --to " + Quoted(dir / "link"));
  EXPECT_EQ(run.status, 0) << run.output;
  const std::optional<fs::path> saved = SavedFile(dir / "made/deeper", "a.bin");
  ASSERT_TRUE(saved) << run.output;
  EXPECT_EQ(test::ReadFile(*saved), fat->content("a.bin"));
}

// With stderr not a terminal, progress goes out as plain lines starting "scan " or "save ", and
// the last of each ends with the totals.
TEST_F(SavedFilesTest, ALogGetsPlainProgressLinesWithTheFilesFound) {
  struct Case {
    const char* environment;
    bool logged;
  };
  // The default interval is longer than this job: its log stays quiet.
  for (const Case& c : {Case{"VORSA_PROGRESS_SECONDS=0 ", true}, Case{"", false}}) {
    SCOPED_TRACE(c.environment);
    const fs::path out = dir / "out";
    fs::remove_all(out);
    std::string errors;
    // `2>&1 >/dev/null` first points stderr at the captured stream and then sends stdout away, so
    // errors holds only stderr.
    const int status = test::RunCommand(std::string("{ ") + c.environment + "'" + VORSA_CLI + "' recover " +
                                            Quoted(dir / "fat.img") + " --to " + Quoted(out) + " 2>&1 >/dev/null; }",
                                        &errors);
    EXPECT_EQ(status, 0) << errors;
    // Byte 033 (ESC) starts terminal control sequences, which a log must not hold.
    EXPECT_FALSE(Has(errors, "\033")) << "no terminal codes in a log";
    std::vector<std::string> scans, saves;
    // Splits into lines. find gives npos for a last line with no newline, and min clamps that to
    // the end.
    for (size_t at = 0; at < errors.size();) {
      const size_t end = std::min(errors.find('\n', at), errors.size());
      const std::string line = errors.substr(at, end - at);
      if (line.starts_with("scan ")) scans.push_back(line);
      if (line.starts_with("save ")) saves.push_back(line);
      at = end + 1;
    }
    if (!c.logged) {
      EXPECT_TRUE(scans.empty() && saves.empty()) << errors;
      continue;
    }
    ASSERT_FALSE(scans.empty()) << errors;
    ASSERT_FALSE(saves.empty()) << errors;
    // The scan's last line counts what the file system lists, as the summary does.
    EXPECT_TRUE(scans.back().starts_with("scan 100%  ")) << scans.back();
    EXPECT_TRUE(scans.back().ends_with("  3 found")) << scans.back();
    EXPECT_TRUE(saves.back().starts_with("save 100%  ")) << saves.back();
    // The last save line is at 100% with all three files of three saved.
    EXPECT_TRUE(saves.back().ends_with("  3/3 files")) << saves.back();
  }
}

// `recover --help` exits 0 with its usage line, and the top-level help names recover among the
// commands.
TEST(CliRecover, HelpDescribesTheCommand) {
  const CliRun run = Cli("recover --help");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(Has(run.output, "usage: vorsa-cli recover SOURCE --to DIR")) << run.output;
  // The top-level help is run separately; only its output is checked.
  EXPECT_TRUE(Has(Cli("--help").output, "recover")) << "listed among the commands";
}

}  // namespace
}  // namespace vorsa
