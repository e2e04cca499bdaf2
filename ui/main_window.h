// The main window: its pages (the mode menu in one of two styles, the
// device picker, the results page), the way between them, the About box
// and the question when the window closes during a scan.
#pragma once

#include <QDialog>
#include <QStackedWidget>
#include <QWidget>
#include <memory>

#include "ui/device_picker.h"
#include "ui/mode_menus.h"
#include "ui/results_page.h"
#include "ui/scan_job.h"
#include "ui/skin_widgets.h"

class QTimer;

namespace vorsa::ui {

class CAboutDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent);
  QString text() const;
};

// The splash picture with its countdown; Esc or a click ends it, the space
// bar pauses it.
class CSplashWnd : public QWidget {
  Q_OBJECT
 public:
  CSplashWnd();
  bool paused() const { return paused_; }
  int countdown() const { return countdown_; }

 signals:
  void done();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void Tick();
  QImage picture_;
  QTimer* timer_;
  int countdown_ = 30;
  bool paused_ = false;
};

class CUVorsaDlg : public CSkinChildDialog {
  Q_OBJECT
 public:
  explicit CUVorsaDlg(QWidget* parent = nullptr);
  ~CUVorsaDlg() override;

  // Opens on the picker with `source` (a disk, partition or image) chosen.
  // False, with the user told why, when it cannot be read.
  bool OpenWithSource(const QString& source);
  // The size the window takes on a screen of `available` size.
  static QRect InitialGeometry(const QRect& available);

  CBitMenuDlg* pictureMenu() const { return bitMenu_; }
  CMainMenuDlg* classicMenu() const { return mainMenu_; }
  CDevSelDlg* picker() const { return picker_; }
  CZeverDlg* resultsPage() const { return results_; }
  QWidget* currentPage() const { return pages_->currentWidget(); }
  ScanJob* scanJob() const { return job_.get(); }
  void ShowMenu();
  void ShowAbout();
  // The clock scans started from now on are timed with.
  void SetScanClock(ScanClock clock) { scanClock_ = std::move(clock); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ChooseMode(RecoveryMode mode);
  // `resumed`: the save the scan goes on from, loaded by the picker.
  void StartScan(const DiskInfo& target, RecoveryMode mode, const ScanSettings& settings,
                 std::shared_ptr<SavedScan> resumed = nullptr);
  void ShowPage(QWidget* page);
  // Asks whether the ended scan is to be saved; its handler waits for the answer.
  void OfferSave(uint64_t question);

  QStackedWidget* pages_;
  CBitMenuDlg* bitMenu_;
  CMainMenuDlg* mainMenu_;
  CDevSelDlg* picker_;
  CZeverDlg* results_;
  std::unique_ptr<ScanJob> job_;
  bool quitting_ = false;
  ScanClock scanClock_ = SteadySeconds;
};

}  // namespace vorsa::ui
