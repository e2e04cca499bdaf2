// Found names made into path components, and the fallback for file systems
// that refuse a name.
#include "recovery/save_names.h"

#include <gtest/gtest.h>

namespace vorsa {
namespace {

// Names are cleaned as follows. "." and ".." gain a leading "_", and an empty name becomes "_". A
// "/", each control byte, the C1 character, U+202E and an invalid UTF-8 byte each become "%"
// followed by two uppercase hex digits per byte. A ":" becomes a space, and a backslash is kept.
// Valid non-ASCII text and "..." pass unchanged.
TEST(CleanNameComponent, HostileNamesBecomeOneHarmlessComponent) {
  struct Case {
    std::string name;
    std::string clean;
  };
  const Case cases[] = {
      {"report.docx", "report.docx"},
      {"..", "_.."},
      {".", "_."},
      {"", "_"},
      {"a/b", "a%2Fb"},
      {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
      {std::string("nul\0name", 8), "nul%00name"},
      {"line\nbreak", "line%0Abreak"},
      {"\x1B[31mred", "%1B[31mred"},
      {"tab\there", "tab%09here"},
      {"c1\xC2\x9B" "x", "c1%C2%9Bx"},                    // U+009B, a one-character CSI
      {"gpj\xE2\x80\xAE" "exe.jpg", "gpj%E2%80%AEexe.jpg"},  // U+202E turns the name around
      {"C:\\file", "C \\file"},
      {"bad\xFF" "utf8", "bad%FFutf8"},
      {"README\x01.TXT", "README%01.TXT"},
      {"caf\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6", "caf\xC3\xA9 \xE6\x96\x87\xE4\xBB\xB6"},  // café 文件
      {"...", "..."},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanNameComponent(c.name), c.clean) << c.name;
}

TEST(CleanNameComponent, LongNamesKeepTheirExtensionAndNeverSplitACharacter) {
  // The name is 304 bytes long. It is cut to exactly kMaxNameBytes, and the cut falls in the x
  // run, so the name still ends "x.jpg".
  const std::string long300 = std::string(300, 'x') + ".jpg";
  const std::string cut = CleanNameComponent(long300);
  EXPECT_EQ(cut.size(), kMaxNameBytes);
  EXPECT_TRUE(cut.ends_with("x.jpg"));

  std::string wide;
  // Cutting 300 bytes of three-byte characters leaves a multiple of 3, so no character is split.
  for (int i = 0; i < 100; ++i) wide += "\xE6\x96\x87";  // 300 bytes of three-byte characters
  const std::string cutWide = CleanNameComponent(wide);
  EXPECT_LE(cutWide.size(), kMaxNameBytes);
  EXPECT_EQ(cutWide.size() % 3, 0u);
  // On a name that is already full length, the stem gives up enough bytes for " (9999)", and the
  // length stays at kMaxNameBytes.
  EXPECT_EQ(NumberedName(cut, 9999, true).size(), kMaxNameBytes) << "the number fits: the name gives way";
  EXPECT_TRUE(NumberedName(cut, 9999, true).ends_with("x (9999).jpg"));

  // The name is 245 bytes long, and the same length comes back.
  const std::string fits = std::string(240, 'y') + ".jpeg";
  EXPECT_EQ(CleanNameComponent(fits), fits) << "a name NAME_MAX takes is not cut";
}

TEST(MakeSafeName, ReplacesWhatWindowsFileSystemsRefuseStepByStep) {
  struct Case {
    std::string name;
    SafeNameStep step;
    size_t maxBytes;
    std::string safe;
  };
  const Case cases[] = {
      {"what?.txt", SafeNameStep::Forbidden, kMaxNameBytes, "what_.txt"},
      {"a<b>c|d\"e*f:g\\h", SafeNameStep::Forbidden, kMaxNameBytes, "a_b_c_d_e_f_g_h"},
      {"caf\xC3\xA9?", SafeNameStep::Forbidden, kMaxNameBytes, "caf\xC3\xA9_"},
      {"trailing. ", SafeNameStep::Forbidden, kMaxNameBytes, "trailing__"},
      {"caf\xC3\xA9 \xE6\x96\x87.txt", SafeNameStep::AsciiOnly, kMaxNameBytes, "caf_ _.txt"},
      {std::string(200, 'z') + "\xE6\x96\x87.txt", SafeNameStep::Forbidden, 143,
       std::string(139, 'z') + ".txt"},
  };
  // Each case is also held to its byte limit.
  for (const Case& c : cases) {
    EXPECT_EQ(MakeSafeName(c.name, c.step, c.maxBytes), c.safe) << c.name;
    EXPECT_LE(MakeSafeName(c.name, c.step, c.maxBytes).size(), c.maxBytes);
  }
}

// With the last argument true, the number goes before the final extension only. A name that starts
// with a dot counts as having none. With false, the whole name is kept and the number is added at
// the end.
TEST(NumberedName, PutsTheNumberBeforeTheExtension) {
  EXPECT_EQ(NumberedName("photo.jpg", 2, true), "photo (2).jpg");
  EXPECT_EQ(NumberedName("archive.tar.gz", 3, true), "archive.tar (3).gz");
  EXPECT_EQ(NumberedName(".profile", 2, true), ".profile (2)");
  EXPECT_EQ(NumberedName("Photos.2019", 2, false), "Photos.2019 (2)");
}

// The comparison works on path components after ".." is applied: "/outside" is not under "/out",
// "/out/../etc" leaves it, and "/out/a/../b" stays inside.
TEST(LiesInside, ComparesWholeComponents) {
  EXPECT_TRUE(LiesInside("/out", "/out/a/b"));
  EXPECT_TRUE(LiesInside("/out/", "/out/a"));
  EXPECT_FALSE(LiesInside("/out", "/outside/a"));
  EXPECT_FALSE(LiesInside("/out", "/out/../etc"));
  EXPECT_TRUE(LiesInside("/out", "/out/a/../b"));
}

}  // namespace
}  // namespace vorsa
