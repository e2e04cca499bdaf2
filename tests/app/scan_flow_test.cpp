// The road a person takes: a disk image chosen in the picker, the settings
// changed, a deep scan started, paused, resumed and run to its end through
// every phase, another stopped, the question when the window closes during
// a scan; the interface thread never stalls meanwhile.
#include <gtest/gtest.h>

#include "foundation/texts.h"
#include "tests/support/fixtures.h"
#include "tests/app/window_test_support.h"
#include "ui/main_window.h"
#include "ui/message_dlg.h"
#include "ui/scan_settings_dialog.h"

namespace vorsa::ui {
namespace {

using test::WaitUntil;
using test::WhenModal;

QString SampleImage() {
  return QString::fromStdString(vorsa::test::Fixture("sample_image.sh", "sample.img").string());
}

// The main window opened as `vorsa IMAGE` opens it: on the picker, in the
// deep mode, with the image listed and chosen.
void OpenOnImage(CUVorsaDlg& window, const QString& image) {
  window.show();
  ASSERT_TRUE(window.OpenWithSource(image));
  ASSERT_EQ(window.currentPage(), window.picker());
  ASSERT_TRUE(WaitUntil([&] { return !window.picker()->refreshing(); }));
  const PanelEntry* chosen = window.picker()->panel()->selected();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->kind, EntryKind::Image);
  EXPECT_EQ(chosen->key, image);
}

TEST(ScanFlow, ImageSettingsPauseResumeAndEveryPhase) {
  const QString image = SampleImage();
  CUVorsaDlg window;
  OpenOnImage(window, image);
  CDevSelDlg* picker = window.picker();

  // The settings window comes before the scan: the photo types only.
  QTest::mouseClick(picker->settingsCheck(), Qt::LeftButton, {}, QPoint(4, picker->settingsCheck()->height() / 2));
  ASSERT_TRUE(picker->settingsCheck()->isChecked());
  bool settingsShown = false;
  WhenModal<CDeepScanSetDlg>([&](CDeepScanSetDlg* dialog) {
    settingsShown = true;
    dialog->option(ScanOption::ClusterAligned)->setChecked(true);
    dialog->okButton()->click();
  });
  test::GuiWatchdog watchdog;
  watchdog.Arm();
  QTest::mouseClick(picker->scanButton(), Qt::LeftButton);
  ASSERT_TRUE(WaitUntil([&] { return window.currentPage() == window.resultsPage(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(settingsShown);
  ScanJob* job = window.scanJob();
  ASSERT_NE(job, nullptr);
  EXPECT_EQ(job->device().openPath, image.toStdString());

  // Pause at once; the word holds the scan until Continue.
  CScanProgressDlg* bar = window.resultsPage()->progressBar();
  if (job->running() && bar->pauseButton()->isEnabled()) {
    QTest::mouseClick(bar->pauseButton(), Qt::LeftButton);
    EXPECT_TRUE(job->paused());
    EXPECT_EQ(bar->pauseButton()->text().toStdString(), GetText("ContinueScan"));
    QTest::qWait(300);
    QTest::mouseClick(bar->pauseButton(), Qt::LeftButton);
    EXPECT_FALSE(job->paused());
    EXPECT_EQ(bar->pauseButton()->text().toStdString(), GetText("PauseScan"));
  }
  bool completed = false;
  bool ended = false;
  QObject::connect(job, &ScanJob::finished, [&](bool done) {
    ended = true;
    completed = done;
  });
  ASSERT_TRUE(WaitUntil([&] { return ended; }, std::chrono::seconds(240)));
  const auto stall = watchdog.Disarm();
  EXPECT_LT(stall, test::kStallLimit) << "the interface thread stalled " << stall.count() << " ms";
  EXPECT_TRUE(completed);
  EXPECT_EQ(job->phasesSeen(), (std::set{ScanPhase::Preparing, ScanPhase::Scanning, ScanPhase::Building,
                                         ScanPhase::Finished}));
  EXPECT_EQ(bar->bar()->value(), 100);
  EXPECT_EQ(bar->line1().toStdString(), GetText("ScanFinished"));
  EXPECT_FALSE(bar->pauseButton()->isEnabled());
  // What an ended scan has done can be saved.
  EXPECT_TRUE(bar->saveButton()->isEnabled());
  // The diagnostics view shows every chunk of the image done.
  const std::vector<uint8_t> chunks = job->ChunkStates();
  ASSERT_FALSE(chunks.empty());
  EXPECT_TRUE(std::all_of(chunks.begin(), chunks.end(), [](uint8_t s) { return s == 2; }));

  QTest::mouseClick(window.resultsPage()->backButton(), Qt::LeftButton);
  EXPECT_EQ(window.currentPage(), picker);
}

TEST(ScanFlow, StopEndsTheScanAndCloseAsksWhileScanning) {
  const QString image = SampleImage();
  CUVorsaDlg window;
  OpenOnImage(window, image);
  window.picker()->settingsCheck()->setChecked(false);

  // The close question during a scan: Cancel leaves everything as it was.
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  ScanJob* job = window.scanJob();
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(job->running());
  job->Pause();  // holds the scan so that it is still running when asked
  QString asked;
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    asked = box->text();
    box->Answer(false);
  });
  EXPECT_FALSE(window.close());
  EXPECT_EQ(asked.toStdString(), GetText("SureQuit"));
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(job->running());
  // Back asks too: Yes keeps the page and the scan.
  asked.clear();
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    asked = box->text();
    box->Answer(true);
  });
  QTest::mouseClick(window.resultsPage()->backButton(), Qt::LeftButton);
  EXPECT_EQ(asked.toStdString(), GetText("WaitScanMinute"));
  EXPECT_EQ(window.currentPage(), window.resultsPage());
  EXPECT_TRUE(job->running());

  // Stop from the bar: the scan ends as stopped, without results.
  job->Resume();
  CScanProgressDlg* bar = window.resultsPage()->progressBar();
  QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
  bool completed = true;
  bool ended = false;
  QObject::connect(job, &ScanJob::finished, [&](bool done) {
    ended = true;
    completed = done;
  });
  ASSERT_TRUE(WaitUntil([&] { return ended; }));
  EXPECT_FALSE(completed);
  EXPECT_TRUE(job->phasesSeen().contains(ScanPhase::Stopped));
  EXPECT_EQ(bar->line1().toStdString(), GetText("ScanStopped"));

  // A second scan left with Back and No: the scan is told to stop, the picker shows.
  QTest::mouseClick(window.resultsPage()->backButton(), Qt::LeftButton);
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  job = window.scanJob();
  ASSERT_TRUE(job->running());
  job->Pause();
  WhenModal<CMessageDlg>([](CMessageDlg* box) { box->Answer(false); });
  QTest::mouseClick(window.resultsPage()->backButton(), Qt::LeftButton);
  EXPECT_EQ(window.currentPage(), window.picker());
  ASSERT_TRUE(WaitUntil([&] { return !job->running(); }));

  // A third, and Quit: the window closes at once, the scan is told to stop.
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  job = window.scanJob();
  ASSERT_TRUE(job->running());
  job->Pause();
  WhenModal<CMessageDlg>([](CMessageDlg* box) { box->Answer(true); });
  EXPECT_TRUE(window.close());
  EXPECT_FALSE(window.isVisible());
  ASSERT_TRUE(WaitUntil([&] { return !job->running(); }));
}

}  // namespace
}  // namespace vorsa::ui
