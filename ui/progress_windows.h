// The windows around a running operation: the scan's progress bar on the
// results page, and the modal progress window of the other long operations.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include "foundation/jobs.h"
#include "foundation/records.h"
#include "ui/scan_job.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

// The busy animation of the progress bar: eight frames, one per repaint.
class CBusyAnimation : public QWidget {
  Q_OBJECT
 public:
  explicit CBusyAnimation(QWidget* parent = nullptr);
  void Advance();
  void SetRunning(bool running);
  QSize sizeHint() const override { return {48, 48}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int frame_ = 0;
  bool running_ = false;
};

// The scan's progress: bar, two lines, pause or continue, stop, and the
// save-progress control that saved scans will use.
class CScanProgressDlg : public QWidget {
  Q_OBJECT
 public:
  explicit CScanProgressDlg(QWidget* parent = nullptr);
  // Follows `job` until it ends; null detaches.
  void Attach(ScanJob* job);

  QProgressBar* bar() const { return bar_; }
  QPushButton* pauseButton() const { return pause_; }
  QPushButton* stopButton() const { return stop_; }
  QPushButton* saveButton() const { return save_; }
  QString line1() const { return line1_->text(); }
  QString line2() const { return line2_->text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void Show(const ScanProgress& progress);
  void TogglePause();
  void SaveProgress();
  void TellSaved(bool ok, const QString& pathOrReason);

  ScanJob* job_ = nullptr;
  CBusyAnimation* animation_;
  QProgressBar* bar_;
  QLabel* line1_;
  QLabel* line2_;
  CSkinButton* pause_;
  CSkinButton* stop_;
  CSkinButton* save_;
};

// The modal progress window of a job that is not a scan (device
// enumeration, writing or loading a saved scan): it shows the job's
// progress record and closes and deletes itself when the job has ended.
// Exit stops the job.
class CProgressDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  CProgressDlg(QWidget* parent, JobHandle job);
  void HideCancel();
  QString titleLine() const { return title_->text(); }

 private:
  void Tick();
  void Render(const JobProgress& progress);

  JobHandle job_;
  QTimer timer_;
  QLabel* title_;
  QLabel* lines_[4];
  QProgressBar* bar_;
  CSkinButton* exit_;
  bool closing_ = false;
};

}  // namespace vorsa::ui
