// The package generator: the same sources give the same bytes, and sources
// the program could not use fail the build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Reads in binary so contents compare byte for byte.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// generator runs.
void WriteText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Runs the generator with fixed version and build numbers; returns its exit status and fills
// output with what it printed.
int MakePackage(const fs::path& source, const fs::path& out, const fs::path& scan, std::string* output) {
  return test::RunCommand(std::string("'") + VORSA_MAKE_PACKAGE + "' --source '" + source.string() + "' --out '" +
                              out.string() + "' --version 1.2.3 --build 42 --scan '" + scan.string() + "'",
                          output);
}

// Each test works on a copy of the package sources in a temporary folder, plus a code folder that
// the generator scans for keys in use.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy, so Edit changes only this test's sources.
    fs::copy(VORSA_PACKAGE_SOURCE, dir_ / "package", fs::copy_options::recursive);
    fs::create_directories(dir_ / "code");
    // Code that names every key in use, one each way.
    std::istringstream keys(ReadText(dir_ / "package" / "text_keys.txt"));
    std::string line, uses;
    bool lookUp = true;
    // Takes lines with a key and conversions and nothing more; comment lines and lines carrying a
    // mark are skipped, so a reserved key is never used.
    while (std::getline(keys, line)) {
      std::istringstream fields(line);
      std::string key, conversions, mark;
      if (!(fields >> key >> conversions) || key[0] == '#' || (fields >> mark)) continue;
      // Alternates the two forms, so each form is seen by the scan.
      uses += (lookUp ? "GetText(\"" + key + "\");\n" : "TextKey{\"" + key + "\"};\n");
      lookUp = !lookUp;
    }
    WriteText(dir_ / "code" / "use.cpp", uses);
  }
  int Make(const std::string& out, std::string* output) {
    return MakePackage(dir_ / "package", dir_ / out, dir_ / "code", output);
  }
  // Replaces the first `text` in a package source.
  void Edit(const std::string& file, const std::string& text, const std::string& replacement) {
    const fs::path path = dir_ / "package" / file;
    std::string source = ReadText(path);
    // Only the first match is replaced; if there is none, the ASSERT returns from Edit alone.
    const size_t at = source.find(text);
    ASSERT_NE(at, std::string::npos) << file << " lacks " << text;
    WriteText(path, source.replace(at, text.size(), replacement));
  }
  test::TempDir dir_;
};

TEST_F(Generator, TheSameSourcesGiveTheSameBytes) {
  std::string output;
  ASSERT_EQ(Make("one", &output), 0) << output;
  ASSERT_EQ(Make("two", &output), 0) << output;
  // Two runs from the same sources must give identical bytes in all three outputs.
  for (const char* name : {"Recovery.dat", "Base.dat", "shipped_package.cpp"})
    EXPECT_EQ(ReadText(dir_ / "one" / name), ReadText(dir_ / "two" / name)) << name;
  const std::string facts = ReadText(dir_ / "one" / "shipped_package.cpp");
  const size_t digest = facts.find("kShippedPackageDigest[] = \"");
  ASSERT_NE(digest, std::string::npos);
  // 27 is the length of the searched prefix; exactly 32 uppercase hex digits must follow it.
  EXPECT_EQ(facts.find_first_not_of("0123456789ABCDEF", digest + 27), digest + 27 + 32) << facts;
  EXPECT_NE(facts.find("kBuildNumber = 42;"), std::string::npos);
}

TEST_F(Generator, SourcesTheProgramCannotUseFailTheBuild) {
  struct Case {
    const char* name;
    const char* file;
    const char* pattern;
    const char* replacement;
    const char* complaint;
  };
  // Each case edits one source so the program could not use it; the build must exit 1, say why and
  // write no package.
  const Case cases[] = {
      {"missing text", "Lang/Chinese.txt", "SoftRunning:", "// SoftRunning:", "Chinese.txt: lacks the text SOFTRUNNING"},
      {"format mismatch", "Lang/English.txt", "SoftRunning: %s", "SoftRunning: %u",
       "SOFTRUNNING has conversions \"u\", the code passes \"s\""},
      {"unknown text", "Lang/English.txt", "\nYes:", "\nYess: x\nYes:", "YESS is not in package/text_keys.txt"},
      {"ignored configuration line", "VerCfg.txt", "Default-Splash:", "default-Splash:",
       "the program ignores the line \"default-Splash:0\""},
      {"no language file", "Base.ini", "language=English;", "language=Klingon;", "has no Klingon.txt"},
      {"a language no locale names", "Base.ini", "language=English;", "language=English;Klingon;",
       "knows no locale code for Klingon"},
      {"a key nothing uses", "text_keys.txt", "\nSoftRunning s\n", "\nSoftRunning s\nUnused -\n",
       "Unused is used nowhere"},
      {"a reserved key in use", "text_keys.txt", "\nSoftRunning s\n", "\nSoftRunning s reserved\n",
       "SoftRunning is used: take its reserved mark off"},
      {"an unknown mark", "text_keys.txt", "\nSoftRunning s\n", "\nSoftRunning s spare\n",
       "SoftRunning has an unknown mark \"spare\""},
      {"no skin size", "skins.txt", "Other/Splash.bmp 720 500", "", "no size for Other/Splash.bmp"},
  };
  for (const Case& c : cases) {
    // Rebuilds the copies so each case starts from unedited sources.
    fs::remove_all(dir_ / "package");
    fs::remove_all(dir_ / "code");
    SetUp();
    Edit(c.file, c.pattern, c.replacement);
    std::string output;
    EXPECT_EQ(Make(c.name, &output), 1) << c.name;
    EXPECT_NE(output.find(c.complaint), std::string::npos) << c.name << ":\n" << output;
    EXPECT_FALSE(fs::exists(dir_ / c.name / "Recovery.dat")) << c.name;
  }
}

TEST_F(Generator, KeysTheCodeNamesMustBeDeclared) {
  // Code in a new header that names an undeclared key, once in each form.
  const std::pair<const char*, const char*> cases[] = {
      {"const auto& t = GetText(\"NoSuchText\");\n", "the key \"NoSuchText\" is not in package/text_keys.txt"},
      {"constexpr TextKey kKey = TextKey{\"NoSuchKey\"};\n", "the key \"NoSuchKey\" is not in package/text_keys.txt"},
  };
  for (const auto& [code, complaint] : cases) {
    // Overwritten on each pass, so only one bad key is present at a time.
    WriteText(dir_ / "code" / "more.h", code);
    std::string output;
    EXPECT_EQ(Make("out", &output), 1) << code;
    EXPECT_NE(output.find(complaint), std::string::npos) << output;
  }
}

}  // namespace
}  // namespace vorsa
