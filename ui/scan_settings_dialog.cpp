/*
 * Lets the user set a scan's range, priority range, option bytes and which file types to carve.
 * Two pages sit in a stacked widget switched by two tab buttons: the general page edits the sector
 * fields and option boxes, and the file-type page edits the dialog's own copy of the type and
 * category rows through a checkable tree. Only Accept, once every field passes its check, writes
 * `settings_` and hands the type choices on. Close leaves both untouched, and UseDefaults refills
 * the widgets without confirming anything.
 */
#include "ui/scan_settings_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "foundation/config.h"
#include "ui/message_dlg.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// Used only for the label beside each sector field: typing 4194304 shows 2(GB).
constexpr uint64_t kSectorsPerGiB = 2097152;
// Item data role on column 0. A type row holds its type id and a category row its negated category
// id, so the sign tells the two kinds of row apart.
constexpr int kTypeRole = Qt::UserRole + 1;

// Returns the option byte by reference, so LoadOptions can read through this one switch and Accept
// can write through it.
uint8_t& OptionByte(ScanSettings& settings, ScanOption which) {
  switch (which) {
    case ScanOption::ClusterAligned: return settings.clusterAligned;
    case ScanOption::ShowAllFiles: return settings.showAllFiles;
    case ScanOption::SearchFat: return settings.searchFat;
    case ScanOption::SearchNtfs: return settings.searchNtfs;
    case ScanOption::SearchExfat: return settings.searchExfat;
    case ScanOption::SearchGpt: return settings.searchGpt;
    case ScanOption::ReReadOnError: return settings.reReadOnError;
    case ScanOption::PreciseOffice: return settings.preciseOffice;
    case ScanOption::FixIllegalNames: return settings.fixIllegalNames;
    case ScanOption::HideKnownCarved: return settings.hideKnownCarved;
    case ScanOption::BuildPartitions: return settings.buildPartitions;
  }
  return settings.buildPartitions;
}

// The options whose byte can say "not applicable" and then disables its box.
bool CanBeNotApplicable(ScanOption which) {
  return which == ScanOption::ShowAllFiles || which == ScanOption::SearchExfat || which == ScanOption::SearchGpt ||
         which == ScanOption::PreciseOffice;
}

// More than 12 characters, or text that toULongLong cannot read, gives no value. An empty field
// counts as 0.
std::optional<uint64_t> Number(const QLineEdit* edit) {
  const QString text = edit->text();
  if (text.size() > 12) return std::nullopt;
  if (text.isEmpty()) return 0;
  bool ok = false;
  const uint64_t value = text.toULongLong(&ok);
  return ok ? std::optional(value) : std::nullopt;
}

// For example, "jpg;jpeg" becomes "JPG, JPEG", followed by two spaces and the description when
// there is one.
QString TypeLabel(const FileTypeInfo& type) {
  const QString extensions = Q(type.extensionList).toUpper().replace(QLatin1Char(';'), QStringLiteral(", "));
  const std::string& description = GetText(type.description);
  return description.empty() ? extensions : extensions + QStringLiteral("  ") + Q(description);
}

}  // namespace

void FitPriorityRange(ScanSettings& s) {
  const uint64_t end = s.scanStart + s.scanLength;
  if (s.priorityStart < s.scanStart) s.priorityStart = s.scanStart;
  if (s.priorityStart > end) s.priorityStart = end;
  // This cannot underflow, because the two lines above keep priorityStart at or below the scan
  // end.
  if (s.priorityLength > end - s.priorityStart) s.priorityLength = end - s.priorityStart;
}

// Longer text is divided by kSectorsPerGiB and rounded down, so 2097151 still shows 0(GB). Text
// that toULongLong cannot read also gives 0.
QString GigabyteLabel(const QString& text) {
  if (text.size() <= 3) return QStringLiteral("0(GB)");
  return QStringLiteral("%1(GB)").arg(text.toULongLong() / kSectorsPerGiB);
}

// `settings_` starts as the defaults, so settings() returns them until Accept replaces it.
CDeepScanSetDlg::CDeepScanSetDlg(QWidget* parent, const DiskInfo& device, const ScanSettings& defaults)
    : CSkinDialogEx(parent), device_(device), defaults_(defaults), settings_(defaults) {
  setWindowTitle(Q(GetText("ParamSet")));
  CopyFileTypeRows(types_, false);
  CopyCategoryRows(categories_, false);

  auto* general = new CSkinButton(OtherButtonImages("Back"), Q(GetText("GeneralSetTab")), this);
  auto* files = new CSkinButton(OtherButtonImages("Back"), Q(GetText("FileSetTab")), this);
  for (CSkinButton* tab : {general, files}) {
    tab->setCheckable(true);
    tab->setFont(UiFont("MenuNom"));
  }
  // The group is exclusive by default, so checking one tab unchecks the other. ShowFileTypes keeps
  // the checked tab and the stacked page in step.
  auto* tabs = new QButtonGroup(this);
  tabs->addButton(general);
  tabs->addButton(files);
  general->setChecked(true);
  tabs_[0] = general;
  tabs_[1] = files;
  pages_ = new QStackedWidget(this);
  pages_->addWidget(MakeGeneralPage());
  pages_->addWidget(MakeFileTypePage());
  connect(general, &QPushButton::clicked, this, [this] { ShowFileTypes(false); });
  connect(files, &QPushButton::clicked, this, [this] { ShowFileTypes(true); });

  ok_ = new CSkinButton(OtherButtonImages("Scan"), Q(GetText("OK")), this);
  // ok_ is held as a QPushButton, but it was made as a CSkinButton just above, so this cast
  // reaches the colour setter.
  static_cast<CSkinButton*>(ok_)->SetTextColors(Qt::white, skin::kDisabledText);
  auto* close = new CSkinButton(OtherButtonImages("Back"), Q(GetText("Close")), this);
  auto* defaultsButton = new CSkinButton(OtherButtonImages("Refresh"), Q(GetText("UseDefault")), this);
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &CDeepScanSetDlg::Accept);
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(defaultsButton, &QPushButton::clicked, this, &CDeepScanSetDlg::UseDefaults);

  auto* tabRow = new QHBoxLayout;
  tabRow->addWidget(general);
  tabRow->addWidget(files);
  tabRow->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(HintLabel(Q(GetText("ParamHint")), this), 1);
  buttons->addWidget(defaultsButton);
  buttons->addWidget(ok_);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->addLayout(tabRow);
  layout->addWidget(pages_, 1);
  layout->addLayout(buttons);
  resize(sizeHint().expandedTo(QSize(720, 560)));
}

QWidget* CDeepScanSetDlg::MakeGeneralPage() {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(10);
  const QString captions[4] = {Q(GetText("ScanStartLabel")), Q(GetText("ScanSizeLabel")),
                               Q(GetText("PriorityStartLabel")), Q(GetText("PrioritySizeLabel"))};
  // One validator is shared by all four fields and allows at most 12 digits, the same limit Number
  // applies on OK.
  auto* digits = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,12}")), page);
  for (int i = 0; i < 4; ++i) {
    edits_[i] = new QLineEdit(page);
    edits_[i]->setValidator(digits);
    gigabytes_[i] = new QLabel(QStringLiteral("0(GB)"), page);
    gigabytes_[i]->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("000000(GB)")));
    // The label follows the text while it is typed, and also when LoadOptions sets it, because
    // LoadOptions runs after this connection is made.
    connect(edits_[i], &QLineEdit::textChanged, this, [this, i](const QString& text) { gigabytes_[i]->setText(GigabyteLabel(text)); });
    grid->addWidget(new QLabel(captions[i], page), i, 0);
    grid->addWidget(edits_[i], i, 1);
    grid->addWidget(gigabytes_[i], i, 2);
  }
  grid->setColumnStretch(1, 1);
  const std::pair<ScanOption, QString> boxes[] = {
      {ScanOption::ClusterAligned, Q(GetText("OptClusterAligned"))},
      {ScanOption::ShowAllFiles, Q(GetText("OptShowAllFiles"))},
      {ScanOption::SearchFat, Q(GetText("OptSearchFat"))},
      {ScanOption::SearchNtfs, Q(GetText("OptSearchNtfs"))},
      {ScanOption::SearchExfat, Q(GetText("OptSearchExfat"))},
      {ScanOption::SearchGpt, Q(GetText("OptSearchGpt"))},
      {ScanOption::ReReadOnError, Q(GetText("OptReRead"))},
      {ScanOption::PreciseOffice, Q(GetText("OptPreciseOffice"))},
      {ScanOption::FixIllegalNames, Q(GetText("OptFixNames"))},
      {ScanOption::HideKnownCarved, Q(GetText("OptHideDuplicates"))},
      {ScanOption::BuildPartitions, Q(GetText("OptShowWhileScanning"))},
  };
  auto* optionGrid = new QGridLayout;
  optionGrid->setVerticalSpacing(8);
  int index = 0;
  for (const auto& [which, caption] : boxes) {
    auto* box = new QCheckBox(caption, page);
    options_[which] = box;
    optionGrid->addWidget(box, index / 2, index % 2);
    ++index;
  }
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 12, 4, 4);
  layout->addLayout(grid);
  layout->addSpacing(12);
  layout->addLayout(optionGrid);
  layout->addStretch();
  // This must run after edits_ and options_ are filled, because it writes into both.
  LoadOptions(settings_);
  return page;
}

QWidget* CDeepScanSetDlg::MakeFileTypePage() {
  auto* page = new QWidget(this);
  search_ = new QLineEdit(page);
  search_->setPlaceholderText(Q(GetText("SearchTypes")));
  search_->setClearButtonEnabled(true);
  connect(search_, &QLineEdit::textChanged, this, &CDeepScanSetDlg::Filter);
  auto* all = new CSkinButton(OtherButtonImages("Back"), Q(GetText("SelectAll")), page);
  auto* none = new CSkinButton(OtherButtonImages("Back"), Q(GetText("SelectNone")), page);
  connect(all, &QPushButton::clicked, this, [this] {
    for (const FileCategory& category : categories_) SetCategory(category.id, true);
  });
  connect(none, &QPushButton::clicked, this, [this] {
    for (const FileCategory& category : categories_) SetCategory(category.id, false);
  });

  tree_ = new QTreeWidget(page);
  tree_->setColumnCount(2);
  tree_->setHeaderHidden(true);
  tree_->setAlternatingRowColors(true);
  tree_->setUniformRowHeights(true);
  // Each category becomes a top-level row with its types as children. ItemIsAutoTristate makes the
  // category box show all, none or some ticked, and ticking the category ticks every child.
  for (const FileCategory& category : categories_) {
    auto* item = new QTreeWidgetItem(tree_);
    item->setText(0, Q(GetText(category.name)));
    item->setData(0, kTypeRole, -category.id);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
    QFont bold = item->font(0);
    bold.setBold(true);
    item->setFont(0, bold);
    for (TypeId id : category.members) {
      const auto row = std::find_if(types_.begin(), types_.end(), [id](const FileTypeInfo& t) { return t.typeId == id; });
      if (row == types_.end()) continue;
      auto* child = new QTreeWidgetItem(item);
      child->setText(0, TypeLabel(*row));
      child->setData(0, kTypeRole, id);
      child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
      child->setCheckState(0, row->enabled ? Qt::Checked : Qt::Unchecked);
    }
    // Each category's own select all and none, on its row.
    auto* links = new QWidget(tree_);
    auto* linkLayout = new QHBoxLayout(links);
    linkLayout->setContentsMargins(0, 0, 4, 0);
    linkLayout->addStretch();
    // Each category gets two links, "select all" then "select none", and each calls SetCategory
    // with the id and state it captured.
    for (bool on : {true, false}) {
      auto* link = new QToolButton(links);
      link->setText(Q(on ? GetText("SelectAll") : GetText("SelectNone")));
      link->setAutoRaise(true);
      link->setCursor(Qt::PointingHandCursor);
      link->setProperty("category", category.id);
      connect(link, &QToolButton::clicked, this, [this, id = category.id, on] { SetCategory(id, on); });
      linkLayout->addWidget(link);
    }
    tree_->setItemWidget(item, 1, links);
  }
  tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  // This is connected only after the tree is filled, so building the rows and setting their first
  // check states never runs ItemChanged.
  connect(tree_, &QTreeWidget::itemChanged, this, &CDeepScanSetDlg::ItemChanged);

  auto* top = new QHBoxLayout;
  top->addWidget(search_, 1);
  top->addWidget(all);
  top->addWidget(none);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(4, 12, 4, 4);
  layout->addLayout(top);
  layout->addWidget(tree_, 1);
  return page;
}

void CDeepScanSetDlg::ShowFileTypes(bool show) {
  pages_->setCurrentIndex(show ? 1 : 0);
  tabs_[show ? 1 : 0]->setChecked(true);
}

QTreeWidgetItem* CDeepScanSetDlg::categoryItem(int32_t category) const {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (tree_->topLevelItem(i)->data(0, kTypeRole).toInt() == -category) return tree_->topLevelItem(i);
  return nullptr;
}

void CDeepScanSetDlg::SetCategory(int32_t category, bool on) {
  QTreeWidgetItem* item = categoryItem(category);
  if (!item) return;
  // Each child's new state emits itemChanged, so ItemChanged updates types_ row by row.
  for (int i = 0; i < item->childCount(); ++i) item->child(i)->setCheckState(0, on ? Qt::Checked : Qt::Unchecked);
}

void CDeepScanSetDlg::ItemChanged(QTreeWidgetItem* item) {
  const int id = item->data(0, kTypeRole).toInt();
  if (id <= 0) return;  // a category: its members follow through the tri-state
  for (FileTypeInfo& type : types_)
    if (type.typeId == id) type.enabled = item->checkState(0) == Qt::Checked ? 1 : 0;
}

// Empty text shows every type and collapses all categories. Otherwise a category whose name
// contains the text shows all its types, and any other type shows only if its own label contains
// the text, ignoring case; every category is then expanded.
void CDeepScanSetDlg::Filter(const QString& text) {
  const QString wanted = text.trimmed();
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* category = tree_->topLevelItem(i);
    const bool categoryMatches = !wanted.isEmpty() && category->text(0).contains(wanted, Qt::CaseInsensitive);
    int shown = 0;
    for (int c = 0; c < category->childCount(); ++c) {
      QTreeWidgetItem* type = category->child(c);
      const bool show = wanted.isEmpty() || categoryMatches || type->text(0).contains(wanted, Qt::CaseInsensitive);
      type->setHidden(!show);
      shown += show ? 1 : 0;
    }
    // A category with no type left showing is hidden. With empty text this still hides a category
    // that has no member rows.
    category->setHidden(shown == 0);
    category->setExpanded(!wanted.isEmpty());
  }
}

void CDeepScanSetDlg::LoadOptions(const ScanSettings& settings) {
  const uint64_t values[4] = {settings.scanStart, settings.scanLength, settings.priorityStart, settings.priorityLength};
  for (int i = 0; i < 4; ++i) edits_[i]->setText(QString::number(values[i]));
  for (auto& [which, box] : options_) {
    // The byte is only read here; the const_cast is needed because OptionByte returns a writable
    // reference.
    const uint8_t value = OptionByte(const_cast<ScanSettings&>(settings), which);
    // Bit 0 sets the tick. For an option that can be not applicable, a byte of 2 or more also
    // greys the box: 3 shows ticked and greyed, 2 shows unticked and greyed.
    box->setChecked(value & 1);
    box->setEnabled(!(CanBeNotApplicable(which) && value >= 2));
  }
}

// Every type, including any that belongs to no category, is ticked again. settings_ keeps its
// value until Accept.
void CDeepScanSetDlg::UseDefaults() {
  LoadOptions(defaults_);
  for (FileTypeInfo& type : types_) type.enabled = 1;
  for (const FileCategory& category : categories_) SetCategory(category.id, true);
}

void CDeepScanSetDlg::Accept() {
  const std::optional<uint64_t> start = Number(edits_[0]);
  const std::optional<uint64_t> length = Number(edits_[1]);
  const std::optional<uint64_t> priorityStart = Number(edits_[2]);
  const std::optional<uint64_t> priorityLength = Number(edits_[3]);
  const SectorRange device = device_.sectors();
  // The range must start on the device; it is cut where the device ends.
  if (!start || *start < device.first() || *start >= device.end()) {
    ShowMessage(this, Q(GetText("ScanLbaErr")));
    return;
  }
  // The size needs at least five characters, so 9999 is refused and 10000 passes.
  if (!length || edits_[1]->text().size() < 5) {
    ShowMessage(this, Q(GetText("ScanSizeErr")));
    return;
  }
  if (!priorityStart) {
    ShowMessage(this, Q(GetText("PriorityStartErr")));
    return;
  }
  if (!priorityLength) {
    ShowMessage(this, Q(GetText("PrioritySizeErr")));
    return;
  }
  ScanSettings edited = settings_;
  edited.scanStart = *start;
  // The length is cut at device.end(). For example, with the end at 1000000, a start of 999000 and
  // a size of 5000 give a length of 1000.
  edited.scanLength = std::min(*length, device.end() - *start);
  edited.priorityStart = *priorityStart;
  edited.priorityLength = *priorityLength;
  // The priority range is fitted into the scan range after that cut, so it never reaches past the
  // device either.
  FitPriorityRange(edited);
  for (auto& [which, box] : options_) {
    uint8_t& value = OptionByte(edited, which);
    // A byte of 2 or more is kept whatever the box shows; only 0 and 1 follow the tick.
    if (value < 2) value = box->isChecked() ? 1 : 0;
  }
  // This is the only place settings_ changes, after every check has passed, so a refused OK leaves
  // it as it was.
  settings_ = edited;
  // Each category's flag is worked out from the edited type rows before both lists go to
  // ApplyFileTypeChoices.
  for (FileCategory& category : categories_) category.checked = CategoryCheckState(category, types_);
  ApplyFileTypeChoices(types_, categories_);
  accept();
}

}  // namespace vorsa::ui
