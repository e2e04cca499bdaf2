// The results page: while a scan runs, its progress bar across the top;
// below it the place where the found files are shown.
#pragma once

#include <QLabel>
#include <QVBoxLayout>

#include "ui/progress_windows.h"
#include "ui/scan_job.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

class CZeverDlg : public CSkinChildDialog {
  Q_OBJECT
 public:
  explicit CZeverDlg(QWidget* parent = nullptr);

  // Shows `job`'s scan (its scanning layout) until it ends.
  void ShowScan(ScanJob* job);
  CScanProgressDlg* progressBar() const { return progress_; }
  QPushButton* backButton() const { return back_; }
  // The area below the progress bar that the results explorer fills.
  QWidget* resultsArea() const { return area_; }
  QString summary() const { return summary_->text(); }

 signals:
  void backRequested();

 private:
  void ScanEnded(bool completed);

  ScanJob* job_ = nullptr;
  CScanProgressDlg* progress_;
  QWidget* area_;
  QLabel* title_;
  QLabel* summary_;
  CSkinButton* back_;
};

}  // namespace vorsa::ui
