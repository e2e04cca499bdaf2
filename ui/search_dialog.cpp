/*
 * Edits a search filter: name keywords, a size range in KB, creation and modification ranges, and
 * a deleted-only box. The constructor fills the widgets from the given filter, turning packed
 * times into QDateTime values for the editors, and Accept turns them back. Accept checks the
 * keywords, then the sizes, then each date range, and writes filter_ only after all of them pass.
 * A refused OK or Cancel therefore leaves the filter as it was given.
 */
#include "ui/search_dialog.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/message_dlg.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

QDateTime ToDateTime(PackedTime time) {
  const CivilTime t = DecodePackedTime(time);
  const QDateTime shown(QDate(t.year, t.month, t.day), QTime(t.hour, t.minute, t.second));
  // A packed time that decodes to no valid date and time is shown as the editors' lower bound
  // instead.
  return shown.isValid() ? shown : QDateTime(QDate(1980, 1, 1), QTime(0, 0));
}

PackedTime ToPackedTime(const QDateTime& time) {
  const QDate d = time.date();
  const QTime t = time.time();
  return EncodePackedTime(CivilTime{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()});
}

QDateTimeEdit* TimeEdit(PackedTime time, QWidget* parent) {
  auto* edit = new QDateTimeEdit(ToDateTime(time), parent);
  edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd  HH:mm:ss"));
  // These bounds keep every moment the user can pick inside the range that ToPackedTime is given,
  // and ToDateTime's fallback equals the lower bound.
  edit->setMinimumDateTime(QDateTime(QDate(1980, 1, 1), QTime(0, 0)));
  edit->setMaximumDateTime(QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)));
  edit->setCalendarPopup(true);
  return edit;
}

QHBoxLayout* Range(QWidget* from, QWidget* to, QWidget* parent) {
  auto* row = new QHBoxLayout;
  row->addWidget(from, 1);
  row->addWidget(new QLabel(QStringLiteral("=>"), parent));
  row->addWidget(to, 1);
  return row;
}

}  // namespace

CFileFilterSetDlg::CFileFilterSetDlg(QWidget* parent, const SearchFilter& filter)
    : CSkinDialogEx(parent), filter_(filter) {
  SetTitle(Q(GetText("FileSearch")));
  keywords_ = new QLineEdit(Q(filter.keywords), this);
  keywords_->setPlaceholderText(QStringLiteral("*.jpg;report"));
  minSize_ = new QLineEdit(QString::number(filter.minSizeKiB), this);
  maxSize_ = new QLineEdit(QString::number(filter.maxSizeKiB), this);
  for (QLineEdit* size : {minSize_, maxSize_}) {
    // Whole numbers only, as one types; the check on OK says why else.
    size->setValidator(new QIntValidator(0, 0x7FFFFFFF, size));
    size->setMaxLength(10);
  }
  createdFrom_ = TimeEdit(filter.createdFrom, this);
  createdTo_ = TimeEdit(filter.createdTo, this);
  modifiedFrom_ = TimeEdit(filter.modifiedFrom, this);
  modifiedTo_ = TimeEdit(filter.modifiedTo, this);
  deletedOnly_ = new QCheckBox(Q(GetText("SearchDeletedOnly")), this);
  deletedOnly_->setChecked(filter.deletedOnly);

  auto* form = new QFormLayout;
  form->addRow(Q(GetText("InputNameKey")) + ": ", keywords_);
  form->addRow(Q(GetText("FileSize")) + "(KB): ", Range(minSize_, maxSize_, this));
  form->addRow(Q(GetText("FileCreateTime")) + ": ", Range(createdFrom_, createdTo_, this));
  form->addRow(Q(GetText("FileFixTime")) + ": ", Range(modifiedFrom_, modifiedTo_, this));
  form->addRow(QString(), deletedOnly_);
  ok_ = new QPushButton(Q(GetText("OK")), this);
  ok_->setDefault(true);
  auto* cancel = new QPushButton(Q(GetText("Cancel")), this);
  connect(ok_, &QPushButton::clicked, this, &CFileFilterSetDlg::Accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
}

void CFileFilterSetDlg::Accept() {
  const std::string keywords = keywords_->text().toStdString();
  DialogChannel user(this);
  // Keywords are checked only when some are typed. An empty field passes and clears the filter's
  // keywords.
  if (!keywords.empty() && !CheckKeywordText(keywords, user)) return;
  bool minOk = false;
  bool maxOk = false;
  const uint32_t minKiB = minSize_->text().toUInt(&minOk);
  const uint32_t maxKiB = maxSize_->text().toUInt(&maxOk);
  // toUInt fails on empty text, so both sizes must be filled in: an empty maximum gives
  // InputFileSizeErr.
  if (!minOk || !maxOk) return ShowMessage(this, Q(GetText("InputFileSizeErr")));
  // Equal sizes pass; a minimum of 10 with a maximum of 5 is refused.
  if (minKiB > maxKiB) return ShowMessage(this, Q(GetText("FileSizeErr")));
  // Equal start and end moments pass; only a start after the end is refused, and the same holds
  // for the modified range.
  if (createdFrom_->dateTime() > createdTo_->dateTime()) return ShowMessage(this, Q(GetText("FileCreateTimeErr")));
  if (modifiedFrom_->dateTime() > modifiedTo_->dateTime()) return ShowMessage(this, Q(GetText("FileFixTimeErr")));
  filter_.keywords = keywords;
  filter_.minSizeKiB = minKiB;
  filter_.maxSizeKiB = maxKiB;
  filter_.createdFrom = ToPackedTime(createdFrom_->dateTime());
  filter_.createdTo = ToPackedTime(createdTo_->dateTime());
  filter_.modifiedFrom = ToPackedTime(modifiedFrom_->dateTime());
  filter_.modifiedTo = ToPackedTime(modifiedTo_->dateTime());
  filter_.deletedOnly = deletedOnly_->isChecked();
  accept();
}

}  // namespace vorsa::ui
