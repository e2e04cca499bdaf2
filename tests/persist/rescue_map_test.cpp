/*
 * Tests the byte map a clone keeps. It checks how marks split, join and clip areas within a fixed
 * extent, and how the queries count bytes and areas over a span. It also checks that maps written
 * by ddrescue parse, that what FormatRescueMap writes from them parses to the same areas, and that
 * ddrescuelog lists the same blocks from both files. Malformed text must be refused with a
 * description that names the line, the byte, the field and the offset.
 */
#include "persist/rescue_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/persist/map_text.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::Layout;
using test::Text;

TEST(RescueMap, MarksSplitAndJoinAreasAndStayWithinTheExtent) {
  struct Mark {
    uint64_t pos, size;
    AreaStatus status;
  };
  struct Case {
    const char* what;
    std::vector<Mark> marks;
    const char* layout;
  };
  constexpr auto kTried = AreaStatus::Finished;
  constexpr auto kBad = AreaStatus::BadSector;
  // Each case starts from a fresh 4096-byte map. In the several-areas case, the first two marks
  // give -512 ?512 +512 ?2560. The third mark covers bytes 256 to 2304, so it cuts the bad area
  // down to 256 and swallows both the gap and the finished area, leaving -256 +2048 ?1792.
  const Case cases[] = {
      {"fresh", {}, "?4096"},
      {"a middle area splits the one it lies in", {{1024, 512, kTried}}, "?1024 +512 ?2560"},
      {"a neighbour of the same state joins it", {{1024, 512, kTried}, {1536, 512, kTried}}, "?1024 +1024 ?2048"},
      {"the first and the last byte", {{0, 512, kBad}, {3584, 512, kBad}}, "-512 ?3072 -512"},
      {"over several areas at once", {{0, 512, kBad}, {1024, 512, kTried}, {256, 2048, kTried}}, "-256 +2048 ?1792"},
      {"back to its neighbours' state joins all three", {{1024, 512, kTried}, {1024, 512, AreaStatus::NonTried}},
       "?4096"},
      {"past the extent is cut off", {{3584, 9999, kBad}}, "?3584 -512"},
      {"wholly past the extent, or empty, changes nothing", {{4096, 512, kBad}, {100, 0, kBad}}, "?4096"},
      {"everything", {{1024, 512, kBad}, {0, 4096, kTried}}, "+4096"},
  };
  for (const Case& c : cases) {
    RescueMap map(4096);
    for (const Mark& m : c.marks) map.Mark(m.pos, m.size, m.status);
    EXPECT_EQ(Layout(map), c.layout) << c.what;
    EXPECT_EQ(map.extent(), 4096u) << c.what;
  }

  // Marking bytes NonTried on a fresh map changes nothing, so after the finished mark the layout
  // is +512 ?512; the bytes that Extend adds are untried and join that last area.
  RescueMap grown(1024);
  grown.Mark(512, 512, AreaStatus::NonTried);
  grown.Mark(0, 512, kTried);
  grown.Extend(4096);
  EXPECT_EQ(Layout(grown), "+512 ?3584");
  grown.Extend(100);  // never shrinks
  EXPECT_EQ(grown.extent(), 4096u);
  EXPECT_EQ(Layout(RescueMap()), "");
}

TEST(RescueMap, AnswersWhatLiesWhere) {
  RescueMap map(8192);
  map.Mark(1024, 1024, AreaStatus::Finished);
  map.Mark(2048, 512, AreaStatus::NonTrimmed);
  map.Mark(2560, 512, AreaStatus::NonScraped);
  map.Mark(4096, 1024, AreaStatus::BadSector);
  // AllOf takes a position and a size, while Summarize and AreasIn below take a start and an end.
  // So the second call covers 1024 to 2560 and reaches the non-trimmed area, and even an empty
  // query at 9000 fails because it lies past the 8192-byte extent.
  EXPECT_TRUE(map.AllOf(AreaStatus::Finished, 1024, 1024));
  EXPECT_FALSE(map.AllOf(AreaStatus::Finished, 1024, 1536));  // runs into the non-trimmed area
  EXPECT_TRUE(map.AllOf(AreaStatus::NonTried, 5120, 3072));
  EXPECT_FALSE(map.AllOf(AreaStatus::NonTried, 5120, 3073));  // past the extent
  EXPECT_FALSE(map.AllOf(AreaStatus::NonTried, 9000, 0));

  // The untried bytes lie at 0-1024, 3072-4096 and 5120-8192, 5120 in all; failed() adds the
  // non-trimmed, non-scraped and bad bytes, 512 + 512 + 1024.
  const MapSummary whole = map.Summarize(0, 8192);
  EXPECT_EQ(whole.finished, 1024u);
  EXPECT_EQ(whole.nonTrimmed, 512u);
  EXPECT_EQ(whole.nonScraped, 512u);
  EXPECT_EQ(whole.badSector, 1024u);
  EXPECT_EQ(whole.nonTried, 8192u - 3072u);
  EXPECT_EQ(whole.failed(), 2048u);
  EXPECT_EQ(whole.failedAreas, 3u);
  // A part of the map: bytes cut to it, areas counted when they reach in.
  const MapSummary part = map.Summarize(1536, 4608);
  // The span 1536 to 4608 keeps 512 finished bytes, 1024 untried and the first 512 of the bad
  // area, and it touches all three failed areas.
  EXPECT_EQ(part.finished, 512u);
  EXPECT_EQ(part.badSector, 512u);
  EXPECT_EQ(part.nonTried, 1024u);
  EXPECT_EQ(part.failedAreas, 3u);

  // The bad area 4096-5120 is clipped to the span asked for, so it starts at 4608.
  const auto bad = map.AreasIn(AreaStatus::BadSector, 4608, 8192);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0], (MapArea{4608, 512, AreaStatus::BadSector}));
}

// The maps ddrescue and ddrescuelog write read as they stand, and what we
// write of them, ddrescuelog reads back to the same blocks.
TEST(RescueMap, ReadsTheMapsOfDdrescueAndWritesMapsItReads) {
  const fs::path maps = test::Fixture("rescue_maps.sh", "rescue_maps");
  struct Case {
    const char* file;
    const char* layout;
  };
  // The unbounded map's three areas add up to 2^63 - 1 bytes, which is why ddrescuelog is given a
  // size below.
  const Case cases[] = {
      {"copied.map", "+65536"},
      {"blocks.map", "-1024 +1024 -1536 +512 -4096"},
      {"states.map", "*1024 ?1024 *1536 ?512 *4096"},
      {"annotated.map", "-1024 +1024 -1536 +512 -4096"},
      {"unbounded.map", "-512 +512 -9223372036854774783"},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    const Parsed<RescueMap> parsed = ParseRescueMap(Text(maps / c.file));
    ASSERT_TRUE(parsed) << c.file << ": " << (parsed.damaged() ? parsed.damage().Describe() : "");
    EXPECT_EQ(Layout(*parsed), c.layout) << c.file;

    const fs::path ours = dir / c.file;
    const std::string written = FormatRescueMap(*parsed, {"written by the test"});
    test::WriteFile(ours, std::vector<uint8_t>(written.begin(), written.end()));
    const Parsed<RescueMap> again = ParseRescueMap(written);
    ASSERT_TRUE(again) << c.file;
    EXPECT_EQ(again->Areas(), parsed->Areas()) << c.file;
    // Each type string picks the states whose 512-byte blocks ddrescuelog lists; both lists must
    // match for the finished, the bad and the two partly tried states.
    for (const char* types : {"+", "-", "*?"}) {
      std::string theirs, mine;
      // Within the first MiB: the unbounded map lists blocks without end.
      const std::string list = std::string("ddrescuelog -b512 -s 1048576 -l'") + types + "' ";
      ASSERT_EQ(test::RunCommand(list + "'" + (maps / c.file).string() + "'", &theirs), 0) << theirs;
      ASSERT_EQ(test::RunCommand(list + "'" + ours.string() + "'", &mine), 0) << mine;
      EXPECT_EQ(mine, theirs) << c.file << " blocks " << types;
    }
  }
  // The current status and the pass from the status line come through parsing along with the
  // areas.
  const Parsed<RescueMap> progress = ParseRescueMap(Text(maps / "copied.map"));
  EXPECT_EQ(progress->progress.currentStatus, '+');
  EXPECT_EQ(progress->progress.currentPass, 1u);
}

TEST(RescueMap, AMalformedMapIsRefusedWithItsLineAndField) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"0\n", "map line 1 at byte 0: field 'status line' at +0: expected a position, a status and an optional pass"},
      {"# c\n0 Q 1\n", "map line 2 at byte 4: field 'current_status' at +2: not one of ? * / - F G +"},
      {"0 + 0\n", "field 'current_pass' at +4: out of range"},
      {"zero +\n", "field 'current_pos' at +0: not a number"},
      {"0 +\n0 0x400\n", "map line 2 at byte 4: field 'area' at +0: expected a position, a size and a status"},
      {"0 +\n0 0x400 +\nx 0x200 -\n", "map line 3 at byte 14: field 'pos' at +0: not a number"},
      {"0 +\n0 0x400 X\n", "field 'status' at +8: not one of ? * / - +"},
      {"0 +\n0 0x400 ++\n", "field 'status' at +8: not one of ? * / - +"},
      {"0 +\n0 0x400 +\n0x500 0x200 -\n", "field 'pos' at +0: leaves a gap after the area before"},
      {"0 +\n0 0x400 +\n0x200 0x200 -\n", "field 'pos' at +0: overlaps the area before"},
      {"0 +\n0 99999999999999999999 +\n", "field 'size' at +2: not a number"},
      {"0 +\n0xFFFFFFFFFFFFFFFF 2 +\n", "field 'size' at +19: runs past the largest position"},
      {"0 +\n09 1 +\n", "field 'pos' at +0: not a number"},  // octal has no 9
  };
  for (const Case& c : cases) {
    const Parsed<RescueMap> parsed = ParseRescueMap(c.text);
    ASSERT_TRUE(parsed.damaged()) << c.text;
    // Describe is searched for the expected text, so a case may give only the part that names the
    // field.
    EXPECT_NE(parsed.damage().Describe().find(c.says), std::string::npos)
        << c.text << "said: " << parsed.damage().Describe();
  }
  // Nothing but comments and blank lines is an empty map; areas may start
  // past byte 0 (what lies before is not tried) and be empty.
  EXPECT_EQ(ParseRescueMap("").value().extent(), 0u);
  EXPECT_EQ(ParseRescueMap("# only\n\n  \n").value().extent(), 0u);
  // The first area starts at 0x400, so the first 1024 bytes are untried, and the empty area adds
  // nothing. The finished 512 bytes from 0x400 then meet the bad 512 bytes at 0x600.
  EXPECT_EQ(Layout(ParseRescueMap("0x400 * 3\n0x400 0 +\n0x400 0x200 +\n0x600 512 -\n").value()), "?1024 +512 -512");
}

}  // namespace
}  // namespace vorsa
