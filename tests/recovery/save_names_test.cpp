// Found names made into path components, and the fallback for file systems
// that refuse a name.
#include "recovery/save_names.h"

#include <gtest/gtest.h>

namespace vorsa {
namespace {

TEST(CleanNameComponent, HostileNamesBecomeOneHarmlessComponent) {
  struct Case {
    std::string name;
    std::string clean;
  };
  const Case cases[] = {
      {"report.docx", "report.docx"},
      {"..", "66"},
      {".", "6"},
      {"", "0"},
      {"a/b", "a7b"},
      {"../../etc/passwd", "..7..7etc7passwd"},
      {std::string("nul\0name", 8), "nul0name"},
      {"line\nbreak", "line0break"},
      {"\x1B[31mred", "7[31mred"},
      {"tab\there", "tab9here"},
      {"c1\xC2\x9B" "x", "c15x"},                      // U+009B, a one-character CSI
      {"gpj\xE2\x80\xAE" "exe.jpg", "gpj8exe.jpg"},    // U+202E turns the name around
      {"C:\\file", "C \\file"},
      {"bad\xFF" "utf8", "bad5utf8"},
      {"caf\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6", "caf\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6"},  // café 文件
      {"...", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanNameComponent(c.name), c.clean) << c.name;
}

TEST(CleanNameComponent, LongNamesKeepTheirExtensionAndNeverSplitACharacter) {
  const std::string long300 = std::string(300, 'x') + ".jpg";
  const std::string cut = CleanNameComponent(long300);
  EXPECT_EQ(cut.size(), kMaxNameBytes);
  EXPECT_TRUE(cut.ends_with("x.jpg"));

  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xE6\x96\x87";  // 300 bytes of three-byte characters
  const std::string cutWide = CleanNameComponent(wide);
  EXPECT_LE(cutWide.size(), kMaxNameBytes);
  EXPECT_EQ(cutWide.size() % 3, 0u);
  EXPECT_EQ(NumberedName(cut, 9999, true).size(), kMaxNameBytes + 7) << "room left for a suffix";
}

TEST(MakeSafeName, ReplacesWhatWindowsFileSystemsRefuse) {
  EXPECT_EQ(MakeSafeName("what?.txt"), "what3.txt");
  EXPECT_EQ(MakeSafeName("a<b>c|d\"e*f"), "a0b2c4d4e2f");
  EXPECT_EQ(MakeSafeName("caf\xC3\xA9"), "caf3") << "other non-ASCII characters become digits";
  EXPECT_EQ(MakeSafeName("\xE6\x96\x87.txt"), "\xE6\x96\x87.txt") << "CJK ideographs stay";
  EXPECT_EQ(MakeSafeName("what?.txt"), MakeSafeName("what?.txt")) << "the same name always gives the same result";
}

TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(NumberedName("photo.jpg", 2, true), "photo (2).jpg");
  EXPECT_EQ(NumberedName("archive.tar.gz", 3, true), "archive.tar (3).gz");
  EXPECT_EQ(NumberedName(".profile", 2, true), ".profile (2)");
  EXPECT_EQ(NumberedName("Photos.2019", 2, false), "Photos.2019 (2)");
}

TEST(LiesInside, ComparesWholeComponents) {
  EXPECT_TRUE(LiesInside("/out", "/out/a/b"));
  EXPECT_TRUE(LiesInside("/out/", "/out/a"));
  EXPECT_FALSE(LiesInside("/out", "/outside/a"));
  EXPECT_FALSE(LiesInside("/out", "/out/../etc"));
  EXPECT_TRUE(LiesInside("/out", "/out/a/../b"));
}

}  // namespace
}  // namespace vorsa
