// The search filter dialog: name keywords, a size range in KB and the two
// date ranges. OK checks the entries in order and keeps the dialog open on
// the first that is wrong.
#pragma once

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLineEdit>

#include "catalogue/search.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

class CFileFilterSetDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  CFileFilterSetDlg(QWidget* parent, const SearchFilter& filter);

  // The filter entered; only after OK.
  SearchFilter filter() const { return filter_; }
  QLineEdit* keywordsEdit() const { return keywords_; }
  QLineEdit* minSizeEdit() const { return minSize_; }
  QLineEdit* maxSizeEdit() const { return maxSize_; }
  QCheckBox* deletedOnlyCheck() const { return deletedOnly_; }
  QPushButton* okButton() const { return ok_; }

 private:
  void Accept();

  SearchFilter filter_;
  QLineEdit* keywords_;
  QLineEdit* minSize_;
  QLineEdit* maxSize_;
  QDateTimeEdit* createdFrom_;
  QDateTimeEdit* createdTo_;
  QDateTimeEdit* modifiedFrom_;
  QDateTimeEdit* modifiedTo_;
  QCheckBox* deletedOnly_;
  QPushButton* ok_;
};

}  // namespace vorsa::ui
