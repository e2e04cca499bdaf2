// The command line's own helpers: the option rules every command shares,
// names made safe to print, and progress lines fitted to the terminal.
#include <gtest/gtest.h>

#include "cli/arguments.h"
#include "cli/terminal.h"

namespace vorsa::cli {
namespace {

// --to takes a value, written "--to x" or "--to=x"; --json is a bare flag.
constexpr OptionRule kOptions[] = {{"--to", true}, {"--json"}};

TEST(ParseCommandLine, SharedRules) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<std::string> positional;
    std::string to;
    bool json;
  };
  // The cases pin the shared rules: "--" ends the options so everything after it is positional, a
  // lone "-" is positional, an option given twice in either spelling is refused, a value option
  // needs a value, a flag refuses "=value", and short options are unknown.
  const Case cases[] = {
      {{"a", "--to", "x", "--json"}, true, {"a"}, "x", true},
      {{"--to=x", "a"}, true, {"a"}, "x", false},
      {{"--to=", "a"}, true, {"a"}, "", false},
      {{"--", "--json", "-", "--to"}, true, {"--json", "-", "--to"}, "", false},
      {{"-"}, true, {"-"}, "", false},
      {{"--json", "--json"}, false, {}, "", false},
      {{"--to", "x", "--to=y"}, false, {}, "", false},
      {{"--to"}, false, {}, "", false},
      {{"--json=1"}, false, {}, "", false},
      {{"-j"}, false, {}, "", false},
  };
  for (const Case& c : cases) {
    int status = 0;
    const auto parsed = ParseCommandLine(c.args, kOptions, "test", &status);
    ASSERT_EQ(parsed.has_value(), c.ok) << testing::PrintToString(c.args);
    if (!parsed) {
      // Every refusal sets status 2, the usage-error status the commands exit with.
      EXPECT_EQ(status, 2);
      continue;
    }
    EXPECT_EQ(parsed->positional, c.positional);
    // An absent --to is compared as "", the same as the empty value "--to=" gives.
    EXPECT_EQ(parsed->Value("--to") ? *parsed->Value("--to") : "", c.to);
    EXPECT_EQ(parsed->Has("--json"), c.json);
  }
}

TEST(TerminalText, EscapesWhatWouldBreakALineOrDriveTheTerminal) {
  EXPECT_EQ(TerminalText("plain name.txt"), "plain name.txt");
  EXPECT_EQ(TerminalText("two\nlines"), "two\\nlines");
  // Control bytes become \x escapes with two uppercase hex digits, so no escape sequence reaches
  // the terminal.
  EXPECT_EQ(TerminalText("\x1B]0;title\a"), "\\x1B]0;title\\x07");
  EXPECT_EQ(TerminalText("back\\slash"), "back\\\\slash") << "an escape cannot be faked";
  EXPECT_EQ(TerminalText("gpj\xE2\x80\xAE" "exe"), "gpj\\u202Eexe");
  EXPECT_EQ(TerminalText("c1\xC2\x9B"), "c1\\u009B");
  // A byte that is not valid UTF-8 is shown as \x with its value.
  EXPECT_EQ(TerminalText("bad\xFF"), "bad\\xFF");
  // Valid printable multibyte text passes through unchanged.
  EXPECT_EQ(TerminalText("\xE6\x96\x87\xE4\xBB\xB6"), "\xE6\x96\x87\xE4\xBB\xB6");
}

TEST(FitToWidth, CountsColumnsNotBytes) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("\xE8\xAF\xBB\xE8\xAE\xBE"), 4u) << "two wide characters";
  EXPECT_EQ(FitToWidth("abcdef", 4), "abcd");
  // At width 3 the second wide character would need columns 3 and 4, so only the first, two
  // columns wide, is kept.
  EXPECT_EQ(FitToWidth("\xE8\xAF\xBB\xE8\xAE\xBE", 3), "\xE8\xAF\xBB") << "never half a character";
  for (size_t width : {20u, 40u, 80u, 200u}) {
    // The detail text is wider than most widths tried; the bar must shrink to fit while keeping
    // its label and opening bracket.
    const std::string bar = ProgressBar("save", 0.456, "1.20(GB) of 2.40(GB)  98.3 MB/s  0:12 left  150/10000 files", width);
    EXPECT_LE(DisplayWidth(bar), width) << bar;
    EXPECT_TRUE(bar.starts_with("save [")) << bar;
  }
  // 0.456 shows as 45%, so the percentage is cut down, not rounded to 46.
  EXPECT_NE(ProgressBar("scan", 0.456, "", 80).find(" 45%"), std::string::npos);
}

TEST(WrapText, BreaksAtBlanksAndBetweenWideCharacters) {
  struct Case {
    const char* text;
    size_t columns;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one two three", 7, {"one two", "three"}},
      {"  one   two  ", 3, {"one", "two"}},  // blanks at the breaks go
      {"unbreakable words", 4, {"unbreakable", "words"}},  // a long word stays whole
      {"", 10, {}},
      // Nine wide characters, two columns each.
      {"扫描设备并显示进度", 8, {"扫描设备", "并显示进", "度"}},
      // The comma stays with the character before it.
      {"扫描，设备", 4, {"扫", "描，", "设备"}},
      // Latin words among wide characters.
      {"用 --mode 选择", 9, {"用 --mode", "选择"}},
  };
  for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, c.columns), c.lines) << c.text << " in " << c.columns;
}

}  // namespace
}  // namespace vorsa::cli
