/*
 * Builds the two mode menus of the main window and the pieces they share. CBanner paints a
 * background image picked by the base configuration's "Version" value, with the product's name and
 * a line of text over it. In the picture menu, CModeTile cards form one exclusive group in a
 * three-column grid: a click only selects a mode and refills the help card, while a double click
 * or the start button emits modeChosen. The classic menu's buttons emit modeChosen as soon as they
 * are clicked. An event filter on them swaps the five help lines as the pointer enters and leaves
 * each button.
 */
#include "ui/mode_menus.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "foundation/config.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

struct TileImages {
  const char* normal;
  const char* selected;
};

// Each mode has a picture for the unselected card and one for the selected card. None has no tile,
// so it gets empty names.
TileImages TileImagesOf(RecoveryMode mode) {
  switch (mode) {
    case RecoveryMode::DeepScan: return {"NewMainBtn/NewAllRecoveryN.bmp", "NewMainBtn/NewAllRecoveryN.bmp"};
    case RecoveryMode::DeletedFiles: return {"NewMainBtn/NewDelRecoveryN.bmp", "NewMainBtn/NewDelRecoveryD.bmp"};
    case RecoveryMode::Formatted: return {"NewMainBtn/NewFormatRecoveryN.bmp", "NewMainBtn/NewFormatRecoveryD.bmp"};
    case RecoveryMode::UsbCard: return {"NewMainBtn/NewUsbRecoveryN.bmp", "NewMainBtn/NewUsbRecoveryD.bmp"};
    case RecoveryMode::RecycleBin: return {"NewMainBtn/NewRecycleRecoveryN.bmp", "NewMainBtn/NewRecycleRecoveryD.bmp"};
    case RecoveryMode::LostPartition: return {"NewMainBtn/NewDiskRecoveryN.bmp", "NewMainBtn/NewDiskRecoveryD.bmp"};
    case RecoveryMode::None: break;
  }
  return {"", ""};
}

// Labels wrap by default; the picture menu's one-line title passes false.
QLabel* TextLabel(const QFont& font, QWidget* parent, bool wrap = true) {
  auto* label = new QLabel(parent);
  label->setFont(font);
  label->setWordWrap(wrap);
  return label;
}

// The large start button: the "BigBtn" font and two light text colours over the skin's images for
// `images`.
CSkinButton* PrimaryButton(const std::string& images, const QString& text, QWidget* parent) {
  auto* button = new CSkinButton(OtherButtonImages(images), text, parent);
  button->setFont(UiFont("BigBtn"));
  button->SetTextColors(Qt::white, QColor(230, 236, 245));
  return button;
}

}  // namespace

QAbstractButton* AboutButton(QWidget* parent) {
  auto* button = new CSkinButton(OtherButtonImages("Help"), Q(GetText("About")), parent);
  button->setFont(UiFont("GuideBtn"));
  return button;
}

CBanner::CBanner(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The width of 400 is only nominal, because the horizontal policy is Expanding. The height fits
// both text lines plus 34 pixels of margin, but never less than 90. For example, fonts 40 and 20
// pixels high give max(90, 94) = 94.
QSize CBanner::sizeHint() const {
  const QFontMetrics big(UiFont("Banner", true));
  const QFontMetrics line(UiFont("MinBtn"));
  return {400, std::max(90, big.height() + line.height() + 34)};
}

void CBanner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  DrawNineSlice(painter, rect(), SkinImage("Banner/" + GetBaseCfg("Version") + ".bmp"));
  const QFont big = UiFont("Banner", true);
  const QFont small = UiFont("MinBtn");
  // This centres both lines and the 4-pixel gap between them vertically. With a height of 94 and
  // fonts of 40 and 20 pixels, top = (94 - 40 - 20 - 4) / 2 = 15.
  const int top = (height() - QFontMetrics(big).height() - QFontMetrics(small).height() - 4) / 2;
  painter.setPen(Qt::white);
  painter.setFont(big);
  // The text keeps 28 pixels from each side, and the area runs to the bottom edge. The second line
  // moves down by the big font's height plus the same 4-pixel gap.
  QRect area = rect().adjusted(28, top, -28, 0);
  painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Q(GetSoftCfg("LocalName")));
  area.setTop(area.top() + QFontMetrics(big).height() + 4);
  painter.setFont(small);
  painter.setPen(QColor(222, 234, 250));
  painter.drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, Q(GetText("BannerText")));
}

// Being checkable and auto-exclusive, the tiles sharing this parent act as one radio group.
// Checking one unchecks the others, and a click never unchecks the checked tile. WA_Hover makes
// the card repaint when the pointer enters or leaves, which its hover fill needs.
CModeTile::CModeTile(RecoveryMode mode, QWidget* parent) : QAbstractButton(parent), mode_(mode) {
  setCheckable(true);
  setAutoExclusive(true);
  setText(ModeCaption(mode));
  setFont(UiFont("GuideBtn"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::StrongFocus);
  // All tiles share the row's width equally, whatever their captions.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// The caption is allowed two wrapped lines, so half its single-line width is enough. A caption 300
// pixels wide asks for max(150, 174) = 174. The height is a 96-pixel picture, two text lines and
// 16 pixels of margin.
QSize CModeTile::sizeHint() const {
  const QFontMetrics metrics(font());
  return {std::max(150, metrics.horizontalAdvance(text()) / 2 + 24), 96 + 2 * metrics.height() + 16};
}

QSize CModeTile::minimumSizeHint() const { return {140, 96 + 2 * QFontMetrics(font()).height() + 16}; }

// The base press and release have already emitted clicked for the first click, so the tile is
// selected before this signal asks to start. Other mouse buttons are ignored.
void CModeTile::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) emit doubleClicked(mode_);
}

void CModeTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const TileImages images = TileImagesOf(mode_);
  const QImage& image = SkinImage(isChecked() ? images.selected : images.normal);
  const QRectF frame = QRectF(rect()).adjusted(2, 2, -2, -2);
  // The card: white, with the accent frame when selected.
  painter.setPen(QPen(isChecked() ? skin::kAccent : QColor(214, 219, 226), isChecked() ? 2.5 : 1));
  // The light hover fill only appears on unselected cards.
  painter.setBrush(underMouse() && !isChecked() ? QColor(248, 251, 255) : QColor(255, 255, 255));
  painter.drawRoundedRect(frame, 10, 10);
  // The picture keeps its proportions in the upper part of the card.
  const QFontMetrics metrics(font());
  // The bottom of the card is kept for two caption lines plus 8 pixels; the picture gets the rest,
  // inside a 10-pixel margin.
  const int captionHeight = 2 * metrics.height() + 8;
  const QRect pictureArea = rect().adjusted(10, 10, -10, -captionHeight);
  if (!image.isNull()) {
    QSize size = image.size().scaled(pictureArea.size(), Qt::KeepAspectRatio);
    // The scaled picture is centred in its area, shifted by one pixel.
    const QRect target(pictureArea.center().x() - size.width() / 2 + 1, pictureArea.center().y() - size.height() / 2 + 1,
                       size.width(), size.height());
    painter.drawImage(target, image);
  }
  painter.setPen(isChecked() ? skin::kAccent : skin::kListText);
  QFont captionFont = font();
  captionFont.setBold(isChecked());
  painter.setFont(captionFont);
  painter.drawText(rect().adjusted(6, height() - captionHeight - 2, -6, -6), Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                   text());
  // A dotted accent ring, 4 pixels inside the frame, marks keyboard focus.
  if (hasFocus()) {
    painter.setPen(QPen(skin::kAccent, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(4, 4, -4, -4), 7, 7);
  }
}

CBitMenuDlg::CBitMenuDlg(QWidget* parent) : CSkinChildDialog(parent) {
  auto* tiles = new QGridLayout;
  tiles->setSpacing(14);
  // Equal stretch keeps the three columns the same width. Tile number `index` goes to row index /
  // 3 and column index % 3, so the fifth mode (index 4) lands at row 1, column 1.
  for (int column = 0; column < 3; ++column) tiles->setColumnStretch(column, 1);
  int index = 0;
  for (RecoveryMode mode : MenuModes()) {
    auto* tile = new CModeTile(mode, this);
    tiles_[mode] = tile;
    tiles->addWidget(tile, index / 3, index % 3);
    ++index;
    connect(tile, &QAbstractButton::clicked, this, [this, mode] { Select(mode); });
    // Select must run first, because Start only emits when a mode has been selected.
    connect(tile, &CModeTile::doubleClicked, this, [this](RecoveryMode chosen) {
      Select(chosen);
      Start();
    });
  }

  // The help area: the selected mode's card on its own picture.
  auto* help = new CSkinChildDialog(this, "Other/DescBg.bmp");
  help->setMinimumWidth(330);
  cardTitle_ = TextLabel(UiFont("MenuNom", true), help);
  cardLead_ = TextLabel(UiFont("GuideBtn"), help);
  cardLines_ = TextLabel(UiFont("GuideBtn"), help);
  // Rich text is needed because Select fills this label with an HTML table.
  cardLines_->setTextFormat(Qt::RichText);
  QPalette hint = cardLead_->palette();
  hint.setColor(QPalette::WindowText, skin::kHintText);
  cardLead_->setPalette(hint);
  auto* helpLayout = new QVBoxLayout(help);
  helpLayout->setContentsMargins(22, 20, 22, 20);
  helpLayout->setSpacing(10);
  helpLayout->addWidget(cardTitle_);
  helpLayout->addWidget(cardLead_);
  helpLayout->addWidget(cardLines_);
  helpLayout->addStretch();

  // Online tutorials are not part of this program: the button stays, off,
  // and says so.
  auto* tutorial = new CSkinButton(OtherButtonImages("HelpVideoBtn"), Q(GetText("SoftHelp")), this);
  tutorial->setFont(UiFont("GuideBtn"));
  tutorial->setEnabled(false);
  tutorial->setToolTip(Q(GetText("NoOnlineHelp")));
  start_ = PrimaryButton("BeginRecovery", Q(GetText("BeginRecovery")), this);
  start_->setMinimumWidth(180);
  connect(start_, &QAbstractButton::clicked, this, &CBitMenuDlg::Start);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(20);
  // The tile grid and the help card share the width 3 to 2.
  middle->addLayout(tiles, 3);
  middle->addWidget(help, 2);
  QAbstractButton* about = AboutButton(this);
  connect(about, &QAbstractButton::clicked, this, &CBitMenuDlg::aboutRequested);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(about);
  bottom->addStretch();
  bottom->addWidget(tutorial);
  bottom->addSpacing(12);
  bottom->addWidget(start_);
  auto* content = new QVBoxLayout;
  content->setContentsMargins(28, 22, 28, 22);
  content->setSpacing(18);
  auto* title = TextLabel(UiFont("MenuNom", true), this, false);
  title->setText(Q(GetText("ChooseMode")));
  content->addWidget(title);
  content->addLayout(middle, 1);
  content->addLayout(bottom);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(new CBanner(this));
  layout->addLayout(content, 1);
  // This shows the "choose a mode" card with no tile checked. Until a tile is clicked, Start does
  // nothing.
  Select(RecoveryMode::None);
}

// None returns before tiles_.at, since no tile exists for it. Any other mode without a tile would
// make at() throw std::out_of_range. Each help line is HTML-escaped and becomes a table row behind
// an accent-coloured mark cell, so markup characters in a line show as written.
void CBitMenuDlg::Select(RecoveryMode mode) {
  selected_ = mode;
  if (mode == RecoveryMode::None) {
    cardTitle_->setText(Q(GetText("ChooseModeTitle")));
    cardLead_->setText(Q(GetText("ChooseModeHint")));
    cardLines_->clear();
    return;
  }
  tiles_.at(mode)->setChecked(true);
  const ModeHelpCard card = HelpCardOf(mode);
  cardTitle_->setText(card.title);
  cardLead_->setText(Q(GetText("CardLead")));
  QString lines = QStringLiteral("<table cellspacing='6'>");
  for (const QString& line : card.lines)
    lines += QStringLiteral("<tr><td style='color:#266ec9'>&#10003;</td><td>%1</td></tr>").arg(line.toHtmlEscaped());
  cardLines_->setText(lines + QStringLiteral("</table>"));
}

void CBitMenuDlg::Start() {
  // Nothing is started before a mode is chosen.
  if (selected_ != RecoveryMode::None) emit modeChosen(selected_);
}

CMainMenuDlg::CMainMenuDlg(QWidget* parent) : CSkinChildDialog(parent) {
  struct Entry {
    ClassicButton which;
    std::string image;
    QString caption;
  };
  const Entry entries[] = {
      {ClassicButton::DeletedFiles, "DelFileRecovery", Q(GetText("ClassicDeleted"))},
      {ClassicButton::PartitionFiles, "PartFileRecovery", Q(GetText("ClassicPartition"))},
      {ClassicButton::DiskFiles, "DiskFileRecovery", Q(GetText("ClassicDisk"))},
  };
  auto* big = new QHBoxLayout;
  big->setSpacing(16);
  for (const Entry& entry : entries) {
    // Each button's three images come from one name plus the "Normal", "Up" and "Down" suffixes.
    // For example, "DelFileRecovery" gives "OldMianBtn/DelFileRecoveryNormal.bmp" and so on. The
    // event filter lets hovering over a button show its help.
    auto* button = new CSkinButton({"OldMianBtn/" + entry.image + "Normal.bmp", "OldMianBtn/" + entry.image + "Up.bmp",
                                    "OldMianBtn/" + entry.image + "Down.bmp"},
                                   entry.caption, this);
    button->setFont(UiFont("BigBtn"));
    button->SetTextColors(Qt::white, QColor(230, 236, 245));
    button->setMinimumHeight(64);
    button->installEventFilter(this);
    buttons_[entry.which] = button;
    big->addWidget(button);
  }
  connect(buttons_[ClassicButton::DeletedFiles], &QAbstractButton::clicked, this,
          [this] { emit modeChosen(RecoveryMode::DeletedFiles); });
  // The partition button starts the Formatted mode and the disk button starts LostPartition.
  connect(buttons_[ClassicButton::PartitionFiles], &QAbstractButton::clicked, this,
          [this] { emit modeChosen(RecoveryMode::Formatted); });
  connect(buttons_[ClassicButton::DiskFiles], &QAbstractButton::clicked, this,
          [this] { emit modeChosen(RecoveryMode::LostPartition); });

  // Rebuilding the partition table writes to the disk, which this program
  // never does: the button explains itself and does nothing.
  auto* table = new CSkinButton({"OldMianBtn/SoftHelpNormal.bmp", "OldMianBtn/SoftHelpUp.bmp", "OldMianBtn/SoftHelpDown.bmp"},
                                Q(GetText("ClassicRebuildTable")), this);
  auto* help = new CSkinButton({"OldMianBtn/SoftHelpNormal.bmp", "OldMianBtn/SoftHelpUp.bmp", "OldMianBtn/SoftHelpDown.bmp"},
                               Q(GetText("SoftHelp")), this);
  help->setEnabled(false);
  help->setToolTip(Q(GetText("NoOnlineHelp")));
  // The two small buttons also go into buttons_, so the filter shows help for them as well.
  for (auto [which, button] : {std::pair{ClassicButton::RebuildTable, table}, std::pair{ClassicButton::Help, help}}) {
    button->setFont(UiFont("GuideBtn"));
    button->SetTextColors(Qt::white, QColor(230, 236, 245));
    button->installEventFilter(this);
    buttons_[which] = button;
  }
  // A disabled button gets no hover events of its own.
  help->setAttribute(Qt::WA_AlwaysShowToolTips);
  QAbstractButton* about = AboutButton(this);
  connect(about, &QAbstractButton::clicked, this, &CMainMenuDlg::aboutRequested);
  auto* small = new QHBoxLayout;
  small->addWidget(about);
  small->addStretch();
  small->addWidget(table);
  small->addWidget(help);

  auto* helpArea = new CSkinChildDialog(this, "Other/DescBg.bmp");
  auto* helpLayout = new QVBoxLayout(helpArea);
  helpLayout->setContentsMargins(22, 16, 22, 16);
  // All five help labels exist from the start. ShowHelp only changes their text.
  for (QLabel*& line : lines_) {
    line = TextLabel(UiFont("GuideBtn"), helpArea);
    helpLayout->addWidget(line);
  }
  helpLayout->addStretch();

  auto* content = new QVBoxLayout;
  content->setContentsMargins(28, 24, 28, 24);
  content->setSpacing(18);
  content->addLayout(big);
  content->addLayout(small);
  content->addWidget(helpArea, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new CBanner(this));
  layout->addLayout(content, 1);
  ShowHelp(ClassicButton::None);
}

// All five labels are returned in order, including the empty ones.
QStringList CMainMenuDlg::helpLines() const {
  QStringList lines;
  for (QLabel* line : lines_) lines << line->text();
  return lines;
}

void CMainMenuDlg::ShowHelp(ClassicButton which) {
  const QStringList lines = ClassicHelpLines(which);
  // Labels beyond the number of help lines are emptied, and lines beyond the fifth are not shown.
  // Three lines leave labels 3 and 4 blank.
  for (int i = 0; i < 5; ++i) lines_[i]->setText(i < lines.size() ? lines[i] : QString());
}

bool CMainMenuDlg::eventFilter(QObject* watched, QEvent* event) {
  // Entering a known button shows its help, and leaving it restores the general help. The event is
  // always passed on to the base filter.
  if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
    for (const auto& [which, button] : buttons_)
      if (button == watched) ShowHelp(event->type() == QEvent::Enter ? which : ClassicButton::None);
  }
  return CSkinChildDialog::eventFilter(watched, event);
}

void CMainMenuDlg::showEvent(QShowEvent* event) {
  CSkinChildDialog::showEvent(event);
  // Focus goes to the partition button every time the menu is shown, not only the first time.
  buttons_[ClassicButton::PartitionFiles]->setFocus();
}

}  // namespace vorsa::ui
