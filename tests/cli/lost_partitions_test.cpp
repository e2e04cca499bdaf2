// vorsa-cli on disks whose partition tables are gone: `scan --mode
// lost-partition` lists exactly the partitions that are there, and `list` and
// `recover` show and save their files.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

fs::path Disks() { return test::Fixture("lost_partitions_disk.sh", "lost_partitions"); }

struct Partition {
  uint64_t start = 0;
  uint64_t sectors = 0;
  std::string fs;
  std::string label;
  std::string evidence;
};

std::vector<std::vector<std::string>> TsvRows(const fs::path& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// The partitions with a file system on `image`, as the fixture made them.
std::vector<Partition> Real(const std::string& image) {
  std::vector<Partition> real;
  for (const auto& row : TsvRows(Disks() / "partitions.tsv"))
    if (row.size() == 5 && row[0] == image) real.push_back({std::stoull(row[1]), std::stoull(row[2]), row[3], row[4]});
  return real;
}

std::vector<Partition> Listed(const std::string& output) {
  static const std::regex line(R"re(  start (\d+)  sectors (\d+)  (\S+)  "([^"]*)"  evidence: ([^(]*)  \()re");
  std::vector<Partition> listed;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it) {
    std::string fs = (*it)[3];
    for (char& c : fs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    listed.push_back({std::stoull((*it)[1]), std::stoull((*it)[2]), fs, (*it)[4], (*it)[5]});
  }
  return listed;
}

// A sparse copy of `image` with the sector ranges `zeroed` (first, count) wiped.
fs::path Damaged(const fs::path& image, const fs::path& dir, const std::vector<std::pair<uint64_t, uint64_t>>& zeroed) {
  const fs::path copy = dir / image.filename();
  EXPECT_EQ(test::RunCommand("cp --sparse=always " + test::Quoted(image) + " " + test::Quoted(copy)), 0);
  std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
  for (const auto& [first, count] : zeroed) {
    const std::string zeros(count * 512, '\0');
    file.seekp(static_cast<std::streamoff>(first * 512));
    file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  return copy;
}

std::string Digest(const fs::path& path) {
  std::string output;
  test::RunCommand("sha256sum " + test::Quoted(path), &output);
  return output.substr(0, 64);
}

// Every file written onto the volumes labelled `labels` is listed by `list`
// with its folders, and saved by `recover` with its name and its bytes.
void ExpectFilesBack(const fs::path& image, const std::vector<Partition>& partitions) {
  const test::CliRun list = test::RunCli("list " + test::Quoted(image));
  ASSERT_EQ(list.status, 0) << list.output;
  test::TempDir out;
  const test::CliRun recover = test::RunCli("recover " + test::Quoted(image) + " --to " + test::Quoted(out.path()));
  ASSERT_EQ(recover.status, 0) << recover.output;
  const fs::path saved = out / "VorsaRecovered";
  size_t checked = 0;
  for (const Partition& partition : partitions) {
    fs::path folder;
    for (const fs::directory_entry& entry : fs::directory_iterator(saved))
      if (std::regex_match(entry.path().filename().string(),
                           std::regex(R"(\d+ )" + partition.label + R"( Existing files .*)")))
        folder = entry.path();
    ASSERT_FALSE(folder.empty()) << partition.label << " not saved:\n" << recover.output;
    for (const auto& row : TsvRows(Disks() / "files.tsv")) {
      if (row.size() != 2 || row[0] != partition.label) continue;
      EXPECT_NE(list.output.find("  " + row[1] + "\n"), std::string::npos) << row[1] << " not listed";
      EXPECT_EQ(test::ReadFile(folder / row[1]), test::ReadFile(Disks() / "files" / row[0] / row[1]))
          << partition.label << ": " << row[1];
      ++checked;
    }
  }
  EXPECT_GT(checked, 0u);
}

struct Case {
  const char* name;
  const char* image;
  std::vector<std::pair<uint64_t, uint64_t>> zeroed;
  std::vector<std::string> evidence;  // what found each partition
  bool recover;
};

TEST(CliLostPartitions, FindsEveryPartitionThatIsThereAndNoOther) {
  const std::string both = "boot sector, backup boot sector";
  // A logical partition's entry counts from its own EBR; the second EBR of
  // the chain is met by the scan, not reached by following the chain.
  const std::string logical = "table entry, boot sector";
  const Case cases[] = {
      {"MBR wiped", "mbr.img", {{0, 1}}, {both, both, both, logical, logical}, true},
      {"MBR and the boot sectors with backups wiped",
       "mbr.img",
       {{0, 1}, {2048, 1}, {133120, 1}, {264192, 1}},
       {"backup boot sector", "backup boot sector", "backup boot sector", logical, logical},
       true},
      // The backup header at the disk's end still lists them.
      {"GPT header and entries wiped", "gpt.img", {{1, 33}}, {both, both, both, "boot sector"}, true},
      {"both GPT headers and entry arrays wiped",
       "gpt.img",
       {{1, 33}, {524288 - 33, 33}},
       {both, both, both, "boot sector"},
       true},
      // The deleted NTFS volume left its MFT mirror (a run of 4 records from
      // $MFT) and its backup boot sector: neither comes back as a partition.
      {"partition made over a deleted one", "overwritten.img", {}, {"table entry, " + both}, false},
      {"partition made over a deleted one, MBR wiped", "overwritten.img", {{0, 1}}, {both}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path image = Damaged(Disks() / c.image, dir.path(), c.zeroed);
    const std::string before = Digest(image);
    const test::CliRun scan = test::RunCli("scan " + test::Quoted(image) + " --mode lost-partition");
    ASSERT_EQ(scan.status, 0) << scan.output;
    const std::vector<Partition> real = Real(c.image);
    const std::vector<Partition> listed = Listed(scan.output);
    ASSERT_EQ(listed.size(), real.size()) << scan.output;
    for (size_t i = 0; i < real.size(); ++i) {
      EXPECT_EQ(listed[i].start, real[i].start) << scan.output;
      EXPECT_EQ(listed[i].fs, real[i].fs) << scan.output;
      EXPECT_EQ(listed[i].label, real[i].label) << scan.output;
      // A boot sector may leave the partition's last track out of its volume.
      EXPECT_LE(listed[i].sectors, real[i].sectors) << scan.output;
      EXPECT_GT(listed[i].sectors + 64, real[i].sectors) << scan.output;
      EXPECT_EQ(listed[i].evidence, c.evidence[i]) << scan.output;
    }
    if (c.recover) ExpectFilesBack(image, real);
    EXPECT_EQ(Digest(image), before);
  }
}

}  // namespace
}  // namespace vorsa
