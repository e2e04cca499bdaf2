// vorsa-cli in the languages its editions show: an edition of one language
// shows it whatever the user's locale, one of several lets the locale choose,
// and what the English texts show holds no Chinese beyond what the disk
// itself names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/utf16.h"
#include "tests/support/cli_run.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::Quoted;

// The program as an edition installs it: vorsa-cli with the package and a
// Base.dat naming the edition's languages.
class Edition {
 public:
  explicit Edition(const std::string& languages) {
    const fs::path built(VORSA_CLI);
    std::error_code error;
    // A link costs nothing where the build and the temporary folder share a
    // file system; the program finds its files beside the name it was run by.
    fs::create_hard_link(built, dir_ / "vorsa-cli", error);
    if (error) fs::copy_file(built, dir_ / "vorsa-cli");
    fs::copy_file(built.parent_path() / "Recovery.dat", dir_ / "Recovery.dat");
    std::ofstream(dir_ / "Base.dat") << "[Setting]\nBrand=Vorsa\nVersion=Standard\nlanguage=" << languages << "\n";
  }

  // stdout and stderr of `args`, run in `locale`.
  std::string Run(const std::string& locale, const std::string& args) const {
    std::string output;
    test::RunCommand("LC_ALL=" + locale + " " + Quoted(dir_ / "vorsa-cli") + " " + args + " 2>&1", &output);
    return output;
  }

 private:
  test::TempDir dir_;
};

// The first CJK character of `text` with the line it stands in; empty when
// there is none.
std::string FirstCjkLine(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    const std::optional<uint32_t> cp = NextUtf8CodePoint(text, i);
    if (!cp) continue;
    const bool cjk = (*cp >= 0x2E80 && *cp <= 0x9FFF) || (*cp >= 0xF900 && *cp <= 0xFAFF) ||
                     (*cp >= 0xFE30 && *cp <= 0xFE4F) || (*cp >= 0xFF00 && *cp <= 0xFFEF) || *cp >= 0x20000;
    if (!cjk) continue;
    const size_t begin = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(begin == std::string::npos ? 0 : begin + 1, end == std::string::npos ? end : end - begin - 1);
  }
  return {};
}

// Columns `line` takes on a terminal: two for an East Asian wide character.
size_t DisplayColumns(const std::string& line) {
  size_t columns = 0;
  for (size_t i = 0; i < line.size();) {
    const std::optional<uint32_t> cp = NextUtf8CodePoint(line, i);
    columns += cp && ((*cp >= 0x2E80 && *cp <= 0xA4CF) || (*cp >= 0xFF00 && *cp <= 0xFF60)) ? 2 : 1;
  }
  return columns;
}

bool Has(const std::string& output, const std::string& text) { return output.find(text) != std::string::npos; }

TEST(CliLanguages, TheEditionOrTheLocaleChoosesTheTexts) {
  const fs::path picture = test::Fixture("file_samples.sh", "file_samples") / "picture.jpg";
  struct Case {
    const char* languages;
    const char* locale;
    const char* description;  // of a JPEG picture
  };
  const Case cases[] = {
      {"English", "zh_CN.UTF-8", {"JPEG picture"}},
      {"Chinese", "C.UTF-8", {"Jpeg图像"}},
      {"English;Chinese", "zh_CN.UTF-8", {"Jpeg图像"}},
      {"English;Chinese", "zh_TW.UTF-8", {"Jpeg图像"}},
      {"English;Chinese", "en_US.UTF-8", {"JPEG picture"}},
      {"English;Chinese", "C", {"JPEG picture"}},
  };
  for (const Case& c : cases) {
    const Edition edition(c.languages);
    EXPECT_EQ(edition.Run(c.locale, "identify " + Quoted(picture)), picture.string() + "\t46\tjpg\t" + c.description + "\n")
        << c.languages << " in " << c.locale;
  }
}

// Each command once, on images whose names shown are all ASCII, with what
// each edition must show. Run in order: the second clone finds the first's image.
struct Command {
  std::string args;
  std::vector<std::string> chinese;  // the Chinese edition shows one of these
};

std::vector<Command> EveryCommand(const fs::path& dir) {
  const fs::path sample = test::Fixture("sample_image.sh", "sample.img");
  const fs::path picture = test::Fixture("file_samples.sh", "file_samples") / "picture.jpg";
  // Its folder names hold Chinese: only the found files are listed.
  const std::string ntfs = Quoted(test::Fixture("ntfs_volume.sh", "ntfs_volume") / "volume.img");
  const std::string image = Quoted(dir / "clone.img");
  return {
      {"scan " + Quoted(sample), {"已扫描扇区"}},
      {"list " + Quoted(sample), {"现有文件"}},
      // The folders the program names, and where a recycled file came from.
      {"list " + ntfs + " --find orphan", {"丢失的文件/orphan.txt"}},
      {"list " + ntfs + " --find report", {"回收站/S-1-5-21-1004336348-1177238915-682003330-1001/C:/Users/ann/Documents/"
                                           "report.txt  （回收自"}},
      {"recover " + Quoted(sample) + " --to " + Quoted(dir / "saved"), {"已保存"}},
      // This machine's disks, or why there are none to list.
      {"devices", {"模式 deep（1）", "没有找到磁盘", "没有能打开的磁盘"}},
      {"devices " + Quoted(sample), {"带 MBR 分区表的磁盘"}},
      {"identify --text " + Quoted(picture), {"Jpeg图像"}},
      {"clone " + Quoted(sample) + " --to " + image + " --range 0:4096", {"已复制字节"}},
      // An image without its map: the clone asks before overwriting it,
      // and the command line answers for the user.
      {"clone " + Quoted(sample) + " --to " + image + " --map " + Quoted(dir / "other.map"), {"没有找到它的映射文件"}},
      {"list " + Quoted(dir / "missing.img") + " --mode nine", {"未知的 --mode"}},
      {"--help", {"命令"}},
      {"scan --help", {"用法"}},
  };
}

TEST(CliLanguages, TheEnglishEditionShowsNoChinese) {
  test::TempDir dir;
  const Edition english("English");
  for (const Command& command : EveryCommand(dir.path())) {
    const std::string output = english.Run("zh_CN.UTF-8", command.args);
    EXPECT_EQ(FirstCjkLine(output), "") << command.args << ":\n" << output;
  }
}

TEST(CliLanguages, TheChineseEditionShowsItsTexts) {
  test::TempDir dir;
  const Edition chinese("Chinese");
  for (const Command& command : EveryCommand(dir.path())) {
    const std::string output = chinese.Run("C.UTF-8", command.args);
    const bool shown = std::any_of(command.chinese.begin(), command.chinese.end(),
                                   [&](const std::string& text) { return Has(output, text); });
    EXPECT_TRUE(shown) << command.args << ":\n" << output;
  }
}

// Help texts wrap to the width of a terminal in either language, and name
// every option as it is typed.
TEST(CliLanguages, HelpTextsFitTheTerminal) {
  const Edition both("English;Chinese");
  for (const char* locale : {"C.UTF-8", "zh_CN.UTF-8"}) {
    for (const char* command : {"sweep", "scan", "list", "devices", "identify", "recover", "clone"}) {
      const std::string help = both.Run(locale, std::string(command) + " --help");
      std::istringstream lines(help);
      for (std::string line; std::getline(lines, line);)
        EXPECT_LE(DisplayColumns(line), 79u) << command << " in " << locale << ": " << line;
      const std::string synopsis = help.substr(0, help.find("\n\n"));
      for (size_t at = synopsis.find("--"); at != std::string::npos; at = synopsis.find("--", at + 2)) {
        const std::string option = synopsis.substr(at, synopsis.find_first_of(" ]|\n", at) - at);
        EXPECT_TRUE(Has(help, "\n  " + option)) << command << " in " << locale << " lacks " << option;
      }
    }
  }
}

}  // namespace
}  // namespace vorsa
