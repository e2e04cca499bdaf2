/*
 * Builds the results page and ties it to one result set at a time. ShowScan drops whatever was
 * attached and calls ShowResults, which makes the ResultsHub, the PreviewFeed and the two item
 * models and wires their signals to the tree, the list, the thumbnail grid and the preview.
 * DetachResults undoes this in a set order: views drop their models, models go before the hub they
 * refer to, and the feed goes before the hub. Saves and opens go through SaveUi, which the save
 * commands call back for the options dialog, a progress window that polls the job, and the
 * messages collected for a summary.
 */
#include "ui/results_page.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QUrl>
#include <variant>

#include "catalogue/tree.h"
#include "foundation/size_text.h"
#include "appkit/notice_texts.h"
#include "recovery/open_with.h"
#include "scan/video_fragments.h"
#include "ui/message_dlg.h"
#include "ui/save_options_dialog.h"
#include "ui/search_dialog.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {

// Places the three parts of a thumbnail cell. The check box is one indicator side square, inset 4
// from the top left corner. The picture is a kThumbnailSide square centred across the cell and
// starting 4 below the box. The name spans the width less both margins, from 4 below the picture
// to the cell's bottom. paint and editorEvent both call this, so the area that takes a click is
// the box that is drawn. Example: a cell at (0,0) with a 16 pixel indicator puts the box at (4,4)
// to (19,19) and the picture's top at 24.
ThumbnailCellRects ThumbnailCellLayout(const QRect& cell, const QStyle* style, const QWidget* widget) {
  constexpr int kMargin = 4;
  // The same metric the style uses to draw the item check indicator.
  const int side = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget);
  ThumbnailCellRects rects;
  rects.check = QRect(cell.left() + kMargin, cell.top() + kMargin, side, side);
  // The picture keeps its whole side and starts below the box, so that a
  // wide picture never runs under it.
  rects.picture = QRect(cell.left() + (cell.width() - kThumbnailSide) / 2, rects.check.bottom() + 1 + kMargin,
                        kThumbnailSide, kThumbnailSide);
  // QRect's bottom() is inclusive, so bottom() + 1 is the first pixel below the picture. The
  // height is clamped at 0 when the cell ends before the picture does.
  rects.name = QRect(cell.left() + kMargin, rects.picture.bottom() + 1 + kMargin, cell.width() - 2 * kMargin,
                     std::max(0, cell.bottom() - rects.picture.bottom() - kMargin));
  return rects;
}

namespace {

// A cell of the thumbnail view: the check box in its top left corner, the
// picture (or the icon of its kind) centred below it clear of the box, and
// the name under the picture.
class ThumbnailDelegate : public QStyledItemDelegate {
 public:
  // The feed is fetched through a function on each use because the page replaces it for new
  // results and resets it on detach. It may be null, and initStyleOption then skips the picture.
  ThumbnailDelegate(FileListModel& model, std::function<PreviewFeed*()> feed, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), feed_(std::move(feed)) {}

  // Every cell has one fixed size. The page sets the grid to this size plus 4 pixels each way.
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return kThumbnailCell; }

  // Draws the item background, then the check indicator in its own rectangle, then the icon
  // centred in the picture area, then the name.
  void paint(QPainter* painter, const QStyleOptionViewItem& given, const QModelIndex& index) const override {
    QStyleOptionViewItem option = given;
    // Runs the override below, which adds a ready thumbnail as the icon.
    initStyleOption(&option, index);
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    const ThumbnailCellRects cell = ThumbnailCellLayout(option.rect, style, widget);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &option, painter, widget);

    QStyleOptionViewItem check = option;
    check.rect = cell.check;
    // The focus frame is removed from the box's option so that it is not drawn around the small
    // indicator.
    check.state &= ~QStyle::State_HasFocus;
    // Maps the three check states to style states. A partial check is drawn as State_NoChange.
    check.state |= option.checkState == Qt::Checked          ? QStyle::State_On
                   : option.checkState == Qt::PartiallyChecked ? QStyle::State_NoChange
                                                               : QStyle::State_Off;
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, painter, widget);

    // The icon is drawn disabled, selected or normal, following the item's state in that order of
    // priority.
    const QIcon::Mode mode = !(option.state & QStyle::State_Enabled) ? QIcon::Disabled
                             : (option.state & QStyle::State_Selected) ? QIcon::Selected
                                                                       : QIcon::Normal;
    option.icon.paint(painter, cell.picture, Qt::AlignCenter, mode);

    painter->save();
    painter->setFont(option.font);
    const QPalette::ColorRole role =
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text;
    // The model's foreground colour is used only on an unselected cell. A selected one takes the
    // palette's highlighted text colour so the name stays readable on the highlight.
    const QVariant foreground = index.data(Qt::ForegroundRole);
    painter->setPen(foreground.canConvert<QColor>() && !(option.state & QStyle::State_Selected)
                        ? foreground.value<QColor>()
                        : option.palette.color(role));
    // Elided in the middle so that both the start and the end of a long name stay visible in the
    // cell's width.
    painter->drawText(cell.name, Qt::AlignHCenter | Qt::AlignTop,
                      option.fontMetrics.elidedText(option.text, Qt::ElideMiddle, cell.name.width()));
    painter->restore();
  }

  // The check box answers a click of its own, not the view's layout of it.
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
    // Cells that cannot be checked are left to the default handling.
    if (!(index.flags() & Qt::ItemIsUserCheckable)) return false;
    const QWidget* widget = option.widget;
    // The box is measured with the same layout and style as paint uses.
    const QRect check = ThumbnailCellLayout(option.rect, widget ? widget->style() : QApplication::style(), widget).check;
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only the left button inside the box is handled here. A press or double-click there is
        // taken without toggling, so one click flips the state exactly once.
        if (mouse->button() != Qt::LeftButton || !check.contains(mouse->position().toPoint())) return false;
        if (event->type() != QEvent::MouseButtonRelease) return true;  // the release toggles
        break;
      }
      case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Space or Select toggles the current cell from the keyboard.
        if (key != Qt::Key_Space && key != Qt::Key_Select) return false;
        break;
      }
      default:
        return false;
    }
    // A checked cell becomes unchecked; an unchecked or partly checked one becomes checked. For
    // example, a folder with some of its files checked is fully checked by one click.
    const auto state = static_cast<Qt::CheckState>(index.data(Qt::CheckStateRole).toInt());
    return model->setData(index, state == Qt::Checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
  }

 protected:
  // Adds the thumbnail of a file when the feed already has it. Otherwise the decoration set by the
  // base call stays.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const std::optional<ResolvedNode>& node = model_.NodeAt(index.row());
    PreviewFeed* feed = feed_();
    // Nothing is added for a row whose node is gone, when there is no feed, or for a folder.
    if (!node || !feed || node->IsFolder()) return;
    if (std::optional<QImage> image = feed->Thumbnail(model_.RefAt(index.row()), *node)) {
      option->icon = QIcon(QPixmap::fromImage(*image));
      option->features |= QStyleOptionViewItem::HasDecoration;
    }
  }

 private:
  FileListModel& model_;
  std::function<PreviewFeed*()> feed_;
};

// Keeps the words a command says, to show them together.
class WordsKept final : public UserChannel {
 public:
  // Each message becomes one line; text() joins them with newlines for a single dialog.
  void ShowMessage(const std::string& text) override { lines_ << Q(text); }
  QString text() const { return lines_.join('\n'); }

 private:
  QStringList lines_;
};

// Makes the view buttons. Being checkable and auto-exclusive, a click on one unchecks the other
// checkable buttons that share its parent.
QPushButton* ToolButton(const QString& caption, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setCheckable(true);
  button->setAutoExclusive(true);
  button->setMinimumWidth(96);
  return button;
}

// The modal window a save runs behind: its progress and a Cancel that
// stops it at the next file. It drains the save's events on the interface
// thread: the figures, what became of each file, and the question whether
// to replace a file of the same name, which the save waits for.
class CSaveProgressDlg : public CSkinDialogEx {
 public:
  // Owns a copy of the job handle for the whole exec. keep_ receives every event that is neither a
  // progress change nor a question.
  CSaveProgressDlg(QWidget* parent, const JobHandle& job, std::function<void(const Event&)> keep)
      : CSkinDialogEx(parent), job_(job), keep_(std::move(keep)) {
    setWindowTitle(Q(GetText("WaitRecoverData")));
    setModal(true);
    bar_ = new QProgressBar(this);
    // A range of 0 to 0 shows a busy bar until the save reports its total bytes.
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    line_ = new QLabel(this);
    line_->setMinimumWidth(420);
    cancel_ = new QPushButton(Q(GetText("Cancel")), this);
    // Cancel only asks the job to stop. The window stays until Tick sees the job ended, and the
    // button is disabled so a second stop is not asked.
    connect(cancel_, &QPushButton::clicked, this, [this] {
      job_.Stop();
      cancel_->setEnabled(false);
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q(GetText("WaitRecoverData")), this));
    layout->addWidget(bar_);
    layout->addWidget(line_);
    layout->addLayout(buttons);
    // The save is polled every 50 ms rather than calling into the window from its own thread.
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, &CSaveProgressDlg::Tick);
    timer_.start();
  }

  // Closing the window stops the save; the save still ends on its own.
  void reject() override { job_.Stop(); }

 private:
  // Called by the timer: hands each waiting event to Handle in order, and closes the window once
  // the job has ended.
  void Tick() {
    // Ended is read first: once it holds, the queue already has every event.
    const bool ended = job_.Ended();
    for (const Event& event : job_.TakeEvents()) Handle(event);
    // accept() ends the exec in WaitWithProgress, which returns to the save command.
    if (ended) {
      timer_.stop();
      accept();
    }
  }

  // Progress changes are drawn only when the latest status is saving.
  void Handle(const Event& event) {
    if (const auto* changed = std::get_if<ProgressChanged>(&event)) {
      if (changed->progress.latest == StatusKind::Saving) Render(changed->progress.saving);
    } else if (const auto* question = std::get_if<QuestionAsked>(&event)) {
      // The save waits for this answer. A question of any other kind is answered false without
      // being shown.
      const bool replace = question->kind == QuestionKind::OverwriteFile &&
                           AskQuestion(this, Q(question->path + GetText("OverwriteExist")));
      job_.Answer(question->id, replace);
    } else {
      // File outcomes and notices go to SaveUi::Keep for the summary.
      keep_(event);
    }
  }

  // Once the total is known the bar switches to per mille, clamped to 1000. Example: 250 MB
  // written of 1000 MB gives 250. The line shows the saved and total file counts and the current
  // name.
  void Render(const SavingStatus& saving) {
    if (saving.totalBytes > 0) {
      bar_->setRange(0, 1000);
      bar_->setValue(static_cast<int>(std::min<uint64_t>(1000, saving.bytesWritten * 1000 / saving.totalBytes)));
    }
    line_->setText(Q(FormatText("%s %u / %u   %s", {std::string_view(GetText("NumberOfFiles")),
                                                       uint64_t{saving.savedFiles}, uint64_t{saving.totalFiles},
                                                       std::string_view(saving.currentName)})));
  }

  JobHandle job_;
  std::function<void(const Event&)> keep_;
  QTimer timer_;
  QProgressBar* bar_;
  QLabel* line_;
  QPushButton* cancel_;
};

}  // namespace

// ---------------------------------------------------------------- saving

// What the save commands ask of the page: the options dialog, the progress
// window, and the messages, which end up in the summary.
class CZeverDlg::SaveUi final : public SaveCommandUi, public UserChannel {
 public:
  // Keeps a copy of the device for the options dialog.
  SaveUi(CZeverDlg& page, const DiskInfo& device) : page_(page), device_(device) {}

  // The commands' messages come back to this object's ShowMessage, so they are kept, not shown at
  // once.
  UserChannel& user() override { return *this; }

  // Returns nothing when the options dialog is cancelled. Otherwise it keeps the chosen folder for
  // the summary and turns the dialog's integer choices into the save's policies.
  std::optional<Choice> AskSaveChoice(SaveTotals totals) override {
    CSaveParamDlg dialog(&page_, device_, totals.bytes);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    folder_ = dialog.folder();
    return Choice{dialog.folder().toStdString(), static_cast<ExistsPolicy>(dialog.existingPolicy()),
                  static_cast<ReadErrorPolicy>(dialog.readErrorPolicy())};
  }

  // Marks the save as begun, which tells RunSave that a summary is due. The modal progress window
  // blocks here until the job ends.
  void WaitWithProgress(const JobHandle& job) override {
    started_ = true;
    CSaveProgressDlg progress(&page_, job, [this](const Event& event) { Keep(event); });
    progress.exec();
  }

  // The commands' words are kept for the summary.
  void ShowMessage(const std::string& text) override { messages_ << Q(text); }

  bool started() const { return started_; }
  // The summary: the folder, the kept messages one per line, the problem files, and whether the
  // save completed.
  SaveOutcome Outcome(bool completed) const { return SaveOutcome{folder_, messages_.join('\n'), problems_, completed}; }
  const QStringList& messages() const { return messages_; }

 private:
  // The save's own words: the files that did not come back whole, and its
  // notices (read errors, a target that took no more).
  void Keep(const Event& event) {
    // A file that ended in any outcome other than Saved becomes one line "path: outcome", with the
    // reason in brackets when there is one.
    if (const auto* file = std::get_if<FileSaved>(&event)) {
      if (file->outcome != FileOutcome::Saved)
        problems_ << Q(file->foundPath + ": " + FileOutcomeName(file->outcome) +
                       (file->reason.empty() ? std::string() : " (" + file->reason + ")"));
    } else if (auto text = NoticeText(event)) {
      // Other events that have notice text join the messages. Events without any are dropped.
      messages_ << Q(*text);
    }
  }

  CZeverDlg& page_;
  DiskInfo device_;
  QString folder_;
  bool started_ = false;
  QStringList messages_;
  QStringList problems_;
};

// The summary after a save. The list of problem files is added only when there are some, and a
// button opens the target folder.
CSupportSoftDlg::CSupportSoftDlg(QWidget* parent, const SaveOutcome& outcome) : CSkinDialogEx(parent) {
  setWindowTitle(Q(GetText("Recover")));
  text_ = new QLabel(outcome.summary, this);
  text_->setWordWrap(true);
  text_->setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  if (!outcome.problems.isEmpty()) {
    auto* problems = new QListWidget(this);
    problems->addItems(outcome.problems);
    problems->setMinimumHeight(120);
    layout->addWidget(problems);
  }
  openFolder_ = new QPushButton(Q(GetText("GoRecoveryFolder")), this);
  // The folder is copied into the button's lambda, so the button does not depend on the outcome
  // passed in, which is only a reference.
  const QString folder = outcome.folder;
  connect(openFolder_, &QPushButton::clicked, this, [folder] {
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  });
  auto* close = new QPushButton(Q(GetText("Close")), this);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(openFolder_);
  buttons->addWidget(close);
  layout->addLayout(buttons);
}

// A window with its own CPreviewDlg, at least 640 × 480. Close only hides it, so PreviewInWindow
// can show it again.
CPreviewWindow::CPreviewWindow(QWidget* parent) : CSkinDialogEx(parent) {
  setWindowTitle(Q(GetText("Preview")));
  preview_ = new CPreviewDlg(this);
  preview_->setMinimumSize(640, 480);
  auto* close = new QPushButton(Q(GetText("Close")), this);
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(preview_, 1);
  layout->addLayout(buttons);
}

// Asks for a new name. Rename reads nameEdit() after an accepted exec; OK is the default button.
CFixFileInfoDlg::CFixFileInfoDlg(QWidget* parent) : CSkinDialogEx(parent) {
  setWindowTitle(Q(GetText("Rename")));
  edit_ = new QLineEdit(this);
  edit_->setMinimumWidth(320);
  ok_ = new QPushButton(Q(GetText("OK")), this);
  ok_->setDefault(true);
  auto* cancel = new QPushButton(Q(GetText("Cancel")), this);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(Q(GetText("FileName")) + QStringLiteral(": "), this));
  row->addWidget(edit_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addLayout(buttons);
  edit_->setFocus();
}

// ---------------------------------------------------------------- the page

CZeverDlg::CZeverDlg(QWidget* parent) : CSkinChildDialog(parent) {
  // The scan bar sits above the results. When the scan ends, its maximum height is animated to 0
  // over 250 ms, and the bar is then hidden.
  progress_ = new CScanProgressDlg(this);
  progressShrink_ = new QPropertyAnimation(progress_, "maximumHeight", this);
  progressShrink_->setDuration(250);
  progressShrink_->setEndValue(0);
  progressShrink_->setEasingCurve(QEasingCurve::InQuad);
  connect(progressShrink_, &QPropertyAnimation::finished, progress_, &QWidget::hide);
  area_ = new CSkinChildDialog(this, "Other/DescBg.bmp");
  title_ = new QLabel(area_);
  title_->setFont(UiFont("MenuNom", true));
  summary_ = HintLabel({}, area_);

  // The view buttons, the search, and list or thumbnails.
  const std::pair<int32_t, TextKey> views[] = {{kViewByPath, TextKey{"SortFilePath"}},
                                               {kViewByType, TextKey{"SortFileType"}},
                                               {kViewByModified, TextKey{"SortFixTime"}},
                                               {kViewByCreated, TextKey{"SortCreateTime"}}};
  // Each view button is stored under its code in viewButtons_. ShowView and ShowResults set their
  // checked states from that map.
  auto* top = new QHBoxLayout;
  for (const auto& [code, key] : views) {
    QPushButton* button = ToolButton(Q(GetText(key)), area_);
    viewButtons_[code] = button;
    connect(button, &QPushButton::clicked, this, [this, code = code] { ShowView(code); });
    top->addWidget(button);
  }
  // The path view is the one shown first, matching the tree model's starting view.
  viewButtons_[kViewByPath]->setChecked(true);
  search_ = new QPushButton(Q(GetText("FileSearch")), area_);
  connect(search_, &QPushButton::clicked, this, &CZeverDlg::Search);
  top->addWidget(search_);
  top->addStretch();
  listMode_ = new QPushButton(Q(GetText("ListView")), area_);
  thumbMode_ = new QPushButton(Q(GetText("ShowIcon")), area_);
  connect(listMode_, &QPushButton::clicked, this, [this] { SetThumbnailMode(false); });
  connect(thumbMode_, &QPushButton::clicked, this, [this] { SetThumbnailMode(true); });
  top->addWidget(listMode_);
  top->addWidget(thumbMode_);

  tree_ = new QTreeView(area_);
  tree_->setHeaderHidden(true);
  tree_->setUniformRowHeights(true);
  // Labels are read whole: the column is as wide as the longest one shown,
  // and the tree scrolls sideways when the pane is narrower.
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Single row selection. Sorting is enabled, so a click on a header calls the model's sort.
  list_ = new QTableView(area_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setShowGrid(false);
  list_->setSortingEnabled(true);
  list_->verticalHeader()->hide();
  // Row height is the font height plus 8.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 8);
  list_->horizontalHeader()->setHighlightSections(false);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Cells of one size, laid out again on resize and never moved by the user.
  thumbs_ = new QListView(area_);
  thumbs_->setViewMode(QListView::IconMode);
  thumbs_->setResizeMode(QListView::Adjust);
  thumbs_->setMovement(QListView::Static);
  thumbs_->setUniformItemSizes(true);
  thumbs_->setGridSize(kThumbnailCell + QSize(4, 4));
  thumbs_->setSelectionMode(QAbstractItemView::SingleSelection);
  thumbs_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Scrolling changes which rows are on screen, so their thumbnails are asked for again.
  connect(thumbs_->verticalScrollBar(), &QScrollBar::valueChanged, this, &CZeverDlg::AskForThumbnails);
  // Small screens (and the offscreen one of the tests, 800 × 600) still fit
  // the whole page: the panes give way before the bar and the buttons do.
  for (QWidget* pane : std::initializer_list<QWidget*>{tree_, list_, thumbs_}) pane->setMinimumSize(120, 60);
  // The list and the thumbnail grid are two pages of one stack and show the same model.
  files_ = new QStackedWidget(area_);
  files_->addWidget(list_);
  files_->addWidget(thumbs_);
  preview_ = new CPreviewDlg(area_);
  connect(preview_, &CPreviewDlg::recoverRequested, this, &CZeverDlg::RecoverOne);
  connect(preview_, &CPreviewDlg::openRequested, this, &CZeverDlg::OpenFile);

  // The files and the preview share the right side equally. Tree and right side start at 360 and
  // 640 and grow 2 to 5.
  auto* right = new QSplitter(Qt::Vertical, area_);
  right->addWidget(files_);
  right->addWidget(preview_);
  right->setStretchFactor(0, 1);
  right->setStretchFactor(1, 1);
  auto* split = new QSplitter(Qt::Horizontal, area_);
  split->addWidget(tree_);
  split->addWidget(right);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 5);
  split->setSizes({360, 640});

  auto* areaLayout = new QVBoxLayout(area_);
  areaLayout->setContentsMargins(16, 12, 16, 12);
  // The bar above says how the scan goes; the title and its line are one row.
  auto* heading = new QHBoxLayout;
  heading->addWidget(title_);
  heading->addSpacing(12);
  heading->addWidget(summary_, 1);
  areaLayout->addLayout(heading);
  areaLayout->addLayout(top);
  areaLayout->addWidget(split, 1);

  selection_ = new QLabel(Q(GetText("SelAndSave")), this);
  recover_ = new CSkinButton(OtherButtonImages("Recovery"), Q(GetText("Recover")), this);
  recover_->setFont(UiFont("GuideBtn"));
  recover_->SetTextColors(Qt::white, skin::kDisabledText);
  connect(recover_, &QPushButton::clicked, this, &CZeverDlg::RecoverChecked);
  back_ = new CSkinButton(OtherButtonImages("Back"), Q(GetText("Back")), this);
  back_->setFont(UiFont("GuideBtn"));
  connect(back_, &QPushButton::clicked, this, &CZeverDlg::Back);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(back_);
  bottom->addSpacing(12);
  bottom->addWidget(selection_, 1);
  bottom->addWidget(recover_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(12);
  layout->addWidget(progress_);
  layout->addWidget(area_, 1);
  layout->addLayout(bottom);

  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ContextMenu(tree_, at); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ContextMenu(list_, at); });
  connect(thumbs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { ContextMenu(thumbs_, at); });
  connect(list_, &QAbstractItemView::doubleClicked, this, &CZeverDlg::ListActivated);
  connect(thumbs_, &QAbstractItemView::doubleClicked, this, &CZeverDlg::ListActivated);
  // The page starts in list mode. The results area and Recover stay disabled until ShowResults
  // attaches a set.
  SetThumbnailMode(false);
  area_->setEnabled(false);
  recover_->setEnabled(false);
}

// Detaching first makes the models, feed and hub go in their set order, not in member order.
CZeverDlg::~CZeverDlg() { DetachResults(); }

// Returns null for a code that has no button.
QPushButton* CZeverDlg::viewButton(int32_t code) const {
  const auto found = viewButtons_.find(code);
  return found == viewButtons_.end() ? nullptr : found->second;
}

// Does nothing when nothing is attached, so it may be called more than once. Views drop their
// models before the models are deleted, and the models go before the hub they hold a reference to.
void CZeverDlg::DetachResults() {
  if (!hub_) return;
  tree_->setModel(nullptr);
  list_->setModel(nullptr);
  thumbs_->setModel(nullptr);
  thumbs_->setItemDelegate(nullptr);
  delete treeModel_;
  delete listModel_;
  treeModel_ = nullptr;
  listModel_ = nullptr;
  // The count's stop flag is only dropped here. The worker's pieces are stopped when the hub, and
  // with it the worker, is destroyed below.
  counting_.reset();
  SetBusy(false);
  preview_->Clear();
  if (previewWindow_) {
    previewWindow_->preview()->Clear();
    previewWindow_->hide();
  }
  feed_.reset();  // its worker reads the set: it ends before the set goes
  hub_.reset();
  job_ = nullptr;
}

// Replaces whatever results were shown with those of `job`, which is kept in job_ for saves and
// for the ending.
void CZeverDlg::ShowScan(ScanJob* job) {
  DetachResults();
  job_ = job;
  // A shrink left from an earlier scan may have set the bar's height to 0 and hidden it. It is
  // stopped and its height restored.
  progressShrink_->stop();
  progress_->setMaximumHeight(QWIDGETSIZE_MAX);
  progress_->Attach(job);
  progress_->show();
  title_->setText(Q(GetText("ScanRunningTitle")));
  summary_->setText(Q(FormatText(GetText("ScanRunningHint"), {std::string_view(job->device().displayName)})));
  connect(job, &ScanJob::finished, this, &CZeverDlg::ScanEnded);
  ShowResults(job->results());
}

// Sets the set's view code to the path view, to match the new tree model's starting view. The hub
// is made first because the models and the delegate use it.
void CZeverDlg::ShowResults(ResultSet& results) {
  results.SetViewCode(kViewByPath);
  hub_ = std::make_unique<ResultsHub>(results);
  feed_ = std::make_unique<PreviewFeed>(results);
  treeModel_ = new FolderTreeModel(*hub_, this);
  listModel_ = new FileListModel(*hub_, this);
  tree_->setModel(treeModel_);
  list_->setModel(listModel_);
  thumbs_->setModel(listModel_);
  // The delegate reads feed_ through the page, so it sees null after a detach.
  thumbs_->setItemDelegate(new ThumbnailDelegate(*listModel_, [this] { return feed_.get(); }, thumbs_));
  // The sizes and times keep the width of their texts; the name takes what
  // they leave, so that the last column is never cut at the view's edge.
  const int timeWidth = list_->fontMetrics().horizontalAdvance(QStringLiteral("2000-00-00  00:00:00")) + 24;
  QHeaderView* header = list_->horizontalHeader();
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(48);
  header->setSectionResizeMode(FileListModel::kName, QHeaderView::Stretch);
  list_->setColumnWidth(FileListModel::kSize, list_->fontMetrics().horizontalAdvance(QStringLiteral("0000000 KB")) + 24);
  list_->setColumnWidth(FileListModel::kCreated, timeWidth);
  list_->setColumnWidth(FileListModel::kModified, timeWidth);
  list_->horizontalHeader()->setSortIndicatorShown(false);
  // Tree navigation shows the folder in the list, and a current row in the list or the grid fills
  // the preview.
  connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { TreeCurrentChanged(index); });
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { ListCurrentChanged(index); });
  connect(thumbs_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { ListCurrentChanged(index); });
  connect(hub_.get(), &ResultsHub::checkStatesChanged, this, &CZeverDlg::UpdateSelectionLine);
  connect(hub_.get(), &ResultsHub::resultsRebuilt, this, &CZeverDlg::UpdateSelectionLine);
  connect(hub_.get(), &ResultsHub::message, this, [this](const QString& text) { ShowMessage(this, text); });
  connect(hub_.get(), &ResultsHub::folderOpened, this, [this](NodeRef folder) { OpenFolder(folder); });
  connect(listModel_, &FileListModel::sortStarting, this, &CZeverDlg::SortStarting);
  connect(listModel_, &FileListModel::sortFinished, this, &CZeverDlg::SortFinished);
  // The worker's busy state drives the busy pointer.
  connect(&hub_->worker(), &ExplorerWorker::busyChanged, this, &CZeverDlg::SetBusy);
  connect(feed_.get(), &PreviewFeed::ready, preview_, &CPreviewDlg::Show);
  // Thumbnails arrive one by one: the cells are redrawn together, now and then.
  auto* redraw = new QTimer(hub_.get());
  redraw->setSingleShot(true);
  redraw->setInterval(40);
  connect(redraw, &QTimer::timeout, thumbs_->viewport(), qOverload<>(&QWidget::update));
  connect(redraw, &QTimer::timeout, this, &CZeverDlg::AskForThumbnails);
  auto redrawSoon = [redraw] {
    if (!redraw->isActive()) redraw->start();
  };
  connect(hub_.get(), &ResultsHub::thumbnailReady, redraw, redrawSoon);
  connect(feed_.get(), &PreviewFeed::thumbnailDropped, redraw, redrawSoon);
  // A new set always starts in the path view.
  for (auto& [code, button] : viewButtons_) button->setChecked(code == kViewByPath);
  area_->setEnabled(true);
  recover_->setEnabled(true);
  UpdateSelectionLine();
}

// Enables Back and shrinks the bar away. The summary line needs the job and is skipped when there
// is none.
void CZeverDlg::ScanEnded(bool completed) {
  back_->setEnabled(true);
  // Nothing is left to follow: the bar gives its room to the results.
  progressShrink_->setStartValue(progress_->height());
  progressShrink_->start();
  title_->setText(Q(completed ? GetText("ScanFinished") : GetText("ScanStopped")));
  if (!job_) return;
  // The summary gives the number of results in the set and the number of files the scan found.
  summary_->setText(Q(FormatText(GetText("ScanSummary"),
                                 {uint64_t{job_->results().count()}, uint64_t{job_->progress().filesFound}})));
  // Told from the event loop, not from inside the job's last events.
  if (completed) QTimer::singleShot(0, this, &CZeverDlg::TellRebuiltVideos);
}

// Videos put together again from their pieces are the news of a scan: their
// folder is shown and the words say how many.
void CZeverDlg::TellRebuiltVideos() {
  // Nothing is shown when no video was rebuilt; otherwise all of the command's words appear in one
  // message.
  if (!hub_) return;
  WordsKept words;
  if (vorsa::TellRebuiltVideos(hub_->results(), words) == 0) return;
  ShowMessage(this, words.text());
}

// With a running scan the user is asked first. Yes keeps the page and No stops the scan. Without a
// running scan the page asks to go back at once.
void CZeverDlg::Back() {
  if (job_ && job_->running()) {
    if (AskQuestion(this, Q(GetText("WaitScanMinute")))) return;  // Yes keeps the page
    job_->Stop();
  }
  emit backRequested();
}

// A sort of many rows takes a while: the words say so first and when it is
// done; meanwhile the explorer is busy (below) and answers as usual.
void CZeverDlg::SortStarting(int rows) {
  // Integer division: a notice is shown only from 110000 rows. For 105000 rows rows / 10000 is 10,
  // so no notice; for 110000 it is 11, and that number fills the message.
  sortNoticed_ = rows / 10000 > 10;
  if (sortNoticed_) ShowMessage(this, Q(FormatText(GetText("WaitSortMinute"), {uint64_t(rows / 10000)})));
}

// Answers only a sort that was noticed, and clears the flag so the next sort starts fresh.
void CZeverDlg::SortFinished() {
  if (!sortNoticed_) return;
  sortNoticed_ = false;
  ShowMessage(this, Q(GetText("SortOK")));
}

// While a sort or a check runs on the worker the explorer's pointer says
// so; the rows keep their order and states until the work is done.
void CZeverDlg::SetBusy(bool busy) {
  if (busy)
    area_->setCursor(Qt::BusyCursor);
  else
    area_->unsetCursor();
}

// Always updates the buttons. Returns false without a set, or when the tree already shows `code`.
// Otherwise it sets the set's view code, clears the list and preview, resets the tree, and selects
// its first row, which shows that folder through currentChanged.
bool CZeverDlg::ShowView(int32_t code) {
  if (!hub_) return false;
  for (auto& [view, button] : viewButtons_) button->setChecked(view == code);
  if (treeModel_->view() == code) return false;
  ResultSet& results = hub_->results();
  results.SetViewCode(code);
  // Checks made in another view change the files; the folders of this one follow.
  results.RefreshCheckStates(code);
  listModel_->ShowFolder(std::nullopt);
  preview_->Clear();
  treeModel_->ShowView(code);
  if (treeModel_->rowCount() > 0) tree_->setCurrentIndex(treeModel_->index(0, 0));
  return true;
}

// The folders from the top of the tree down to `folder`. A catalogue's
// nodes name their parents; a view's entries are found from the view's top
// through its folders, which are few (types, or years, months and days).
std::vector<NodeRef> CZeverDlg::FolderPath(NodeRef folder) const {
  // Two walks. A catalogue folder is traced up through its parents. A view folder is searched
  // breadth-first from the view's top. Each returns an empty path when the folder cannot be
  // reached.
  const ResultSet& results = hub_->results();
  std::vector<NodeRef> path;
  if (!folder.IsView()) {
    // Each parent is put in front until the root is reached. Example: folder 57 with parent 12,
    // whose parent is the root, gives [root, 12, 57]. The walk gives up after 4096 steps.
    for (NodeRef at = folder; path.size() < 4096;) {
      path.insert(path.begin(), at);
      if (at.nodeId == kRootNodeId) return path;
      const std::optional<ResolvedNode> node = results.ResolveNode(at);
      // A node that no longer resolves, or that names itself as its parent, ends the walk with an
      // empty path.
      if (!node || node->parentId == at.nodeId) break;
      at = NodeRef{at.catalogue, node->parentId};
    }
    return {};
  }
  const NodeRef top{folder.catalogue, kRootNodeId};
  std::vector<std::pair<NodeRef, size_t>> met{{top, 0}};  // a folder and the place of its parent
  for (size_t i = 0; i < met.size(); ++i) {
    if (met[i].first == folder) {
      // Follows the stored parent places back to entry 0, the top, putting each folder in front.
      for (size_t at = i;; at = met[at].second) {
        path.insert(path.begin(), met[at].first);
        if (at == 0) return path;
      }
    }
    // Every child the set lists for this folder is queued with i as its parent's place.
    for (uint32_t id : results.ListVisibleChildren(met[i].first, true)) met.emplace_back(NodeRef{folder.catalogue, id}, i);
  }
  return {};
}

// Shows `folder` in the tree and its children in the list. Returns false without a set, or when
// the node is gone or is not a folder.
bool CZeverDlg::OpenFolder(NodeRef folder) {
  if (!hub_) return false;
  const std::optional<ResolvedNode> node = hub_->results().ResolveNode(folder);
  if (!node || !node->IsFolder()) return false;
  // A catalogue's folder is shown by path, a view's in its view.
  const int32_t view = folder.IsView() ? static_cast<int32_t>(folder.ViewIndex()) : kViewByPath;
  // Switches view only when needed. A catalogue folder needs no switch while the search result is
  // shown, since that tree also holds catalogues.
  if (treeModel_->view() != view && !(view == kViewByPath && treeModel_->view() == kViewSearchResult)) ShowView(view);
  const std::vector<NodeRef> path = FolderPath(folder);
  // Each level is fetched so that the next level's index exists. Every level but the last is
  // expanded, and levels not on show are skipped.
  for (size_t step = 0; step < path.size(); ++step) {
    const QModelIndex index = treeModel_->IndexOf(path[step]);
    if (!index.isValid()) continue;
    treeModel_->FetchNow(index);
    if (step + 1 < path.size()) tree_->expand(index);
  }
  const QModelIndex shown = treeModel_->IndexOf(folder);
  if (shown.isValid()) {
    tree_->setCurrentIndex(shown);
    tree_->scrollTo(shown);
  }
  // Selecting the tree row may already have shown this folder through TreeCurrentChanged, so the
  // list is reset only if it shows another.
  if (listModel_->folder() != folder) listModel_->ShowFolder(folder);
  return true;
}

// Works only when the list shows a folder of the same catalogue. Blocks are fetched until the id's
// row appears or every child is fetched. Example: with 2048 rows fetched and the id at row 5000,
// two more blocks of kFetchRows are fetched.
bool CZeverDlg::SelectInList(NodeRef ref) {
  if (!listModel_ || !listModel_->folder() || listModel_->folder()->catalogue != ref.catalogue) return false;
  int row = listModel_->RowOf(ref.nodeId);
  while (row < 0 && listModel_->rowCount() < listModel_->total()) {
    listModel_->FetchNow();
    row = listModel_->RowOf(ref.nodeId);
  }
  if (row < 0) return false;
  // Selects in whichever of the list and the grid is on show.
  QAbstractItemView* view = files_->currentWidget() == list_ ? static_cast<QAbstractItemView*>(list_) : thumbs_;
  view->setCurrentIndex(listModel_->index(row, 0));
  view->scrollTo(listModel_->index(row, 0));
  return true;
}

// An index with no node leaves the list as it is. The preview is cleared either way, since a
// folder change leaves no file selected.
void CZeverDlg::TreeCurrentChanged(const QModelIndex& index) {
  const std::optional<NodeRef> ref = treeModel_->RefAt(index);
  if (ref && listModel_->folder() != ref) listModel_->ShowFolder(*ref);
  preview_->Clear();
}

// A folder, or a row whose node is gone, clears the preview. A file already shown is not asked for
// again. Otherwise its details are shown at once and its data when the feed's ready signal comes.
void CZeverDlg::ListCurrentChanged(const QModelIndex& index) {
  if (!index.isValid()) return;
  const NodeRef ref = listModel_->RefAt(index.row());
  const std::optional<ResolvedNode>& node = listModel_->NodeAt(index.row());
  if (!node || node->IsFolder()) {
    preview_->Clear();
    return;
  }
  if (preview_->shown() == ref) return;
  preview_->ShowNode(ref, *node, ShownName(*node));
  feed_->Request(ref);
}

// A double-click opens a folder, and shows a file in the preview window.
void CZeverDlg::ListActivated(const QModelIndex& index) {
  if (!index.isValid()) return;
  const std::optional<ResolvedNode>& node = listModel_->NodeAt(index.row());
  if (!node) return;
  if (node->IsFolder())
    OpenFolder(listModel_->RefAt(index.row()));
  else
    PreviewInWindow(listModel_->RefAt(index.row()));
}

// Only files are shown. The window is made once and kept; its recover and open requests go to the
// same handlers as the page's preview.
void CZeverDlg::PreviewInWindow(NodeRef ref) {
  if (!hub_) return;
  const std::optional<ResolvedNode> node = hub_->results().ResolveNode(ref);
  if (!node || !node->IsFile()) return;
  if (!previewWindow_) {
    previewWindow_ = new CPreviewWindow(this);
    CPreviewDlg* preview = previewWindow_->preview();
    connect(preview, &CPreviewDlg::recoverRequested, this, &CZeverDlg::RecoverOne);
    connect(preview, &CPreviewDlg::openRequested, this, &CZeverDlg::OpenFile);
  }
  // The window follows whichever results are shown: their feed hands it the data.
  disconnect(feed_.get(), &PreviewFeed::ready, previewWindow_->preview(), nullptr);
  // After the disconnect above, the window's preview has exactly one ready connection, from the
  // current feed, even when called many times.
  connect(feed_.get(), &PreviewFeed::ready, previewWindow_->preview(), &CPreviewDlg::Show);
  previewWindow_->preview()->ShowNode(ref, *node, ShownName(*node));
  feed_->Request(ref);
  previewWindow_->show();
  previewWindow_->raise();
  previewWindow_->activateWindow();
}

// The button of the mode on show is disabled.
void CZeverDlg::SetThumbnailMode(bool on) {
  files_->setCurrentWidget(on ? static_cast<QWidget*>(thumbs_) : list_);
  listMode_->setEnabled(on);
  thumbMode_->setEnabled(!on);
  // Queued, so the grid is shown and laid out before its rows are measured.
  if (on) QTimer::singleShot(0, this, &CZeverDlg::AskForThumbnails);
}

// The cells shown ask for their pictures when drawn; the next screen's are
// asked for behind them, so that the decoders never wait for the user to
// scroll and the next screen is mostly built when it shows.
std::pair<int, int> CZeverDlg::ShownThumbnailRows() const {
  // Finds the first visible row by probing down the first column of the top grid cell, at quarter
  // steps of the grid height, since a point may fall in the gap between cells. A grid 100 high is
  // probed at y = 1, 26, 51 and 76.
  const QRect shown = thumbs_->viewport()->rect();
  const QSize grid = thumbs_->gridSize();
  QModelIndex first;
  for (int y = 1; y < grid.height() && !first.isValid(); y += std::max(1, grid.height() / 4))
    first = thumbs_->indexAt(QPoint(grid.width() / 2, y));
  // An empty or unlaid grid gives an empty range.
  if (!first.isValid()) return {0, 0};
  const int rows = listModel_->rowCount();
  // end counts on while cells meet the viewport and stops one past the last visible row.
  int end = first.row();
  while (end < rows && thumbs_->visualRect(listModel_->index(end, 0)).intersects(shown)) ++end;
  return {first.row(), end};
}

// Asks for the visible rows and as many again after them, up to the rows fetched. Example: rows 40
// to 59 on screen asks for 40 to 79. The images returned here are not used; the cells show them
// when drawn.
void CZeverDlg::AskForThumbnails() {
  if (!feed_ || files_->currentWidget() != thumbs_) return;
  const auto [first, end] = ShownThumbnailRows();
  const int next = std::min(listModel_->rowCount(), end + (end - first));
  for (int row = first; row < next; ++row) {
    const std::optional<ResolvedNode>& node = listModel_->NodeAt(row);
    if (node && !node->IsFolder()) feed_->Thumbnail(listModel_->RefAt(row), *node);
  }
}

// The checked files are counted through every catalogue: for many files on
// the worker, a newer count replacing one not done.
void CZeverDlg::UpdateSelectionLine() {
  // The earlier count, if any, is marked stopped and let go. Sets below kCheckOnWorkerFiles files
  // are counted at once.
  if (!hub_) return;
  if (counting_) *counting_ = true;
  counting_.reset();
  ResultSet& results = hub_->results();
  if (results.FileCount() < ResultsHub::kCheckOnWorkerFiles) {
    ShowSelection(results.CountCheckedFiles());
    return;
  }
  counting_ = hub_->worker().Start(this, [this, &results](const std::atomic<bool>&) -> ExplorerWorker::Apply {
    // The count is taken while the returned function is built, so it runs on the worker. Only
    // showing it runs on the interface thread.
    return [this, checked = results.CountCheckedFiles()] {
      counting_.reset();
      ShowSelection(checked);
    };
  });
}

void CZeverDlg::ShowSelection(const CheckedFiles& checked) {
  const std::string bytesText = SizeText(checked.bytes);
  // With no file checked, the line goes back to the plain prompt; otherwise it gives the file
  // count and total size.
  selection_->setText(checked.files == 0 ? Q(GetText("SelAndSave"))
                                         : Q(FormatText(GetText("SelFileCount"),
                                                        {checked.files, std::string_view(bytesText)})));
}

// Builds the menu for the node under the pointer. Nodes that no longer resolve get no menu. Every
// node gets Recover and Rename, files also get Preview and Open, and folders in the list get Open.
void CZeverDlg::ContextMenu(QAbstractItemView* view, const QPoint& at) {
  const QModelIndex index = view->indexAt(at);
  if (!index.isValid() || !hub_) return;
  const NodeRef ref = view == tree_ ? *treeModel_->RefAt(index) : listModel_->RefAt(index.row());
  const std::optional<ResolvedNode> node = hub_->results().ResolveNode(ref);
  if (!node) return;
  QMenu menu(this);
  if (node->IsFile()) {
    // Preview only makes the row current; the preview follows through currentChanged.
    menu.addAction(Q(GetText("Preview")), this, [this, view, index] { view->setCurrentIndex(index); });
    menu.addAction(Q(GetText("Open")), this, [this, ref] { OpenFile(ref); });
  } else if (view != tree_) {
    menu.addAction(Q(GetText("Open")), this, [this, ref] { OpenFolder(ref); });
  }
  menu.addAction(Q(GetText("Recover")), this, [this, ref] { RecoverOne(ref); });
  menu.addAction(Q(GetText("Rename")), this, [this, ref] { Rename(ref); });
  menu.exec(view->viewport()->mapToGlobal(at));
}

void CZeverDlg::Rename(std::optional<NodeRef> ref) {
  if (!hub_) return;
  // Without a node, or with one that is gone, the user gets a hint instead of the dialog.
  if (!ref || !hub_->results().ResolveNode(*ref)) {
    ShowMessage(this, Q(GetText("RightClickToRename")));
    return;
  }
  CFixFileInfoDlg dialog(this);
  if (dialog.exec() != QDialog::Accepted) return;
  // The result is reported in either case.
  const bool renamed = hub_->results().RenameNode(*ref, dialog.nameEdit()->text().toStdString());
  ShowMessage(this, Q(renamed ? GetText("RenameOK") : GetText("RenameFailed")));
}

// The dialog starts from the set's last filter. When RunSearch returns false, nothing on the page
// changes.
void CZeverDlg::Search() {
  if (!hub_) return;
  ResultSet& results = hub_->results();
  CFileFilterSetDlg dialog(this, results.searchFilter());
  if (dialog.exec() != QDialog::Accepted) return;
  DialogChannel user(this);
  if (!results.RunSearch(dialog.filter(), user)) return;
  // The search result belongs to no view button.
  for (auto& [view, button] : viewButtons_) button->setChecked(false);
  listModel_->ShowFolder(std::nullopt);
  preview_->Clear();
  treeModel_->ShowView(kViewSearchResult);
  if (treeModel_->rowCount() > 0) tree_->setCurrentIndex(treeModel_->index(0, 0));
}

// Needs the hub and a job, which supplies the device. The SaveUi lives only for this call.
bool CZeverDlg::RunSave(const std::function<bool(SaveCommandUi&, const SaveContext&)>& save) {
  if (!hub_ || !job_) return false;
  SaveUi ui(*this, job_->device());
  SaveContext context;
  context.device = job_->device();
  context.scanRunning = job_->running();
  const bool completed = save(ui, context);
  // A refused save shows its messages one by one and returns false, with no summary.
  if (!ui.started()) {
    // Refused before anything was written: the reason is all there is to say.
    for (const QString& text : ui.messages()) ShowMessage(this, text);
    return false;
  }
  // The outcome is kept in lastSave_ before the summary shows it.
  lastSave_ = ui.Outcome(completed);
  CSupportSoftDlg summary(this, lastSave_);
  summary.exec();
  return completed;
}

// Saves every checked file. If a check is still running on the worker, this call returns and runs
// again, once, at the worker's next busy change. With no file checked the user is told so.
void CZeverDlg::RecoverChecked() {
  if (!hub_) return;
  // A check still running on the worker belongs to what is saved.
  if (hub_->worker().busy()) {
    connect(&hub_->worker(), &ExplorerWorker::busyChanged, this, &CZeverDlg::RecoverChecked, Qt::SingleShotConnection);
    return;
  }
  if (hub_->results().CountCheckedFiles().files == 0) {
    ShowMessage(this, Q(GetText("SelRecoverFile")));
    return;
  }
  RunSave([this](SaveCommandUi& ui, const SaveContext& context) {
    return SaveChecked(hub_->results(), ui, context);
  });
}

// Saves `ref` alone. It does not wait for the worker.
void CZeverDlg::RecoverOne(NodeRef ref) {
  RunSave([this, ref](SaveCommandUi& ui, const SaveContext& context) {
    return SaveSelection(hub_->results(), ref, ui, context);
  });
}

// Uses the same SaveUi and context as a save, but shows no summary.
void CZeverDlg::OpenFile(NodeRef ref) {
  if (!hub_ || !job_) return;
  SaveUi ui(*this, job_->device());
  SaveContext context;
  context.device = job_->device();
  context.scanRunning = job_->running();
  const bool opened = OpenWithAssociatedProgram(hub_->results(), ref, ui, context);
  for (const QString& text : ui.messages()) ShowMessage(this, text);
  // The general failure message appears only when the command said nothing itself.
  if (!opened && ui.messages().isEmpty()) ShowMessage(this, Q(GetText("OpenFileFailed")));
}

}  // namespace vorsa::ui
