/*
 * Turns the packaged skin images into cached, key-coloured QImages, draws them as nine-slice
 * surfaces, and sets the application-wide font, palette and style sheet. SkinImage decodes each
 * name once into a process-wide hash. DrawNineSlice takes such an image, NineSliceOf cuts it into
 * nine source pieces, and RenderNineSlice assembles them at the paint device's pixel ratio and
 * keeps the result for repeated paints. UiFontFace picks one face for the whole run, and
 * UiFontSize, UiFont and ApplySkin all size text from it.
 */
#include "ui/skin.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <vector>

#include "appkit/skin_images.h"

namespace vorsa::ui {
namespace {

// The one cache behind SkinImage, keyed by upper-cased name. It lives until ForgetSkinImages
// empties it, which destroys the images that earlier SkinImage references point to.
QHash<QString, QImage>& Cache() {
  static QHash<QString, QImage> cache;
  return cache;
}

// Yields a null image when the package has no such name, the data is too short, or Qt cannot
// decode it.
QImage Decode(std::string_view name) {
  const std::vector<uint8_t>* bytes = GetSkinImage(name);
  // A BMP holds at least its 14-byte file header and more.
  if (!bytes || bytes->size() <= 14) return {};
  QImage image = QImage::fromData(bytes->data(), static_cast<int>(bytes->size()));
  if (image.isNull()) return image;
  // Non-premultiplied ARGB32 makes each pixel one QRgb word, and writing 0 makes it fully
  // transparent.
  image = image.convertToFormat(QImage::Format_ARGB32);
  const QRgb key = skin::kButtonKey.rgb();
  // Alpha is ignored in the comparison. With the key (255, 0, 255), a pixel 0xFFFF00FF masks to
  // 0xFF00FF and becomes 0, while 0xFFFE00FF stays.
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x)
      if ((line[x] & 0xFFFFFF) == (key & 0xFFFFFF)) line[x] = 0;
  }
  return image;
}

}  // namespace

const QImage& SkinImage(std::string_view name) {
  // Upper-casing makes "dev/partico.png" and "Dev/PartIco.png" one entry; Decode still gets the
  // name as given.
  const QString id = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toUpper();
  auto it = Cache().find(id);
  // A failed decode is stored too, as a null image, so it is not retried until ForgetSkinImages.
  if (it == Cache().end()) it = Cache().insert(id, Decode(name));
  return *it;
}

void ForgetSkinImages() { Cache().clear(); }

NineSlice NineSliceOf(QSize image, const QRect& target) {
  const int w = image.width(), h = image.height();
  // Corners never overlap in a target smaller than the image.
  const int cw = std::min((w - 1) / 2, target.width() / 2);
  const int ch = std::min((h - 1) / 2, target.height() / 2);
  // Four cut lines per axis bound three columns and three rows. Example: a 21 x 21 image into a
  // 100 x 40 target gives cw = ch = 10, sx = {0, 10, 11, 21} (a 1-pixel centre column) and tx =
  // {left, left + 10, left + 90, left + 100}. With a 12-wide target, cw = 6 and the centre target
  // column is empty.
  const int sx[4] = {0, cw, w - cw, w};
  const int sy[4] = {0, ch, h - ch, h};
  const int tx[4] = {target.left(), target.left() + cw, target.left() + target.width() - cw,
                     target.left() + target.width()};
  const int ty[4] = {target.top(), target.top() + ch, target.top() + target.height() - ch,
                     target.top() + target.height()};
  NineSlice slice;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) {
      // Built from inclusive corner points, hence the - 1: a piece whose two cut lines coincide
      // gets width 0 and is empty.
      slice.source[row * 3 + col] = QRect(QPoint(sx[col], sy[row]), QPoint(sx[col + 1] - 1, sy[row + 1] - 1));
      slice.target[row * 3 + col] = QRect(QPoint(tx[col], ty[row]), QPoint(tx[col + 1] - 1, ty[row + 1] - 1));
    }
  return slice;
}

namespace {

// The nine pieces put together at the device's pixel size: drawn piece by
// piece at a fractional scale (150 %), neighbouring pieces would leave seams.
// Rendered pictures are kept, as a window repaints far more often than it
// changes size.
QImage RenderNineSlice(const QImage& image, QSize size, qreal ratio) {
  struct Key {
    qint64 image;
    int w, h;
    qreal ratio;
    bool operator==(const Key&) const = default;
  };
  static std::vector<std::pair<Key, QImage>> kept;
  // cacheKey differs for a different or modified image, so a changed picture gets its own entry.
  // Lookup is a linear scan of the kept list.
  const Key key{image.cacheKey(), size.width(), size.height(), ratio};
  for (const auto& [k, rendered] : kept)
    if (k == key) return rendered;
  // Example: a 100 x 30 target at ratio 1.5 is rendered as 150 x 45 pixels.
  const QSize pixels(qRound(size.width() * ratio), qRound(size.height() * ratio));
  QImage rendered(pixels, QImage::Format_ARGB32_Premultiplied);
  // The transparent fill leaves empty pieces and the image's keyed-out pixels see-through.
  rendered.fill(Qt::transparent);
  {
    QPainter painter(&rendered);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Corners keep their logical size: at 200 % they are twice as many pixels.
    const QSize corners(qRound(((image.width() - 1) / 2) * ratio), qRound(((image.height() - 1) / 2) * ratio));
    // Only the source rectangles of this slice are used; the targets are recomputed below from the
    // scaled corners.
    const NineSlice slice = NineSliceOf(image.size(), QRect(QPoint(0, 0), pixels));
    // Example: a 21 x 21 image at 1.5 has corners of round(10 × 1.5) = 15 pixels, capped at half
    // the rendered size. In a 150 x 45 picture this gives tx = {0, 15, 135, 150} and ty = {0, 15,
    // 30, 45}.
    const int cx = std::min(corners.width(), pixels.width() / 2), cy = std::min(corners.height(), pixels.height() / 2);
    const int tx[4] = {0, cx, pixels.width() - cx, pixels.width()};
    const int ty[4] = {0, cy, pixels.height() - cy, pixels.height()};
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) {
        const QRect to(QPoint(tx[col], ty[row]), QPoint(tx[col + 1] - 1, ty[row + 1] - 1));
        const QRect& from = slice.source[row * 3 + col];
        // drawImage scales each source piece to its target, so corners grow by the ratio while
        // edges and centre stretch.
        if (!from.isEmpty() && !to.isEmpty()) painter.drawImage(to, image, from);
      }
  }
  // The painter's scope has closed, so painting is finished. The ratio makes the picture cover the
  // requested size in logical pixels when drawn.
  rendered.setDevicePixelRatio(ratio);
  // At most 64 MiB kept: the oldest pictures (a window's earlier sizes) go first.
  static qsizetype keptBytes = 0;
  keptBytes += rendered.sizeInBytes();
  kept.emplace_back(key, rendered);
  // The newest entry is never evicted, even when it alone passes the limit.
  while (keptBytes > (qsizetype{64} << 20) && kept.size() > 1) {
    keptBytes -= kept.front().second.sizeInBytes();
    kept.erase(kept.begin());
  }
  return rendered;
}

}  // namespace

void DrawNineSlice(QPainter& painter, const QRect& target, const QImage& image) {
  if (image.isNull() || target.isEmpty()) return;
  // A painter without a device renders at ratio 1.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Drawn at the top-left only, because the rendered picture already has the target's logical
  // size.
  painter.drawImage(target.topLeft(), RenderNineSlice(image, target.size(), ratio));
}

QString UiFontFace() {
  // Chosen once, at the first call, as the first listed family the system offers; later font
  // changes do not alter it.
  static const QString face = [] {
    const QStringList families = QFontDatabase::families();
    for (const QString& preferred : {QStringLiteral("微软雅黑"), QStringLiteral("Microsoft YaHei"),
                                     QStringLiteral("宋体"), QStringLiteral("SimSun")})
      if (families.contains(preferred)) return preferred;
    return QApplication::font().family();
  }();
  return face;
}

int UiFontSize(std::string_view key) {
  struct Size {
    std::string_view key;
    int preferred, other;
  };
  static constexpr Size kSizes[] = {{"Desc", 19, 15},   {"BigBtn", 22, 18}, {"GuideBtn", 19, 15},
                                    {"MinBtn", 18, 14}, {"Splash", 32, 28}, {"Banner", 36, 32},
                                    {"MenuBig", 32, 28}, {"MenuNom", 22, 18}};
  // The first column applies only to the first two listed faces. For example, "Banner" is 36
  // pixels with them and 32 otherwise.
  const bool preferred = UiFontFace() == QStringLiteral("微软雅黑") || UiFontFace() == QStringLiteral("Microsoft YaHei");
  for (const Size& size : kSizes)
    if (size.key == key) return preferred ? size.preferred : size.other;
  return 19;
}

QFont UiFont(std::string_view key, bool bold) {
  QFont font(UiFontFace());
  // Pixel size, so the height follows the table regardless of the screen's point-to-pixel setting.
  font.setPixelSize(UiFontSize(key));
  font.setBold(bold);
  return font;
}

void ApplySkin(QApplication& app) {
  app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  // Starts from Fusion's own palette, so roles not set here keep Fusion's values.
  QPalette palette = app.style()->standardPalette();
  palette.setColor(QPalette::Window, QColor(244, 246, 249));
  palette.setColor(QPalette::WindowText, skin::kListText);
  palette.setColor(QPalette::Base, skin::kListEven);
  palette.setColor(QPalette::AlternateBase, skin::kListOdd);
  palette.setColor(QPalette::Text, skin::kListText);
  palette.setColor(QPalette::ButtonText, skin::kListText);
  palette.setColor(QPalette::Highlight, skin::kListSelNoFocus);
  palette.setColor(QPalette::HighlightedText, skin::kListSelText);
  // Set after the all-group colours above, which would otherwise overwrite these disabled text
  // colours.
  palette.setColor(QPalette::Disabled, QPalette::Text, skin::kDisabledText);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, skin::kDisabledText);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, skin::kDisabledText);
  palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 255));
  palette.setColor(QPalette::ToolTipText, skin::kListText);
  app.setPalette(palette);
  QFont font = app.font();
  font.setFamily(UiFontFace());
  // Application default text uses the "MinBtn" size: 18 pixels with a preferred face, 14
  // otherwise.
  font.setPixelSize(UiFontSize("MinBtn"));
  app.setFont(font);
  // The standard controls in the skin's colours: edits with their border,
  // lists with alternating rows and the two selection colours, flat bars.
  app.setStyleSheet(QStringLiteral(
      "QLineEdit { border: 1px solid rgb(127,157,185); border-radius: 3px; padding: 3px 6px; background: white; }"
      "QLineEdit:focus { border-color: rgb(38,110,201); }"
      "QTreeView, QListView, QTableView { border: 1px solid rgb(202,204,207); background: white;"
      "  alternate-background-color: rgb(250,250,250); selection-background-color: rgb(255,239,204);"
      "  selection-color: black; }"
      "QTreeView::item, QTableView::item { min-height: 24px; }"
      "QTreeView::item:hover { background: rgb(239,239,239); }"
      "QTreeView::item:selected:!active { background: rgb(207,228,249); }"
      "QHeaderView::section { background: rgb(240,242,245); border: none;"
      "  border-bottom: 1px solid rgb(202,204,207); border-right: 1px solid rgb(224,224,224); padding: 4px 6px; }"
      "QProgressBar { border: 1px solid rgb(202,203,207); border-radius: 4px; background: rgb(236,239,243);"
      "  text-align: center; color: rgb(47,52,55); }"
      "QProgressBar::chunk { border-radius: 3px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1,"
      "  stop:0 rgb(84,152,236), stop:1 rgb(38,110,201)); }"
      "QToolTip { border: 1px solid rgb(202,204,207); padding: 4px; }"
      "QGroupBox { border: 1px solid rgb(214,218,224); border-radius: 6px; margin-top: 1.2em; padding-top: 0.4em; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; }"));
}

}  // namespace vorsa::ui
