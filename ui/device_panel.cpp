/*
 * Lays out and paints the groups as a header strip over a grid of fixed-size cells, and turns
 * mouse events into folding, hover, selection and the two click signals. The layout is never
 * stored: every paint, hit test, rectangle query and height request recomputes it from the groups
 * and the widget width. Selection and hover are held as group and entry indexes into groups_, so
 * anything that replaces the groups must reset or re-find them. The height follows the width
 * through heightForWidth and FitHeight.
 */
#include "ui/device_panel.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// The grid of entries starts this far right of the group's left edge.
constexpr int kGridLeft = 18;
// Space between cells both across and down; each column step is the cell width plus this gap.
constexpr int kCellGap = 8;

const char* IconOf(EntryKind kind) {
  switch (kind) {
    case EntryKind::Volume: return "Dev/PartIco.png";
    case EntryKind::Disk: return "Dev/DiskIco.png";
    case EntryKind::SavedScan: return "Dev/LoadScanSaveIco.png";
    case EntryKind::Folder: return "Dev/SetScanLocalIco.png";
    case EntryKind::Image: return "Dev/LoadImgIco.png";
  }
  return "";
}

QFont EntryFont(bool bold) {
  QFont font(UiFontFace());
  font.setPixelSize(14);
  font.setBold(bold);
  return font;
}

}  // namespace

CDevWnd::CDevWnd(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// The selection is remembered by kind and key before the swap, because the old indexes point into
// the vector being replaced; an entry with an empty key is not re-found.
void CDevWnd::SetGroups(std::vector<PanelGroup> groups) {
  QString kindKey;
  EntryKind kind = EntryKind::Volume;
  if (const PanelEntry* entry = selected()) {
    kind = entry->kind;
    kindKey = entry->key;
  }
  groups_ = std::move(groups);
  selectedGroup_ = selectedEntry_ = overGroup_ = overEntry_ = -1;
  // Select re-finds it only if it is still selectable; otherwise the selection stays cleared.
  if (!kindKey.isEmpty()) Select(kind, kindKey);
  FitHeight();
  updateGeometry();
  update();
}

const PanelEntry* CDevWnd::selected() const {
  if (selectedGroup_ < 0) return nullptr;
  // Valid only while selectedGroup_ and selectedEntry_ are set together and groups_ has not
  // changed since.
  return &groups_[selectedGroup_].entries[selectedEntry_];
}

// Takes the first selectable entry of that kind and key across all groups; with no match the
// current selection is kept as it was.
void CDevWnd::Select(EntryKind kind, const QString& key) {
  for (size_t g = 0; g < groups_.size(); ++g)
    for (size_t e = 0; e < groups_[g].entries.size(); ++e) {
      const PanelEntry& entry = groups_[g].entries[e];
      if (entry.kind == kind && entry.key == key && entry.selectable) {
        selectedGroup_ = static_cast<int>(g);
        selectedEntry_ = static_cast<int>(e);
        update();
        return;
      }
    }
}

void CDevWnd::ClearSelection() {
  selectedGroup_ = selectedEntry_ = -1;
  update();
}

QSize CDevWnd::CellSize() const {
  // 253 x 60 at the skin's size, widened so that a capacity line such as
  // "1023.50(GB) free of 1863.02(GB)" fits; taller when the fonts need it.
  const QFontMetrics bold(EntryFont(true));
  const QFontMetrics normal(EntryFont(false));
  const int text = normal.horizontalAdvance(QStringLiteral("1023.50(GB) free of 1863.02(GB)"));
  // The width leaves 58 pixels before the text for the icon and 12 after it, so a text measuring
  // 200 pixels gives 270; the height adds 31 pixels to the two font heights and never drops below
  // 60.
  return {std::max(253, 58 + text + 12), std::max(60, bold.height() + normal.height() + 15 + 16)};
}

int CDevWnd::HeaderHeight() const { return std::max(27, QFontMetrics(UiFont("GuideBtn", true)).height() + 8); }

std::vector<CDevWnd::Placed> CDevWnd::Layout(int width) const {
  std::vector<Placed> placed;
  const QSize cell = CellSize();
  // With 253-wide cells and a width of 600, (600 - 18) / 261 gives 2 columns; a very narrow panel
  // still gets one column.
  const int columns = std::max(1, (width - kGridLeft) / (cell.width() + kCellGap));
  int y = 0;
  for (size_t g = 0; g < groups_.size(); ++g) {
    const PanelGroup& group = groups_[g];
    // Each group adds its header first, spanning the whole width, then its cells; entry -1 marks
    // the header.
    placed.push_back({static_cast<int>(g), -1, QRect(0, y, width, HeaderHeight())});
    y += HeaderHeight() + 6;
    if (!group.folded) {
      for (size_t e = 0; e < group.entries.size(); ++e) {
        const int column = static_cast<int>(e) % columns, row = static_cast<int>(e) / columns;
        placed.push_back({static_cast<int>(g), static_cast<int>(e),
                          QRect(kGridLeft + column * (cell.width() + kCellGap), y + row * (cell.height() + kCellGap),
                                cell.width(), cell.height())});
      }
      // Rounds up, so 5 entries in 2 columns take 3 rows; a folded group adds no rows and no cell
      // rectangles.
      const int rows = (static_cast<int>(group.entries.size()) + columns - 1) / columns;
      y += rows * (cell.height() + kCellGap);
    }
    y += 10;
  }
  return placed;
}

int CDevWnd::heightForWidth(int width) const {
  int bottom = 0;
  // QRect::bottom is the last pixel row inside the rectangle, hence the +1 to reach its end.
  for (const Placed& p : Layout(width)) bottom = std::max(bottom, p.rect.bottom() + 1);
  return bottom + 4;
}

// Wide enough for two columns: 18 + 2 * (253 + 8) = 540 at the smallest cell width.
QSize CDevWnd::sizeHint() const { return {kGridLeft + 2 * (CellSize().width() + kCellGap), heightForWidth(width())}; }

std::optional<CDevWnd::Placed> CDevWnd::At(QPoint point) const {
  for (const Placed& p : Layout(width()))
    if (p.rect.contains(point)) return p;
  return std::nullopt;
}

// Unlike Select, this also finds entries that cannot be chosen.
QRect CDevWnd::EntryRect(EntryKind kind, const QString& key) const {
  for (const Placed& p : Layout(width())) {
    if (p.entry < 0) continue;
    const PanelEntry& entry = groups_[p.group].entries[p.entry];
    if (entry.kind == kind && entry.key == key) return p.rect;
  }
  return {};
}

QRect CDevWnd::HeaderRect(int groupKind) const {
  for (const Placed& p : Layout(width()))
    if (p.entry < 0 && groups_[p.group].kind == groupKind) return p.rect;
  return {};
}

void CDevWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  for (const Placed& p : Layout(width())) {
    const PanelGroup& group = groups_[p.group];
    if (p.entry < 0) {
      DrawHeader(painter, group, p.rect);
      continue;
    }
    DrawEntry(painter, group.entries[p.entry], p.rect, p.group == overGroup_ && p.entry == overEntry_,
              p.group == selectedGroup_ && p.entry == selectedEntry_);
  }
}

void CDevWnd::DrawHeader(QPainter& painter, const PanelGroup& group, const QRect& rect) const {
  DrawNineSlice(painter, rect, SkinImage("Dev/ShowDev.bmp"));
  const QImage& arrow = SkinImage(group.folded ? "Dev/ShowDevBtnRight.bmp" : "Dev/ShowDevBtnLeft.bmp");
  // The arrow is side pixels tall and 16/27 as wide plus 4; a 27-pixel header gives side 19 and
  // width 19 * 16 / 27 + 4 = 15.
  const int side = rect.height() - 8;
  if (!arrow.isNull()) painter.drawImage(QRect(rect.left() + 6, rect.top() + 4, side * 16 / 27 + 4, side), arrow);
  painter.setFont(UiFont("GuideBtn", true));
  painter.setPen(skin::kListText);
  painter.drawText(rect.adjusted(side + 10, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                   QStringLiteral("%1  (%2)").arg(group.title).arg(group.entries.size()));
}

void CDevWnd::DrawEntry(QPainter& painter, const PanelEntry& entry, const QRect& rect, bool over,
                        bool isSelected) const {
  painter.save();
  // An entry that cannot be chosen is drawn at 45% opacity throughout.
  if (!entry.selectable) painter.setOpacity(0.45);
  DrawNineSlice(painter, rect,
                SkinImage(isSelected ? "Dev/DevSel.bmp" : over && entry.selectable ? "Dev/DevOver.bmp" : "Dev/DevNormal.bmp"));
  const QImage& icon = SkinImage(IconOf(entry.kind));
  const int iconSide = 44;
  if (!icon.isNull())
    painter.drawImage(QRect(rect.left() + 6, rect.top() + (rect.height() - iconSide) / 2, iconSide, iconSide), icon);

  const int textLeft = rect.left() + 58;
  const int textWidth = rect.right() - 8 - textLeft;
  const QFont bold = EntryFont(true);
  const QFont normal = EntryFont(false);
  const QFontMetrics boldMetrics(bold), normalMetrics(normal);
  int y = rect.top() + 7;
  // A removable medium says so at the right of its first line.
  int titleWidth = textWidth;
  if (entry.removable) {
    const QString mark = Q(GetText("RemovableMark"));
    QFont small = normal;
    small.setPixelSize(11);
    // The pill is the mark's text width plus 10, and the title gives up that width plus a 6-pixel
    // gap.
    const int markWidth = QFontMetrics(small).horizontalAdvance(mark) + 10;
    const QRect pill(rect.right() - 8 - markWidth, y + 1, markWidth, QFontMetrics(small).height() + 2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(227, 238, 252));
    painter.drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
    painter.setPen(skin::kAccent);
    painter.setFont(small);
    painter.drawText(pill, Qt::AlignCenter, mark);
    titleWidth -= markWidth + 6;
  }
  painter.setFont(bold);
  painter.setPen(skin::kListText);
  painter.drawText(QRect(textLeft, y, titleWidth, boldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   boldMetrics.elidedText(entry.title, Qt::ElideMiddle, titleWidth));
  y += boldMetrics.height() + 3;
  if (entry.used >= 0) {
    // The usage bar: 185 x 11 filled on its 189 x 15 frame, narrower when the cell is.
    const int barWidth = std::min(189, textWidth);
    const QRect frame(textLeft, y, barWidth, 15);
    DrawNineSlice(painter, frame, SkinImage("Dev/PartSize.bmp"));
    // The share is clamped to 0..1 and truncated; on a full 189-wide bar, 0.5 gives 185 * 0.5 =
    // 92.5, drawn 92 pixels wide.
    const int fill = static_cast<int>((barWidth - 4) * std::clamp(entry.used, 0.0, 1.0));
    if (fill > 0) DrawNineSlice(painter, QRect(textLeft + 2, y + 2, fill, 11), SkinImage("Dev/PartUse.bmp"));
    y += 15 + 2;
  } else {
    y += 4;
  }
  painter.setFont(normal);
  painter.setPen(entry.selectable ? skin::kHintText : skin::kDisabledText);
  painter.drawText(QRect(textLeft, y, textWidth, normalMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   normalMetrics.elidedText(entry.detail, Qt::ElideRight, textWidth));
  painter.restore();
}

void CDevWnd::mouseMoveEvent(QMouseEvent* event) {
  const std::optional<Placed> p = At(event->position().toPoint());
  const int group = p ? p->group : -1, entry = p ? p->entry : -1;
  if (group != overGroup_ || entry != overEntry_) {
    overGroup_ = group;
    overEntry_ = entry;
    setCursor(p && (entry < 0 || groups_[group].entries[entry].selectable) ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
  }
}

void CDevWnd::FitHeight() {
  const int height = heightForWidth(width());
  // The minimum height is what lets the scroll area scroll the panel; it is set only when it
  // differs.
  if (minimumHeight() != height) setMinimumHeight(height);
}

void CDevWnd::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitHeight();
}

void CDevWnd::leaveEvent(QEvent*) {
  // Without this the last hovered cell would stay highlighted after the pointer leaves.
  overGroup_ = overEntry_ = -1;
  update();
}

void CDevWnd::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::optional<Placed> p = At(event->position().toPoint());
  if (!p) return;
  if (p->entry < 0) {
    // Any left click on a header toggles folding, which changes the height as well as the drawing.
    groups_[p->group].folded = !groups_[p->group].folded;
    FitHeight();
    updateGeometry();
    update();
    return;
  }
  // Copied, so the emitted entry stays valid whatever the receivers do to groups_.
  const PanelEntry entry = groups_[p->group].entries[p->entry];
  if (!entry.selectable) return;
  selectedGroup_ = p->group;
  selectedEntry_ = p->entry;
  update();
  emit entryClicked(entry);
}

void CDevWnd::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::optional<Placed> p = At(event->position().toPoint());
  if (!p || p->entry < 0) return;
  const PanelEntry entry = groups_[p->group].entries[p->entry];
  // Qt delivers a press before the double click, so entryClicked has already fired; saved scans
  // get no double-click signal.
  if (entry.selectable && entry.kind != EntryKind::SavedScan) emit entryDoubleClicked(entry);
}

bool CDevWnd::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const std::optional<Placed> p = At(help->pos());
    if (p && p->entry >= 0 && !groups_[p->group].entries[p->entry].toolTip.isEmpty())
      QToolTip::showText(help->globalPos(), groups_[p->group].entries[p->entry].toolTip, this);
    else
      QToolTip::hideText();
    // Tooltips are handled here in full: only cells with a tooltip show one, and any other
    // position hides a tip already showing.
    return true;
  }
  return QWidget::event(event);
}

}  // namespace vorsa::ui
