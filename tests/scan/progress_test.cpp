/*
 * Checks how ScanTiming, ProgressPercent, ReadSuccessText and DeepScanLines turn scan counts into
 * progress text, with sizes counted in sectors at 2048 to a MiB. The fixture installs short texts
 * for the keys used, so outputs can be compared as literals. It also gives ScanTiming a clock that
 * reads the member now and starts the timing at 5000. Each test moves time by assigning now before
 * calling.
 */
#include "scan/progress.h"

#include <gtest/gtest.h>

#include "foundation/texts.h"

namespace vorsa {
namespace {

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallTexts({{"ElapsedTime", "Elapsed"}, {"RemainTime", "Left"}, {"Rate", "Rate"}, {"Sec", "s"},
                  {"Min", "min"}, {"WaitScanData", "Scanning"}, {"ScanRange", "Range"}, {"FindFileNum", "Files"}});
    timing.Start();
  }
  void TearDown() override { InstallTexts({}); }

  uint64_t now = 5000;
  ScanTiming timing{[this] { return now; }};
};

TEST_F(ProgressTest, ElapsedTimeTakesTheFormOfItsSize) {
  struct Case {
    uint64_t seconds;
    std::string text;
  };
  // Under a minute only seconds are shown, then mm:ss, and from one hour h:mm:ss. Every form ends
  // in five spaces.
  const Case cases[] = {
      {59, "Elapsed: 59     "}, {60, "Elapsed: 01:00     "}, {3599, "Elapsed: 59:59     "},
      {3600, "Elapsed: 1:00:00     "}};
  for (const Case& c : cases) {
    now = 5000 + c.seconds;
    EXPECT_EQ(timing.BuildTimeText(0, 100), c.text) << c.seconds;
  }
  now = 5000;
  // With no time elapsed there is no text at all.
  EXPECT_EQ(timing.BuildTimeText(0, 100), std::nullopt);
}

TEST_F(ProgressTest, RemainingTimeAndRateAfterTheFirstMinute) {
  now = 5100;                     // 100 s for 100 MiB: 1 MiB/s
  // 300 MiB in all with 100 MiB done in 100 s leaves 200 MiB at 1 MiB/s, which is 200 s, shown as
  // 03:20.
  const uint64_t total = 300 * 2048;
  EXPECT_EQ(timing.BuildTimeText(100 * 2048, total), "Elapsed: 01:40     Left: 03:20     Rate: 1(MB)/s");

  // A rise of less than a tenth is not shown; a larger one is.
  ScanTiming steady([this] { return now; });
  now = 0;
  // This clock starts at 0, so the elapsed time equals now.
  steady.Start();
  now = 100;
  EXPECT_NE(steady.BuildTimeText(20480, 40960)->find("Left: 01:40"), std::string::npos);  // 100 s left
  now = 200;  // 200 sectors/s with 21800 to go: 109 s
  // 109 s is less than a tenth above the 100 s already shown, so 01:40 stays.
  EXPECT_NE(steady.BuildTimeText(40000, 61800)->find("Left: 01:40"), std::string::npos);
  now = 300;  // 200 sectors/s with 22000 to go: 110 s
  // 110 s is a full tenth above 100 s, so it replaces the shown value.
  EXPECT_NE(steady.BuildTimeText(60000, 82000)->find("Left: 01:50"), std::string::npos);

  // Fast scans also show gigabytes per minute.
  now = 5000 + 61;
  // 6100 MiB in 61 s is 100 MiB/s, or 6000 MiB a minute. That is about 5.86 GiB, and it shows as
  // 5, so the figure is cut down rather than rounded.
  EXPECT_NE(timing.BuildTimeText(61 * 100 * 2048, 1ULL << 30)->find("  5(GB)/min"), std::string::npos);
}

TEST_F(ProgressTest, PausesAreLeftOutOfTheElapsedTime) {
  now = 5100;
  // The pause starts 100 s after Start and lasts until Resume at 5130, so at 5140 the elapsed time
  // is 140 − 30 = 110 s.
  timing.Pause();
  now = 5130;
  EXPECT_EQ(timing.ElapsedSeconds(), 100u);  // the running pause does not count
  timing.Resume();
  now = 5140;
  EXPECT_EQ(timing.ElapsedSeconds(), 110u);
}

TEST(ProgressPercent, OnlyForMoreThanOneMebibyte) {
  // 2048 sectors is exactly 1 MiB, which is not more than one mebibyte.
  EXPECT_EQ(ProgressPercent(100, 2048), std::nullopt);
  EXPECT_EQ(ProgressPercent(2048, 4096), 50u);
  EXPECT_EQ(ProgressPercent(10000, 4096), 100u);  // done is capped at the total
}

TEST_F(ProgressTest, ReadSuccessTextNeedsAtLeastOneRead) {
  InstallTexts({{"ReadSuccessRate", "Read: %u%%"}});
  EXPECT_EQ(ReadSuccessText(0, 0), "");
  // No reads gives an empty string. The arguments 1 and 4 give three quarters, 75%, with two
  // leading spaces.
  EXPECT_EQ(ReadSuccessText(1, 4), "  Read: 75%");
}

TEST_F(ProgressTest, DeepScanLinesShowRangeFilesAndSectorKinds) {
  DeepScanStatus status;
  status.totalSectors = 4096;
  status.sectorsDone = 9999;  // more than the total: shown as the total
  status.fileHits = 7;
  status.ebrCount = 1;
  status.fatBootCount = 2;
  status.ntfsBootCount = 3;
  status.exfatBootCount = 4;
  status.fileRecordCount = 5;
  status.fatDirCount = 6;
  status.indexRecordCount = 8;
  status.exfatDirCount = 9;
  now = 5030;
  // 4096 sectors is 2 MB, and sectorsDone is cut down to that. At 30 s only the elapsed part
  // appears. The labels of the last two lines come from no installed text, and the NTFS directory
  // count shown is indexRecordCount.
  const auto lines = DeepScanLines(status, timing, "");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "Scanning");
  EXPECT_EQ(lines[1], "Range: 2(MB)/2(MB)     Files: 7     ");
  EXPECT_EQ(lines[2], "Elapsed: 30     ");
  EXPECT_EQ(lines[3], "Ebr: 1     Fat dbr: 2     Ntfs dbr: 3     Exfat dbr: 4 ");
  EXPECT_EQ(lines[4], "File record: 5     Fat dir: 6     Ntfs dir: 8     Exfat dir: 9 ");
}

}  // namespace
}  // namespace vorsa
