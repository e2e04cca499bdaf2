// vorsa-cli list on a volume made by mkntfs and filled through ntfs-3g.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Folder made by the ntfs_volume.sh fixture; it holds volume.img and, as the JSON test reads it, a
// "live" copy of the files it holds.
fs::path Volume() { return test::Fixture("ntfs_volume.sh", "ntfs_volume"); }

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(CliList, ListsLiveAndDeletedFilesAsATreeAndLeavesTheImageUnchanged) {
  const fs::path image = Volume() / "volume.img";
  // The whole image is read before the run so the last check can prove list did not write to it.
  const std::vector<uint8_t> before = test::ReadFile(image);
  const test::CliRun run = test::RunCli("list " + test::Quoted(image));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "Existing files")) << run.output;
  EXPECT_TRUE(Has(run.output, "Deleted files"));
  EXPECT_TRUE(Has(run.output, "           100  ")) << "readme.txt's size";
  EXPECT_TRUE(Has(run.output, "  Documents/readme.txt\n"));
  EXPECT_TRUE(Has(run.output, "  资料/照片/旅行/長城の写真.jpg\n"));
  // Deleted entries start with an "x" before the right-aligned size column; a deleted folder shows
  // <dir> in place of a size.
  EXPECT_TRUE(Has(run.output, "x          200  "));
  EXPECT_TRUE(Has(run.output, "  deleted-small.txt\n"));
  EXPECT_TRUE(Has(run.output, "x        <dir>  "));
  EXPECT_TRUE(Has(run.output, "  OldProject/sub/deep.bin\n"));
  // Text output escapes what came from the disk, the backslash included.
  EXPECT_TRUE(Has(run.output, "/C:/Users/ann/Documents/report.txt  (recycled from C:\\\\Users\\\\ann\\\\Documents\\\\report.txt)"));
  EXPECT_TRUE(Has(run.output, "  Compressed/text.txt  [compressed]\n"));
  EXPECT_FALSE(Has(run.output, "$I1A2B3C.txt"));
  EXPECT_TRUE(test::ReadFile(image) == before);
}

TEST(CliList, DeletedFindAndDebugNarrowWhatIsShown) {
  const fs::path image = Volume() / "volume.img";
  // --deleted drops the existing-files section; --debug adds counters, and on this volume no
  // structure may be skipped.
  test::CliRun run = test::RunCli("list " + test::Quoted(image) + " --deleted --debug");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(Has(run.output, "Existing files"));
  EXPECT_TRUE(Has(run.output, "deleted-small.txt"));
  EXPECT_TRUE(Has(run.output, "structures skipped: 0\n"));

  // A glob selects by name among live and deleted entries alike, including a recycled file's
  // original path; no txt or jpg may remain.
  run = test::RunCli("list " + test::Quoted(image) + " --find '*.docx'");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "file03.docx"));
  EXPECT_TRUE(Has(run.output, "D:/Work/plan.docx"));
  EXPECT_FALSE(Has(run.output, ".txt"));
  EXPECT_FALSE(Has(run.output, ".jpg"));
}

// The JSON lines' extents lead to the files' bytes on the image.
TEST(CliList, JsonLinesGiveEachFilesExtentsOnTheImage) {
  const fs::path folder = Volume();
  test::TempDir dir;
  const fs::path json = dir / "list.json";
  // --json writes one object per line to stdout, which the shell sends to list.json.
  const test::CliRun run = test::RunCli("list " + test::Quoted(folder / "volume.img") + " --json > " + test::Quoted(json));
  ASSERT_EQ(run.status, 0) << run.output;
  // For each live regular file whose extents are all data or hole, the script joins the image
  // bytes the extents name, zeros for holes, and compares them with the copy under "live"; deleted
  // files, folders and other extent kinds are skipped, and more than 300 files must match.
  const std::string check = R"PY(
import json, os, sys
image, live, listing = open(sys.argv[1], 'rb').read(), sys.argv[2], sys.argv[3]
checked = 0
for line in open(listing, encoding='utf-8'):
    f = json.loads(line)
    assert set(f) >= {'catalogue', 'path', 'name', 'type', 'size', 'created', 'modified', 'deleted', 'extents'}, f
    original = os.path.join(live, f['path'])
    if f['deleted'] or f['type'] == 'folder' or not os.path.isfile(original):
        continue
    kinds = {e['kind'] for e in f['extents']}
    if not kinds or not kinds <= {'data', 'hole'}:
        continue
    data = b''.join(image[e['offset']:e['offset'] + e['length']] if e['kind'] == 'data' else bytes(e['length'])
                    for e in f['extents'])
    assert data == open(original, 'rb').read(), f['path']
    checked += 1
assert checked > 300, checked
print('checked', checked)
)PY";
  test::WriteFile(dir / "check.py", std::vector<uint8_t>(check.begin(), check.end()));
  std::string output;
  // A failed Python assert exits non-zero, failing this expectation and printing the traceback.
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + test::Quoted(dir / "check.py") + " " +
                                 test::Quoted(folder / "volume.img") + " " + test::Quoted(folder / "live") + " " +
                                 test::Quoted(json),
                             &output),
            0)
      << output;
}

// A raw image of a JPEG, a PNG and a PDF made by the tools, at known sectors.
fs::path CarvedFilesImage(const fs::path& dir) {
  const fs::path samples = test::Fixture("file_samples.sh", "file_samples");
  // 4 MiB of zeros; the three files are copied in at sectors of 512 bytes, and they do not
  // overlap.
  std::vector<uint8_t> image(4 << 20);
  for (const auto& [name, sector] : {std::pair{"picture.jpg", 100}, {"picture.png", 2000}, {"minimal.pdf", 4000}}) {
    const std::vector<uint8_t> bytes = test::ReadFile(samples / name);
    std::copy(bytes.begin(), bytes.end(), image.begin() + sector * 512);
  }
  test::WriteFile(dir / "raw.img", image);
  return dir / "raw.img";
}

TEST(CliList, TypesAndNoCarveChooseWhatIsCarved) {
  test::TempDir dir;
  const fs::path image = CarvedFilesImage(dir.path());
  struct Case {
    std::string options;
    std::string listed;  // the carved files' names
  };
  // Carved files are named by start sector in hex: 100 is 0x64, 2000 is 0x7d0, 4000 is 0xfa0;
  // --types takes names in any case, numbers in hex and categories such as document, while
  // --no-carve lists nothing.
  const Case cases[] = {
      {"", "64.jpg 7d0.png fa0.pdf"},
      {"--types jpg", "64.jpg"},
      {"--types=PDF,0x2e", "64.jpg fa0.pdf"},  // 46 is JPEG's type number
      {"--types document,png", "7d0.png fa0.pdf"},
      {"--no-carve", ""},
  };
  for (const Case& c : cases) {
    // The Python filter prints only non-folder names, sorted and space-joined, so order and folder
    // entries do not affect the comparison; stderr is dropped.
    const test::CliRun run = test::RunCli("list " + test::Quoted(image) + " " + c.options +
                                          " --json 2>/dev/null | /usr/bin/python3 -c 'import json,sys; "
                                          "print(*sorted(json.loads(l)[\"name\"] for l in sys.stdin "
                                          "if json.loads(l)[\"type\"] != \"folder\"))'");
    EXPECT_EQ(run.status, 0) << c.options << "\n" << run.output;
    EXPECT_EQ(run.output, c.listed + "\n") << c.options;
  }

  // recover saves what list lists.
  const test::CliRun run = test::RunCli("recover " + test::Quoted(image) + " --types photo --to " +
                                        test::Quoted(dir / "out") + " --json");
  EXPECT_EQ(run.status, 0) << run.output;
  std::vector<std::string> saved;
  for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
    if (entry.is_regular_file()) saved.push_back(entry.path().filename().string());
  // With --types photo only the JPEG is saved, matching what list would carve for that type.
  EXPECT_EQ(saved, std::vector<std::string>{"64.jpg"});
}

// --partition takes decimal or 0x-prefixed hex as a range does; both must select the same
// partition and give identical output.
TEST(CliList, APartitionIsNumberedAsARangeIs) {
  const fs::path sample = test::Fixture("sample_image.sh", "sample.img");
  const test::CliRun decimal = test::RunCli("list " + test::Quoted(sample) + " --partition 1 --fs-only");
  const test::CliRun hex = test::RunCli("list " + test::Quoted(sample) + " --partition 0x1 --fs-only");
  EXPECT_EQ(hex.status, 0) << hex.output;
  EXPECT_TRUE(Has(hex.output, "photos/holiday.bin")) << hex.output;
  EXPECT_EQ(hex.output, decimal.output);
}

TEST(CliList, RejectsBadArguments) {
  struct Case {
    std::string args;
    std::string says;
  };
  // a.img need not exist: each argument error is refused with status 2 and its message before a
  // missing source could give status 1.
  const Case cases[] = {
      {"list", "no SOURCE given"},
      {"list a.img --mode fast", "unknown --mode 'fast'"},
      {"list a.img --verbose", "unknown option '--verbose'"},
      {"list a.img --find", "--find needs a value"},
      // Without a scan a mode and the carved types would be ignored.
      {"list a.img --fs-only --mode deleted", "--fs-only reads the file systems without a scan"},
      {"list a.img --fs-only --types jpg", "--fs-only reads the file systems without a scan"},
      {"list a.img --types ,jpg", "--types: '' is no file type"},
  };
  for (const Case& c : cases) {
    const test::CliRun run = test::RunCli(c.args);
    EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << c.args << "\n" << run.output;
  }
  // Valid arguments with a missing source are a run failure, status 1, not a usage error.
  const test::CliRun missing = test::RunCli("list /nonexistent/volume.img");
  EXPECT_EQ(missing.status, 1) << missing.output;
}

}  // namespace
}  // namespace vorsa
