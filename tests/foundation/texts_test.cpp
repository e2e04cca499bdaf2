/*
 * Checks the text helpers. SizeText and SectorSizeText format byte and sector counts with a unit,
 * EncodeTextEntry and DecodeTextEntry round-trip lines, CleanLine strips comments and trailing
 * blanks, and ChooseLanguage picks one of an edition's languages by the locale.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/config.h"
#include "foundation/size_text.h"
#include "foundation/text_entry.h"

namespace vorsa {
namespace {

TEST(SizeText, UnitChangesAboveOnePointTwo) {
  // A value moves to the next unit only once it passes 1.2 of that unit. 1228 bytes is below 1.2 ×
  // 1024 = 1228.8, while 1229 is above it and shows as 1.20 KB. 1258291 bytes is just under 1.2
  // MiB and so still shows as 1228.80 KB.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0(B)"},
      {1228, "1228(B)"},
      {1229, "1.20(KB)"},
      {1258291, "1228.80(KB)"},
      {1258292, "1.20(MB)"},
      {uint64_t{3} << 30, "3.00(GB)"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

// Device sizes: MB up to 0x1FFFFF sectors, TB from 2^20 MiB, GB between;
// each of whole units, so a part MiB or GiB is dropped.
TEST(SectorSizeText, UnitByRangeOfWholeUnits) {
  // With 512-byte sectors, 2048 sectors make 1 MiB, so 2047 sectors show as 0.00 MB. 0x200000
  // sectors are exactly 1 GiB and 2^31 sectors 1 TiB.
  const std::pair<uint64_t, const char*> cases[] = {
      {2047, "0.00(MB)"},
      {0x1FFFFF, "1023.00(MB)"},
      {0x200000, "1.00(GB)"},
      {0x200000 + 2047, "1.00(GB)"},
      {(uint64_t{1} << 31) - 1, "1024.00(GB)"},
      {uint64_t{1} << 31, "1.00(TB)"},
      {(uint64_t{3} << 31) + (uint64_t{1} << 21) - 1, "3.00(TB)"},
  };
  for (const auto& [sectors, text] : cases) EXPECT_EQ(SectorSizeText(sectors), text) << sectors;
}

TEST(TextEntry, RoundTripsAndCleansLines) {
  // These lines carry a trailing space, a character beyond the basic plane and an empty line, and
  // all must come back unchanged.
  const std::vector<std::string> lines = {"ScanRange: 扫描范围 ", "𝄞 outside the basic plane", ""};
  std::vector<std::string> decoded;
  std::string error;
  ASSERT_TRUE(DecodeTextEntry(EncodeTextEntry(lines), &decoded, &error)) << error;
  EXPECT_EQ(decoded, lines);

  // A "//" opens a comment at the line start or after a space or tab. The slashes in the address
  // follow other characters and stay, and trailing spaces and tabs are trimmed.
  const std::pair<const char*, const char*> cleaned[] = {
      {"// all comment", ""},
      {"Key:1 // note", "Key:1"},
      {"Key:1\t// note", "Key:1"},
      {"Web:http://a.example//b", "Web:http://a.example//b"},
      {"Key:value \t ", "Key:value"},
  };
  for (const auto& [line, clean] : cleaned) EXPECT_EQ(CleanLine(line), clean) << line;
}

TEST(ChooseLanguage, TheEditionDecidesAndTheLocaleChoosesAmongItsLanguages) {
  struct Case {
    const char* language;  // Base.dat's value
    const char* locale;
    const char* shown;
  };
  // Blanks around the listed names are ignored, and "zh" locales pick Chinese whenever it is
  // offered. A locale matching no listed language, including "C" and the empty one, falls back to
  // the first listed. An empty edition gives an empty result.
  const Case cases[] = {
      {"English", "zh_CN.UTF-8", "English"},  // an edition of one language
      {"Chinese", "C.UTF-8", "Chinese"},
      {"English;Chinese", "zh_CN.UTF-8", "Chinese"},
      {"English;Chinese", "zh_TW", "Chinese"},
      {"English;Chinese", "zh", "Chinese"},
      {"English; Chinese ", "zh_CN.GB18030@stroke", "Chinese"},
      {"English;Chinese", "en_GB.UTF-8", "English"},
      {"Chinese;English", "de_DE.UTF-8", "Chinese"},  // a language not offered: the first
      {"Chinese;English", "C", "Chinese"},
      {"Chinese;English", "", "Chinese"},
      {"English;Chinese", "zhx_CN", "English"},  // the whole language part must match
      {"", "zh_CN", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLanguage(EditionLanguages(c.language), c.locale), c.shown) << c.language << " / " << c.locale;
}

}  // namespace
}  // namespace vorsa
