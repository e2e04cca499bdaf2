/*
 * Skinned controls: CSkinButton picks one of three state pictures by its enabled, pressed, checked
 * and hover state, and draws it nine-sliced under its icon and caption. The two window bases paint
 * a named skin picture over their whole rectangle. All images come from SkinImage, so a missing
 * picture is simply not drawn.
 */
#include "ui/skin_widgets.h"

#include <QLabel>
#include <QPainter>
#include <QStyleOptionButton>

#include "ui/skin.h"

namespace vorsa::ui {

ButtonImages OtherButtonImages(const std::string& name) {
  // Example: "Save" gives "Other/SaveN.bmp", "Other/SaveU.bmp" and "Other/SaveD.bmp".
  return {"Other/" + name + "N.bmp", "Other/" + name + "U.bmp", "Other/" + name + "D.bmp"};
}

CSkinButton::CSkinButton(ButtonImages images, const QString& text, QWidget* parent)
    : QPushButton(text, parent), images_(std::move(images)), text_(skin::kListText),
      disabledText_(skin::kDisabledText) {
  setCursor(Qt::PointingHandCursor);
  // The hover attribute makes the widget receive hover events as the pointer enters and leaves.
  setAttribute(Qt::WA_Hover);
}

void CSkinButton::SetTextColors(const QColor& normal, const QColor& disabled) {
  text_ = normal;
  disabledText_ = disabled;
  update();
}

QSize CSkinButton::sizeHint() const {
  const QFontMetrics metrics(font());
  const QImage& image = SkinImage(images_.normal);
  const int iconWidth = icon().isNull() ? 0 : iconSize().width() + iconSize().width() / 8;
  // Example: a 40-pixel caption, a 19-pixel line height, no icon and a 100 x 30 picture give width
  // max(78, 100) = 100 and height max(30, 33) = 33. Without a picture the width is at least 80,
  // and a wide picture counts at most 120.
  const int width = metrics.horizontalAdvance(text()) + iconWidth + 2 * metrics.height();
  const int height = std::max(image.isNull() ? 0 : image.height(), metrics.height() + 14);
  return {std::max(width, image.isNull() ? 80 : std::min(image.width(), 120)), height};
}

void CSkinButton::enterEvent(QEnterEvent* event) {
  // over_ selects the hover picture in paintEvent.
  over_ = true;
  update();
  QPushButton::enterEvent(event);
}

void CSkinButton::leaveEvent(QEvent* event) {
  over_ = false;
  update();
  QPushButton::leaveEvent(event);
}

void CSkinButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  // A disabled button always uses the normal picture, and a checked button draws like a pressed
  // one.
  const std::string& name = !enabled ? images_.normal
                            : isDown() || isChecked() ? images_.down
                            : over_ ? images_.over
                                    : images_.normal;
  if (!enabled) painter.setOpacity(0.5);
  DrawNineSlice(painter, rect(), SkinImage(name));
  // Back to full opacity so the focus ring and caption are not dimmed; a disabled caption uses its
  // own colour instead.
  painter.setOpacity(1.0);
  if (hasFocus() && enabled) {
    painter.setPen(QPen(skin::kAccent, 1.5, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(3, 3, -3, -3), 4, 4);
  }
  // The pressed state shifts the content one pixel right and down.
  const int shift = isDown() ? 1 : 0;
  QRect area = rect().translated(shift, shift);
  if (!icon().isNull()) {
    // The icon left of the caption, the pair centred.
    const QSize s = iconSize();
    const int gap = s.width() / 8;
    const int total = s.width() + gap + QFontMetrics(font()).horizontalAdvance(text());
    // Example: a 16-pixel icon has a 2-pixel gap, so with a 60-pixel caption the pair is 78 wide
    // and starts (width - 78) / 2 from the left.
    const int x = area.left() + (area.width() - total) / 2;
    icon().paint(&painter, QRect(x, area.top() + (area.height() - s.height()) / 2, s.width(), s.height()),
                 Qt::AlignCenter, enabled ? QIcon::Normal : QIcon::Disabled);
    area.setLeft(x + s.width() + gap);
    painter.setPen(enabled ? text_ : disabledText_);
    painter.drawText(area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    return;
  }
  painter.setPen(enabled ? text_ : disabledText_);
  painter.drawText(area, Qt::AlignCenter | Qt::TextSingleLine, text());
}

CSkinDialogEx::CSkinDialogEx(QWidget* parent) : QDialog(parent) {}

void CSkinDialogEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawNineSlice(painter, rect(), SkinImage(background_));
}

CSkinChildDialog::CSkinChildDialog(QWidget* parent, std::string background)
    : QWidget(parent), background_(std::move(background)) {}

void CSkinChildDialog::paintEvent(QPaintEvent*) {
  // Without a picture nothing is painted, leaving the parent's surface visible.
  if (background_.empty()) return;
  QPainter painter(this);
  DrawNineSlice(painter, rect(), SkinImage(background_));
}

QLabel* HintLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, skin::kHintText);
  // Only WindowText changes; the label's other colours stay those of its palette.
  label->setPalette(palette);
  return label;
}

}  // namespace vorsa::ui
