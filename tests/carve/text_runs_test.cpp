/*
 * Checks the text-run rules: StartsTextRun decides whether a 512-byte sector opens a new run of
 * text, EndsInText whether the text reaches the sector's end so the run may go on, and
 * TextTypeByShape picks a text type from the shape of the first lines. The helpers build sectors
 * padded with a fill byte, repeated lines, and UTF-16LE copies of ASCII text.
 */
#include "carve/text_runs.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vorsa {
namespace {

// A 512-byte sector that starts with `text` and is padded with `fill`.
std::vector<uint8_t> Sector(std::string_view text, uint8_t fill = 0) {
  std::vector<uint8_t> sector(512, fill);
  // Text longer than a sector is cut at 512 bytes.
  std::copy_n(text.begin(), std::min<size_t>(text.size(), 512), sector.begin());
  return sector;
}

std::string Repeat(std::string_view line, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += line;
  return out;
}

// UTF-16LE of ASCII text, behind a byte-order mark when asked.
std::string Wide(std::string_view text, bool mark) {
  std::string out = mark ? "\xFF\xFE" : "";
  // Each ASCII character becomes one little-endian 16-bit unit: the byte followed by a zero.
  for (char c : text) out += std::string{c, '\0'};
  return out;
}

// 44 bytes repeated 12 times makes 528 bytes, more than fills a sector.
const std::string kProse = Repeat("The harbour master walked the quay at dawn. ", 12);
// 13 three-byte characters repeated 13 times give 507 bytes, so 5 padding bytes follow.
const std::string kChinese = Repeat("港口的清晨，渔船陆续归来。", 13);

TEST(TextRuns, ASectorStartsARunWhenItIsTextToItsEndOrItsPadding) {
  struct Case {
    const char* what;
    std::vector<uint8_t> sector;
    bool afterText;
    bool starts;
  };
  std::vector<uint8_t> nulInside = Sector(kProse);
  nulInside[100] = 0;
  std::vector<uint8_t> binaryTail = Sector(kProse.substr(0, 200), 0);
  binaryTail[300] = 0x01;
  // A small file's last lines and the slack its cluster kept.
  const std::vector<uint8_t> slack = Sector("Plain notes without a format.\nA second line.\nAnd a third one.\n", 0x01);
  const std::vector<uint8_t> string = Sector(kProse.substr(0, 100), 0x01);
  // 170 three-byte characters and the first two bytes of one more, which the
  // next sector finishes.
  const std::vector<uint8_t> cutCharacter = Sector(Repeat("港口的清晨", 40));
  // Worked bounds: 60 bytes of text padded with zeros open a run, but 40 do not. A sector that
  // follows text opens a new run only when it starts with a byte-order mark. UTF-16 text needs its
  // mark, since otherwise its zero bytes count against it.
  const Case cases[] = {
      {"a sector of prose", Sector(kProse), false, true},
      {"the same after a sector that ends in text", Sector(kProse), true, false},
      {"a short text padded with zeros", Sector(kProse.substr(0, 60)), false, true},
      {"too few bytes of text", Sector(kProse.substr(0, 40)), false, false},
      {"a zero inside the text", nulInside, false, false},
      {"binary after the padding", binaryTail, false, false},
      {"lines and slack behind them", slack, false, true},
      {"a string of a binary", string, false, false},
      {"blanks only", Sector("", ' '), false, false},
      {"UTF-8 Chinese", Sector(kChinese), false, true},
      {"a character cut by the sector's end", cutCharacter, false, true},
      {"a UTF-8 byte-order mark after text", Sector("\xEF\xBB\xBF" + kProse), true, true},
      {"UTF-16 behind its mark after text", Sector(Wide(kProse.substr(0, 200), true)), true, true},
      {"UTF-16 without a mark", Sector(Wide(kProse.substr(0, 200), false)), false, false},
      {"a zero sector", Sector(""), false, false},
      {"a control character first", Sector("\x02" + kProse), false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(StartsTextRun(c.sector, c.afterText), c.starts) << c.what;
  // A buffer one byte short of a sector never starts a run, even when every byte is text.
  EXPECT_FALSE(StartsTextRun(std::vector<uint8_t>(511, 'a'), false)) << "less than a sector";
}

TEST(TextRuns, OnlyTextThatRunsToTheSectorsEndGoesOn) {
  // "quay " times 103 is 515 bytes, cut to 512, so text fills the sector to its last byte.
  EXPECT_TRUE(EndsInText(Sector(Repeat("quay ", 103))));
  // 90 six-byte pairs make 540 bytes, cut to 512. 512 = 3 × 170 + 2, so the sector ends inside a
  // character and still counts as text.
  EXPECT_TRUE(EndsInText(Sector(Repeat("港口", 90), ' ')));
  EXPECT_FALSE(EndsInText(Sector(kProse.substr(0, 300)))) << "zeros pad its end";
  EXPECT_FALSE(EndsInText(Sector(Wide(kProse, false)))) << "wide text has zeros in every unit";
  std::vector<uint8_t> binary = Sector(Repeat("quay ", 103));
  // One control byte near the end is enough to stop the run.
  binary[505] = 0x05;
  EXPECT_FALSE(EndsInText(binary));
}

TEST(TextRuns, TheShapeOfTheFirstLinesGivesTheType) {
  struct Case {
    const char* what;
    std::string text;
    bool wide;
    TypeId type;
  };
  // A quoted field holding a comma still counts as CSV, and ';' works as a separator. Rows with
  // unequal field counts fall back to plain text. The source-code cases map to ids 165–171.
  const Case cases[] = {
      {"prose", kProse + "\n", false, kPlainTextType},
      {"a CSV export", "id,vessel,fee\n1,Anna,12.50\n2,\"Berg, Ole\",3.00\n3,Cora,4.75\n", false, kCsvType},
      {"semicolons", "id;vessel\n1;Anna\n2;Berg\n3;Cora\n", false, kCsvType},
      {"rows of unequal fields", "id,vessel,fee\n1,Anna\n2,Berg,3,4\nnotes\n", false, kPlainTextType},
      {"a log", "2024-05-01 06:01:17 INFO up\n2024-05-01 06:02:17 WARN slow\n2024-05-01 06:03:17 INFO ok\n", false,
       kLogType},
      {"a syslog", "May  1 06:01:17 host cron[1]: run\nMay  1 06:02:17 host cron[1]: done\nMay  1 06:03:00 x y\n",
       false, kLogType},
      {"C", "#include <stdio.h>\n\nint main(void) {\n  return 0;\n}\n", false, 166},
      {"C++", "#include <string>\n\nnamespace harbour {\nstd::string Name();\n}\n", false, 167},
      {"a header", "#pragma once\n\nint Count(void);\n", false, 165},
      {"Java", "package harbour;\n\nimport java.util.List;\n\npublic class Quay {\n}\n", false, 168},
      {"PHP", "<?php\necho 'harbour';\n", false, 169},
      {"JavaScript", "'use strict';\n\nfunction count(boats) {\n  return boats.length;\n}\n", false, 170},
      {"CSS", "body {\n  margin: 0;\n  color: #333;\n}\n", false, 171},
      {"a wide CSV", "id,vessel\r\n1,Anna\r\n2,Berg\r\n3,Cora\r\n", true, kCsvType},
  };
  for (const Case& c : cases) {
    // Wide cases are turned into UTF-16LE without a mark before the shape is read.
    const std::string bytes = c.wide ? Wide(c.text, false) : c.text;
    EXPECT_EQ(TextTypeByShape(ByteView(bytes.data(), bytes.size()), c.wide), c.type) << c.what;
  }
}

}  // namespace
}  // namespace vorsa
