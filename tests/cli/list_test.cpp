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

fs::path Volume() { return test::Fixture("ntfs_volume.sh", "ntfs_volume"); }

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(CliList, ListsLiveAndDeletedFilesAsATreeAndLeavesTheImageUnchanged) {
  const fs::path image = Volume() / "volume.img";
  const std::vector<uint8_t> before = test::ReadFile(image);
  const test::CliRun run = test::RunCli("list " + test::Quoted(image));
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "Existing files")) << run.output;
  EXPECT_TRUE(Has(run.output, "Deleted files"));
  EXPECT_TRUE(Has(run.output, "           100  ")) << "readme.txt's size";
  EXPECT_TRUE(Has(run.output, "  Documents/readme.txt\n"));
  EXPECT_TRUE(Has(run.output, "  资料/照片/旅行/長城の写真.jpg\n"));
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
  test::CliRun run = test::RunCli("list " + test::Quoted(image) + " --deleted --debug");
  ASSERT_EQ(run.status, 0) << run.output;
  EXPECT_FALSE(Has(run.output, "Existing files"));
  EXPECT_TRUE(Has(run.output, "deleted-small.txt"));
  EXPECT_TRUE(Has(run.output, "structures skipped: 0\n"));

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
  const test::CliRun run = test::RunCli("list " + test::Quoted(folder / "volume.img") + " --json > " + test::Quoted(json));
  ASSERT_EQ(run.status, 0) << run.output;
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
  EXPECT_EQ(test::RunCommand("/usr/bin/python3 " + test::Quoted(dir / "check.py") + " " +
                                 test::Quoted(folder / "volume.img") + " " + test::Quoted(folder / "live") + " " +
                                 test::Quoted(json),
                             &output),
            0)
      << output;
}

TEST(CliList, RejectsBadArguments) {
  struct Case {
    std::string args;
    std::string says;
  };
  const Case cases[] = {
      {"list", "no SOURCE given"},
      {"list a.img --mode fast", "unknown --mode 'fast'"},
      {"list a.img --verbose", "unknown option '--verbose'"},
      {"list a.img --find", "--find needs a value"},
  };
  for (const Case& c : cases) {
    const test::CliRun run = test::RunCli(c.args);
    EXPECT_EQ(run.status, 2) << c.args << "\n" << run.output;
    EXPECT_TRUE(Has(run.output, c.says)) << c.args << "\n" << run.output;
  }
  const test::CliRun missing = test::RunCli("list /nonexistent/volume.img");
  EXPECT_EQ(missing.status, 1) << missing.output;
}

}  // namespace
}  // namespace vorsa
