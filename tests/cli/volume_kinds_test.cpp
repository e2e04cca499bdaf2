// Volumes as the everyday formatters make them, with their defaults and
// with unusual geometry, media bytes and sector sizes, alone or inside MBR
// and GPT disks: each is named by `devices`, listed by `list` with its names,
// folders and deleted files, and recovered byte for byte by `recover`.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byte_view.h"
#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

struct VolumeKind {
  const char* name;    // the fixture's image, without ".img"
  const char* table;   // what `devices --json` calls the image's layout
  const char* fsName;  // the file system of its one volume
};

void PrintTo(const VolumeKind& kind, std::ostream* out) { *out << kind.name; }

fs::path Volumes() { return test::Fixture("formatter_volumes.sh", "formatter_volumes"); }

// Every file of the manifest is listed at its path, deleted or not as the
// manifest says, and recovered with its original bytes. A deleted FAT entry
// without a long name lost its first character, which shows as "!".
constexpr std::string_view kCheck = R"PY(
import json, os, sys
listing, manifest, originals, saved = sys.argv[1:5]
listed = {}
for line in open(listing, encoding='utf-8'):
    f = json.loads(line)
    listed.setdefault(f['path'], []).append(f)
recovered = {}
for root, _, names in os.walk(saved):
    for name in names:
        full = os.path.join(root, name)
        recovered.setdefault(os.path.relpath(full, saved), full)

def forms(path):
    head, _, tail = path.rpartition('/')
    return [path, (head + '/' if head else '') + '!' + tail[1:]]

faults = []
for line in open(manifest, encoding='utf-8'):
    state, path = line.rstrip('\n').split('\t')
    deleted = state == 'deleted'
    entries = [f for form in forms(path) for f in listed.get(form, []) if f['deleted'] == deleted]
    if not entries:
        faults.append(f'{path}: not listed as {state}')
        continue
    want = open(os.path.join(originals, path), 'rb').read()
    found = [p for form in forms(path) for rel, p in recovered.items() if rel == form or rel.endswith('/' + form)]
    if not any(open(p, 'rb').read() == want for p in found):
        faults.append(f'{path}: not recovered byte for byte (saved as {found})')
for folder in ('Documents/Archive', 'Photos/照片'):
    if not listed.get(folder):
        faults.append(f'{folder}: folder not listed')
print('\n'.join(faults))
sys.exit(1 if faults else 0)
)PY";

// What `devices --json` says: the layout and the file system of each partition.
constexpr std::string_view kDescribe = R"PY(
import json, sys
o = json.load(open(sys.argv[1]))
print(o['table'], ' '.join(p['fsName'] for p in o['partitions']))
)PY";

// Runs a Python script with its arguments; what it printed.
std::string RunPython(const test::TempDir& dir, std::string_view script, const std::string& args, int* status) {
  const fs::path file = dir / "script.py";
  test::WriteFile(file, std::vector<uint8_t>(script.begin(), script.end()));
  std::string output;
  *status = test::RunCommand("/usr/bin/python3 " + test::Quoted(file) + " " + args, &output);
  return output;
}

class VolumeKindsTest : public ::testing::TestWithParam<VolumeKind> {};

TEST_P(VolumeKindsTest, IsNamedListedAndRecovered) {
  const VolumeKind& kind = GetParam();
  const fs::path folder = Volumes();
  const fs::path image = folder / (std::string(kind.name) + ".img");
  test::TempDir dir;

  test::CliRun run = test::RunCli("devices " + test::Quoted(image) + " --json > " + test::Quoted(dir / "devices.json"));
  ASSERT_EQ(run.status, 0) << run.output;
  int status = 0;
  EXPECT_EQ(RunPython(dir, kDescribe, test::Quoted(dir / "devices.json"), &status),
            std::string(kind.table) + " " + kind.fsName + "\n");

  run = test::RunCli("list " + test::Quoted(image) + " --json > " + test::Quoted(dir / "list.json"));
  ASSERT_EQ(run.status, 0) << run.output;
  run = test::RunCli("recover " + test::Quoted(image) + " --to " + test::Quoted(dir / "saved"));
  ASSERT_EQ(run.status, 0) << run.output;
  const std::string faults = RunPython(
      dir, kCheck,
      test::Quoted(dir / "list.json") + " " + test::Quoted(folder / (std::string(kind.name) + ".manifest")) + " " +
          test::Quoted(folder / "files" / kind.name) + " " + test::Quoted(dir / "saved"),
      &status);
  EXPECT_EQ(status, 0) << faults;
}

// What `devices` calls an image, and what `list` says of a volume whose file
// system does not hold up: the 55 AA of a boot sector makes no partition
// table, and a file system that cannot be read is no empty listing.
TEST(VolumeKinds, DevicesNamesWhatAnImageIsAndListRefusesAVolumeItCannotRead) {
  const fs::path folder = Volumes();
  test::TempDir dir;
  const struct {
    const char* image;
    const char* says;
  } images[] = {
      {"fat12-1440", "a volume image of FAT (no partition table)"},
      {"ntfs", "a volume image of NTFS (no partition table)"},
      {"mbr-fat32", "a disk with an MBR partition table"},
      {"gpt-exfat", "a disk with a GPT"},
  };
  for (const auto& image : images) {
    const test::CliRun run = test::RunCli("devices " + test::Quoted(folder / (std::string(image.image) + ".img")));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find(image.says), std::string::npos) << image.image << ":\n" << run.output;
  }

  // The MFT's first record gone, at the MFT and at its mirror.
  std::vector<uint8_t> bytes = test::ReadFile(folder / "ntfs.img");
  const ByteView boot(bytes);
  for (const size_t field : {48, 56}) bytes[boot.U64(field) * boot.U8(13) * 512] = 'X';
  const fs::path broken = dir / "broken.img";
  test::WriteFile(broken, bytes);
  test::CliRun run = test::RunCli("devices " + test::Quoted(broken) + " --debug");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("a volume image whose file system cannot be read"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("DOS"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("no file record where the boot sector puts the MFT and its mirror"), std::string::npos) << run.output;
  run = test::RunCli("list " + test::Quoted(broken));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("broken.img: its boot sector names a file system that does not hold up: MFT at byte"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("no files found"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Formatters, VolumeKindsTest,
                         ::testing::Values(VolumeKind{"fat12-1440", "volume", "FAT"},
                                           VolumeKind{"fat12-720", "volume", "FAT"},
                                           VolumeKind{"fat16", "volume", "FAT"},
                                           VolumeKind{"fat16-255-63", "volume", "FAT"},
                                           VolumeKind{"fat16-4k", "volume", "FAT"},
                                           VolumeKind{"fat32", "volume", "FAT32"},
                                           VolumeKind{"fat32-255-63", "volume", "FAT32"},
                                           VolumeKind{"fat32-4k", "volume", "FAT32"},
                                           VolumeKind{"exfat", "volume", "exFAT"},
                                           VolumeKind{"exfat-4k", "volume", "exFAT"},
                                           VolumeKind{"ntfs", "volume", "NTFS"},
                                           VolumeKind{"ntfs-255-63", "volume", "NTFS"},
                                           VolumeKind{"ntfs-4k", "volume", "NTFS"},
                                           VolumeKind{"mbr-fat32", "dos", "FAT32"},
                                           VolumeKind{"gpt-ntfs", "gpt", "NTFS"},
                                           VolumeKind{"gpt-exfat", "gpt", "exFAT"}),
                         [](const ::testing::TestParamInfo<VolumeKind>& kind) {
                           std::string name = kind.param.name;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace vorsa
