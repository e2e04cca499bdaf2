/*
 * Fills a list with the saved scans of one folder's index and lets the user load or delete one.
 * Each row keeps the position of its entry in entries_, so the newest-first display order never
 * changes which entry Load copies out or which position Delete passes to DeleteScanSaveEntry.
 * After a deletion, entries_ drops that entry and the rows are rebuilt so the stored positions
 * follow.
 */
#include "ui/saved_scan_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>

#include "foundation/texts.h"
#include "ui/message_dlg.h"
#include "ui/recovery_modes.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

struct Column {
  TextKey title;
  int width;
};
// Titles and widths in the order of the texts RowTexts returns.
constexpr Column kColumns[] = {{TextKey{"SaveTimeCol"}, 140}, {TextKey{"RecoveryModeCol"}, 110},
                               {TextKey{"ScanDoneCol"}, 80},  {TextKey{"ReadOkCol"}, 90},
                               {TextKey{"DeviceCol"}, 170},   {TextKey{"SaveFileCol"}, 300}};

QStringList RowTexts(const ScanSaveEntry& entry) {
  // A save without a recovery mode shows an empty cell.
  const QString mode = entry.mode == RecoveryMode::None ? QString() : ModeCaption(entry.mode);
  return {Q(entry.saveTime),    mode, Q(entry.completion), Q(entry.readSuccess),
          Q(entry.displayName), Q(entry.dataPath)};
}

}  // namespace

std::vector<size_t> NewestFirst(const std::vector<ScanSaveEntry>& entries) {
  std::vector<size_t> order(entries.size());
  // Filling through reverse iterators gives n-1 down to 0, so among equal times the stable sort
  // keeps the later entry first; times 10:00, 10:05, 10:00 start as 2, 1, 0 and end as 1, 2, 0.
  std::iota(order.rbegin(), order.rend(), size_t{0});
  // The time texts sort as the times do.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return entries[a].saveTime > entries[b].saveTime; });
  return order;
}

CScanSaveDlg::CScanSaveDlg(QWidget* parent, std::filesystem::path folder, std::vector<ScanSaveEntry> entries)
    : CSkinDialogEx(parent), folder_(std::move(folder)), entries_(std::move(entries)) {
  SetTitle(Q(GetText("LoadScanSave")));
  list_ = new QTreeWidget(this);
  list_->setRootIsDecorated(false);
  list_->setAllColumnsShowFocus(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  QStringList titles;
  for (const Column& column : kColumns) titles << Q(GetText(column.title));
  list_->setHeaderLabels(titles);
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) list_->setColumnWidth(i, kColumns[i].width);
  ListRows();
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &CScanSaveDlg::Load);

  load_ = new CSkinButton(OtherButtonImages("Scan"), Q(GetText("LoadSave")), this);
  delete_ = new CSkinButton(OtherButtonImages("Back"), Q(GetText("DeleteSave")), this);
  auto* close = new CSkinButton(OtherButtonImages("Back"), Q(GetText("Close")), this);
  connect(load_, &QPushButton::clicked, this, &CScanSaveDlg::Load);
  connect(delete_, &QPushButton::clicked, this, &CScanSaveDlg::Delete);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(load_);
  buttons->addWidget(delete_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 14);
  layout->addWidget(list_, 1);
  layout->addLayout(buttons);
  resize(900, 360);
}

void CScanSaveDlg::ListRows() {
  list_->clear();
  for (size_t index : NewestFirst(entries_)) {
    auto* row = new QTreeWidgetItem(list_, RowTexts(entries_[index]));
    // The entry's position, read back by CurrentEntry; column 0 is only where it is kept.
    row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<qulonglong>(index)));
  }
}

std::optional<size_t> CScanSaveDlg::CurrentEntry() {
  const QTreeWidgetItem* row = list_->currentItem();
  if (!row) {
    ShowMessage(this, Q(GetText("PleaseSelSchedule")));
    return std::nullopt;
  }
  return row->data(0, Qt::UserRole).toULongLong();
}

void CScanSaveDlg::Load() {
  const std::optional<size_t> index = CurrentEntry();
  if (!index) return;
  // Copied, so chosen() stays valid after the dialog and its entries go.
  chosen_ = entries_.at(*index);
  accept();
}

void CScanSaveDlg::Delete() {
  const std::optional<size_t> index = CurrentEntry();
  if (!index) return;
  const ScanSaveEntry& entry = entries_.at(*index);
  if (!AskQuestion(this, Q(FormatText(GetText("DeleteSaveAsk"), {std::string_view(entry.saveTime)})))) return;
  std::string error;
  bool keptFile = false;
  // The position in entries_ is the position in the folder's index, since entries_ keeps its file
  // order.
  if (!DeleteScanSaveEntry(folder_, *index, &error, &keptFile)) {
    ShowMessage(this, Q(FormatText(GetText("DeleteSaveFailed"), {std::string_view(error)})));
    return;
  }
  // A data file the user named outside the save folder is theirs: only the entry goes.
  ShowMessage(this, Q(keptFile ? FormatText(GetText("SaveUnlistedKept"), {std::string_view(entry.dataPath)})
                               : GetText("SaveDeleted")));
  // Erased only after the message, since `entry` refers into entries_ and goes with the erase.
  entries_.erase(entries_.begin() + static_cast<ptrdiff_t>(*index));
  // Rebuilt so each row's stored position matches the shifted entries.
  ListRows();
}

}  // namespace vorsa::ui
