// A scan saved from the progress bar and gone on from in the picker: the
// scan that goes on reads none of the chunks the save holds as done, reads
// all the others, and ends with the files a whole scan finds. A long scan
// offers a save at its end; a scan of a device with a save offers to go on
// from it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "foundation/texts.h"
#include "persist/saved_scans.h"
#include "tests/app/window_test_support.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"
#include "ui/main_window.h"
#include "ui/message_dlg.h"
#include "ui/saved_scan_dialog.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

using test::WaitUntil;
using test::WhenModal;

// Saves go to a fresh folder while the test runs.
class SaveHome {
 public:
  SaveHome() {
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  ~SaveHome() { old_ ? setenv("XDG_DATA_HOME", old_->c_str(), 1) : unsetenv("XDG_DATA_HOME"); }

 private:
  vorsa::test::TempDir dir_;
  std::optional<std::string> old_;
};

// What the results page lists: every catalogue's label and the files of all.
std::vector<std::string> Found(const ResultSet& results) {
  std::vector<std::string> found{std::to_string(results.FileCount()) + " files"};
  for (uint32_t i = 0; i < results.count(); ++i) found.push_back(results.CatalogueLabel(i).value_or("?"));
  return found;
}

bool RunToEnd(ScanJob* job) {
  if (!job->running()) return job->phase() == ScanPhase::Finished;
  bool ended = false;
  bool completed = false;
  QObject::connect(job, &ScanJob::finished, [&](bool done) {
    ended = true;
    completed = done;
  });
  EXPECT_TRUE(WaitUntil([&] { return ended; }, std::chrono::seconds(240)));
  return completed;
}

// Presses Save on the progress bar; the save's data file, as the message tells it.
std::filesystem::path SaveFromBar(CUVorsaDlg& window) {
  CScanProgressDlg* bar = window.resultsPage()->progressBar();
  EXPECT_TRUE(WaitUntil([&] { return bar->saveButton()->isEnabled(); }));
  QString told;
  QString path;
  QObject::connect(window.scanJob(), &ScanJob::saved, [&](bool ok, const QString& where) {
    EXPECT_TRUE(ok) << where.toStdString();
    path = where;
  });
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    told = box->text();
    box->Answer(false);
  });
  QTest::mouseClick(bar->saveButton(), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return !told.isEmpty(); }));
  EXPECT_EQ(told.toStdString(), FormatText(GetText("SaveScanOK"), {std::string_view(path.toStdString())}));
  return path.toStdString();
}

// Clicks the picker's saved-scan entry, which opens the list of saves.
void OpenSaveList(CDevSelDlg* picker) {
  CDevWnd* panel = picker->panel();
  for (const PanelGroup& group : panel->groups())
    for (const PanelEntry& entry : group.entries)
      if (entry.kind == EntryKind::SavedScan)
        return QTest::mouseClick(panel, Qt::LeftButton, {}, panel->EntryRect(entry.kind, entry.key).center());
  ADD_FAILURE() << "the picker has no saved-scan entry";
}

// Chooses the save `path` in the picker's list of saves and presses Scan;
// `files` gets the list's data files in the order shown.
void ScanFromSave(CUVorsaDlg& window, const std::filesystem::path& path, QStringList* files = nullptr) {
  if (window.currentPage() == window.resultsPage())
    QTest::mouseClick(window.resultsPage()->backButton(), Qt::LeftButton);
  CDevSelDlg* picker = window.picker();
  ASSERT_EQ(window.currentPage(), picker);
  const QString wanted = QString::fromStdString(path.string());
  WhenModal<CScanSaveDlg>([&](CScanSaveDlg* saves) {
    QTreeWidget* list = saves->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (files) *files << list->topLevelItem(i)->text(5);
      if (list->topLevelItem(i)->text(5) == wanted) list->setCurrentItem(list->topLevelItem(i));
    }
    saves->loadButton()->click();
  });
  OpenSaveList(picker);
  CDevWnd* panel = picker->panel();
  ASSERT_NE(panel->selected(), nullptr);
  ASSERT_EQ(panel->selected()->key, wanted);
  QTest::mouseClick(picker->scanButton(), Qt::LeftButton);
}

// The same, and the job of the scan that goes on from the save.
ScanJob* GoOnFrom(CUVorsaDlg& window, const std::filesystem::path& path, QStringList* files = nullptr) {
  const ScanJob* before = window.scanJob();
  ScanFromSave(window, path, files);
  EXPECT_TRUE(WaitUntil([&] { return window.scanJob() != before && window.currentPage() == window.resultsPage(); }));
  return window.scanJob() == before ? nullptr : window.scanJob();
}

TEST(SavedScans, SavedFromTheBarAndGoneOnFromThePicker) {
  SaveHome home;
  const QString image = QString::fromStdString(vorsa::test::Fixture("sample_image.sh", "sample.img").string());
  CUVorsaDlg window;
  window.show();
  ASSERT_TRUE(window.OpenWithSource(image));
  ASSERT_TRUE(WaitUntil([&] { return !window.picker()->refreshing(); }));
  window.picker()->settingsCheck()->setChecked(false);

  // A whole scan, saved once it has ended.
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  ASSERT_TRUE(RunToEnd(window.scanJob()));
  const std::vector<std::string> whole = Found(window.scanJob()->results());
  const std::filesystem::path wholeSave = SaveFromBar(window);

  // Saving and loading run on workers: the interface thread never waits.
  test::GuiWatchdog watchdog;
  watchdog.Arm();

  // Another, paused as soon as it scans and saved while paused, then stopped.
  // It starts afresh: the offer to go on from the whole save is declined.
  QTest::mouseClick(window.resultsPage()->backButton(), Qt::LeftButton);
  WhenModal<CMessageDlg>([](CMessageDlg* box) { box->Answer(false); });
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  ScanJob* job = window.scanJob();
  ASSERT_TRUE(WaitUntil([&] { return job->phase() != ScanPhase::Preparing; }));
  CScanProgressDlg* bar = window.resultsPage()->progressBar();
  if (job->running()) QTest::mouseClick(bar->pauseButton(), Qt::LeftButton);
  const std::filesystem::path partSave = SaveFromBar(window);
  if (job->running()) QTest::mouseClick(bar->stopButton(), Qt::LeftButton);
  RunToEnd(job);

  const LoadedScan part = LoadScanData(partSave, job->device());
  ASSERT_TRUE(part) << part.reason;
  const std::vector<uint8_t> saved = part.scan->head.chunkMap;

  // Gone on from the paused save: each chunk read once, by one scan or the other.
  QStringList listed;
  job = GoOnFrom(window, partSave, &listed);
  ASSERT_NE(job, nullptr);
  const QStringList newestFirst{QString::fromStdString(partSave.string()), QString::fromStdString(wholeSave.string())};
  EXPECT_EQ(listed, newestFirst);
  ASSERT_TRUE(RunToEnd(job));
  const std::vector<uint8_t> read = job->ChunkStates();
  ASSERT_EQ(read.size(), saved.size());
  for (size_t chunk = 0; chunk < read.size(); ++chunk)
    EXPECT_NE(read[chunk] == 2, saved[chunk] == uint8_t(ChunkState::Processed)) << "chunk " << chunk;
  EXPECT_EQ(Found(job->results()), whole);

  // Gone on from the whole save: nothing is read again, the same files show.
  job = GoOnFrom(window, wholeSave);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(RunToEnd(job));
  for (uint8_t state : job->ChunkStates()) EXPECT_NE(state, 2);
  EXPECT_EQ(Found(job->results()), whole);
  const auto stall = watchdog.Disarm();
  EXPECT_LT(stall, test::kStallLimit) << "the interface thread stalled " << stall.count() << " ms";
}

// What the message box says when Scan is pressed on the save `path`.
QString RefusalOf(CUVorsaDlg& window, const std::filesystem::path& path) {
  QString told;
  WhenModal<CMessageDlg>([&](CMessageDlg* box) {
    told = box->text();
    box->Answer(false);
  });
  const ScanJob* before = window.scanJob();
  ScanFromSave(window, path);
  EXPECT_TRUE(WaitUntil([&] { return !told.isEmpty(); }));
  EXPECT_EQ(window.scanJob(), before);
  EXPECT_EQ(window.currentPage(), window.picker());
  return told;
}

TEST(SavedScans, ADamagedSaveOrOneWhoseDeviceIsGoneIsToldAndADeletedOneGoes) {
  SaveHome home;
  vorsa::test::TempDir scratch;
  const std::filesystem::path copy = scratch / "gone.img";
  std::filesystem::copy_file(vorsa::test::Fixture("sample_image.sh", "sample.img"), copy);
  CUVorsaDlg window;
  window.show();
  ASSERT_TRUE(window.OpenWithSource(QString::fromStdString(copy.string())));
  ASSERT_TRUE(WaitUntil([&] { return !window.picker()->refreshing(); }));
  window.picker()->settingsCheck()->setChecked(false);
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  ASSERT_TRUE(RunToEnd(window.scanJob()));
  const std::filesystem::path damaged = SaveFromBar(window);
  const std::filesystem::path orphaned = SaveFromBar(window);
  ASSERT_NE(damaged, orphaned);

  std::filesystem::resize_file(damaged, std::filesystem::file_size(damaged) / 2);
  const std::string unreadable = FormatText(GetText("SaveUnreadable"), {std::string_view(damaged.string()), ""});
  const QString toldDamaged = RefusalOf(window, damaged);
  EXPECT_TRUE(toldDamaged.startsWith(QString::fromStdString(unreadable))) << toldDamaged.toStdString();
  EXPECT_GT(toldDamaged.size(), QString::fromStdString(unreadable).size());

  std::filesystem::remove(copy);
  EXPECT_EQ(RefusalOf(window, orphaned).toStdString(),
            FormatText(GetText("SaveDeviceMissing"), {std::string_view(copy.string())}));

  // Deleted in the list: its row, its entry and its file go.
  QStringList told;
  int rowsLeft = -1;
  WhenModal<CScanSaveDlg>([&](CScanSaveDlg* saves) {
    QTreeWidget* list = saves->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(5) == QString::fromStdString(damaged.string()))
        list->setCurrentItem(list->topLevelItem(i));
    WhenModal<CMessageDlg>([&](CMessageDlg* ask) {
      told << ask->text();
      WhenModal<CMessageDlg>([&](CMessageDlg* done) {
        told << done->text();
        done->Answer(false);
      });
      ask->Answer(true);
    });
    saves->deleteButton()->click();
    rowsLeft = list->topLevelItemCount();
    saves->reject();
  });
  OpenSaveList(window.picker());
  ASSERT_EQ(told.size(), 2);
  EXPECT_EQ(told[1].toStdString(), GetText("SaveDeleted"));
  EXPECT_EQ(rowsLeft, 1);
  EXPECT_FALSE(std::filesystem::exists(damaged));
  std::string error;
  const auto entries = ReadScanSaveIndex(ScanSaveFolder(), &error);
  ASSERT_TRUE(entries) << error;
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ(entries->front().dataPath, orphaned.string());
}

// Answers every message box that opens while it lives, keeping what each said.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(bool yes) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this, yes] {
      if (auto* box = qobject_cast<CMessageDlg*>(QApplication::activeModalWidget())) {
        told << box->text();
        box->Answer(yes);
      }
    });
    timer_.start();
  }
  QStringList told;

 private:
  QTimer timer_;
};

// An image of `mib` MiB of zeros, read in 8 MiB chunks.
std::filesystem::path ZeroImage(const vorsa::test::TempDir& dir, uint64_t mib) {
  const std::filesystem::path path = dir / (std::to_string(mib) + "mib.img");
  std::ofstream(path, std::ios::binary).close();
  std::filesystem::resize_file(path, mib << 20);
  return path;
}

// A clock on which every reading is 400 seconds after the one before: any
// scan has run long enough to be offered a save.
ScanClock Hurried() {
  return [now = std::make_shared<std::atomic<uint64_t>>(0)] { return now->fetch_add(400); };
}

// Opens the picker on `image` and scans it to its end, answering every
// message box with `yes`; what the boxes said.
QStringList ScanAnswering(CUVorsaDlg& window, const std::filesystem::path& image, bool yes) {
  if (window.currentPage() == window.resultsPage()) {
    QTest::mouseClick(window.resultsPage()->backButton(), Qt::LeftButton);
  } else {
    EXPECT_TRUE(window.OpenWithSource(QString::fromStdString(image.string())));
    EXPECT_TRUE(WaitUntil([&] { return !window.picker()->refreshing(); }));
    window.picker()->settingsCheck()->setChecked(false);
  }
  BoxAnswerer boxes(yes);
  const ScanJob* before = window.scanJob();
  QTest::mouseClick(window.picker()->scanButton(), Qt::LeftButton);
  EXPECT_TRUE(WaitUntil([&] { return window.scanJob() != before; }));
  if (window.scanJob() != before) EXPECT_TRUE(RunToEnd(window.scanJob()));
  return boxes.told;
}

std::vector<ScanSaveEntry> SavesListed() {
  std::string error;
  auto entries = ReadScanSaveIndex(ScanSaveFolder(), &error);
  EXPECT_TRUE(entries) << error;
  return entries.value_or(std::vector<ScanSaveEntry>{});
}

TEST(SavedScans, ALongScanOffersASaveAtItsEndAndSavesOnYes) {
  vorsa::test::TempDir scratch;
  const std::filesystem::path image = ZeroImage(scratch, 104);  // 13 chunks: 212,992 sectors
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    SaveHome home;
    CUVorsaDlg window;
    window.SetScanClock(Hurried());
    window.show();
    // The window asks while the job waits for it: it never waits for the job.
    test::GuiWatchdog watchdog;
    watchdog.Arm();
    EXPECT_EQ(ScanAnswering(window, image, yes), QStringList{Q(GetText("IfSaveScanData"))});
    EXPECT_LT(watchdog.Disarm(), test::kStallLimit);
    const std::vector<ScanSaveEntry> saves = SavesListed();
    ASSERT_EQ(saves.size(), yes ? 1u : 0u);
    if (!yes) continue;
    const LoadedScan saved = LoadScanData(saves[0].dataPath, window.scanJob()->device());
    ASSERT_TRUE(saved) << saved.reason;
    EXPECT_EQ(saved.scan->head.chunkMap, std::vector<uint8_t>(13, uint8_t(ChunkState::Processed)));
  }
}

TEST(SavedScans, AShortScanOrOneOfLessThan100MiBIsNotOffered) {
  vorsa::test::TempDir scratch;
  struct Case {
    const char* what;
    uint64_t mib;
    bool hurried;
  };
  for (const Case& scan : {Case{"under five minutes", 104, false}, Case{"12 chunks: 196,608 sectors", 96, true}}) {
    SCOPED_TRACE(scan.what);
    SaveHome home;
    CUVorsaDlg window;
    if (scan.hurried) window.SetScanClock(Hurried());
    window.show();
    EXPECT_EQ(ScanAnswering(window, ZeroImage(scratch, scan.mib), true), QStringList{});
    EXPECT_TRUE(SavesListed().empty());
  }
}

TEST(SavedScans, AScanOfADeviceWithASaveOffersToGoOnFromIt) {
  SaveHome home;
  vorsa::test::TempDir scratch;
  const std::filesystem::path image = ZeroImage(scratch, 32);
  CUVorsaDlg window;
  window.show();
  EXPECT_EQ(ScanAnswering(window, image, true), QStringList{});  // no save of it yet
  SaveFromBar(window);
  const QStringList asked{Q(GetText("UseSaveData"))};

  // Declined: every chunk is read again.
  EXPECT_EQ(ScanAnswering(window, image, false), asked);
  for (uint8_t state : window.scanJob()->ChunkStates()) EXPECT_EQ(state, 2);

  // Accepted: the scan goes on from the whole save and reads nothing.
  EXPECT_EQ(ScanAnswering(window, image, true), asked);
  EXPECT_FALSE(window.scanJob()->ChunkStates().empty());
  for (uint8_t state : window.scanJob()->ChunkStates()) EXPECT_NE(state, 2);
}

}  // namespace
}  // namespace vorsa::ui
