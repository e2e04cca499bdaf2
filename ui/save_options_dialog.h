// The save options dialog shown before found files are saved: the target
// folder and what to do with files that exist and with read errors.
#pragma once

#include <QButtonGroup>
#include <QLineEdit>
#include <QWidget>

#include "foundation/records.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

class CSaveParamDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  // `scanned`: the device the files come from; `bytesToSave`: their total.
  CSaveParamDlg(QWidget* parent, const DiskInfo& scanned, uint64_t bytesToSave);

  QString folder() const { return folder_->text(); }
  // 0 ask, 1 overwrite, 2 skip.
  int existingPolicy() const { return existing_->checkedId(); }
  // 0 clear the file, 1 keep what was read and skip it, 2 save all its data.
  int readErrorPolicy() const { return readError_->checkedId(); }
  QLineEdit* folderEdit() const { return folder_; }
  QButtonGroup* existingGroup() const { return existing_; }
  QButtonGroup* readErrorGroup() const { return readError_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* advancedButton() const { return advanced_; }

  // Why the folder cannot take the files, or the empty text when it can.
  static QString FolderProblem(const QString& folder, const DiskInfo& scanned, uint64_t bytesToSave);

 private:
  void Accept();
  void ToggleAdvanced();

  DiskInfo scanned_;
  uint64_t bytes_;
  QLineEdit* folder_;
  QButtonGroup* existing_;
  QButtonGroup* readError_;
  QWidget* advancedPart_;
  QPushButton* ok_;
  QPushButton* advanced_;
};

}  // namespace vorsa::ui
