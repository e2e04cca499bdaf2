/*
 * Paints the skin pictures the package ships and returns them as encoded PNG or BMP bytes.
 * DrawSkinImage is the only entry point: it paints onto a transparent ARGB image through Draw,
 * which picks what to paint by looking for substrings in the picture's path name. Draw's branches
 * lead to backgrounds, buttons, mode tiles, device icons and title-bar buttons. These are built
 * from shared helpers such as Card, PrimaryButton and icon functions that draw in an s-by-s square
 * at the origin. Pictures whose name does not end in ".png" are flattened: clear pixels get the
 * key colour and soft edges are blended onto white.
 */
#include "tools/skin_art.h"

#include <QBuffer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

namespace vorsa::tools {
namespace {

// Colour given to every BMP pixel left mostly clear. It is used only when DrawSkinImage flattens a
// non-PNG picture.
const QColor kKey(255, 0, 255);
const QColor kAccent(38, 110, 201);
const QColor kAccentLight(84, 152, 236);
const QColor kAccentDark(24, 86, 168);
const QColor kInk(47, 52, 55);
const QColor kLine(214, 220, 228);

// A match anywhere in the name, so "Dlg/" also matches "Dlg/MainDlg". This is why Draw tests the
// longer fragments first.
bool Has(const std::string& name, const char* part) { return name.find(part) != std::string::npos; }
// Returns false when the tail is longer than the name, so the compare never starts before the
// name's first character.
bool EndsWith(const std::string& name, const char* tail) {
  const std::string t(tail);
  return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
}

// The state of a three-state button picture by its name's ending.
enum class State { Normal, Over, Down };
// Any name that ends in none of these, including every ".png" name, counts as Normal. The "Over"
// endings are tested first, and none of them also ends in "D.bmp" or "Down.bmp".
State StateOf(const std::string& name) {
  if (EndsWith(name, "U.bmp") || EndsWith(name, "Up.bmp") || EndsWith(name, "Move.bmp")) return State::Over;
  if (EndsWith(name, "D.bmp") || EndsWith(name, "Down.bmp")) return State::Down;
  return State::Normal;
}

QPainterPath Rounded(const QRectF& rect, double radius) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  return path;
}

// The rectangle is inset by half the pen width so the stroke stays inside rect. For example, width
// 2 on a 100x40 rect strokes the path from (1,1) to (99,39). An invalid border colour such as
// QColor() means no outline is drawn.
void Card(QPainter& p, const QRectF& rect, double radius, const QColor& fill, const QColor& border, double width = 1) {
  p.setPen(border.isValid() ? QPen(border, width) : QPen(Qt::NoPen));
  p.setBrush(fill);
  p.drawPath(Rounded(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius));
}

// Vertical gradient whose two ends depend on the state: lightest for Over, darkest for Down, and
// the accent pair for Normal.
void PrimaryButton(QPainter& p, const QRectF& r, State state, double radius) {
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  const QColor top = state == State::Over ? QColor(104, 168, 245) : state == State::Down ? kAccentDark : kAccentLight;
  const QColor bottom = state == State::Over ? QColor(52, 126, 216) : state == State::Down ? QColor(20, 74, 150) : kAccent;
  g.setColorAt(0, top);
  g.setColorAt(1, bottom);
  Card(p, r, radius, QBrush(g).color(), QColor(), 0);
  // The gradient is then filled over the same rounded rectangle. Card had width 0, so there is no
  // inset, and this fill covers what Card painted.
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawPath(Rounded(r, radius));
}

// White fill when Normal. Over and Down tint the fill and share one blue border, while Normal
// keeps a grey border.
void SecondaryButton(QPainter& p, const QRectF& r, State state, double radius) {
  const QColor fill = state == State::Over ? QColor(236, 244, 253) : state == State::Down ? QColor(220, 230, 242) : Qt::white;
  const QColor border = state == State::Normal ? QColor(196, 204, 214) : QColor(132, 172, 224);
  Card(p, r, radius, fill, border);
}

// Icons, drawn in a square of side s at the origin.
void DiskIcon(QPainter& p, double s, const QColor& colour) {
  // Gradient runs from a lighter shade at the top to the given colour. The body is then overlaid
  // with a white slot and a green light.
  QLinearGradient body(0, s * 0.28, 0, s * 0.78);
  body.setColorAt(0, colour.lighter(125));
  body.setColorAt(1, colour);
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(s * 0.1, s * 0.3, s * 0.8, s * 0.44), s * 0.08, s * 0.08);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawRoundedRect(QRectF(s * 0.18, s * 0.56, s * 0.4, s * 0.07), s * 0.03, s * 0.03);
  p.setBrush(QColor(120, 230, 150));
  p.drawEllipse(QPointF(s * 0.76, s * 0.595), s * 0.045, s * 0.045);
}

void VolumeIcon(QPainter& p, double s, const QColor& colour) {
  DiskIcon(p, s, colour);
  // Its partitions, as the bar on its face.
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawRoundedRect(QRectF(s * 0.18, s * 0.38, s * 0.64, s * 0.1), s * 0.03, s * 0.03);
  // The orange part spans 0.26 of the bar's 0.64 width, about 40%, drawn over its left end.
  p.setBrush(QColor(255, 196, 70));
  p.drawRoundedRect(QRectF(s * 0.18, s * 0.38, s * 0.26, s * 0.1), s * 0.03, s * 0.03);
}

// A darker back piece with a raised tab at the top left, then a lighter rounded front that hides
// its lower part.
void FolderIcon(QPainter& p, double s, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour.darker(115));
  QPainterPath back;
  back.moveTo(s * 0.1, s * 0.28);
  back.lineTo(s * 0.4, s * 0.28);
  back.lineTo(s * 0.47, s * 0.36);
  back.lineTo(s * 0.9, s * 0.36);
  back.lineTo(s * 0.9, s * 0.8);
  back.lineTo(s * 0.1, s * 0.8);
  back.closeSubpath();
  p.drawPath(back);
  QLinearGradient front(0, s * 0.42, 0, s * 0.8);
  front.setColorAt(0, colour.lighter(120));
  front.setColorAt(1, colour);
  p.setBrush(front);
  p.drawRoundedRect(QRectF(s * 0.1, s * 0.42, s * 0.8, s * 0.38), s * 0.05, s * 0.05);
}

// The page's top-right corner is cut from x 0.62 to y 0.28. The three text lines sit at heights
// 0.42, 0.54 and 0.66 of s.
void DocumentIcon(QPainter& p, double s, const QColor& colour) {
  QPainterPath page;
  page.moveTo(s * 0.24, s * 0.12);
  page.lineTo(s * 0.62, s * 0.12);
  page.lineTo(s * 0.78, s * 0.28);
  page.lineTo(s * 0.78, s * 0.88);
  page.lineTo(s * 0.24, s * 0.88);
  page.closeSubpath();
  p.setPen(QPen(colour, s * 0.035));
  p.setBrush(Qt::white);
  p.drawPath(page);
  p.setPen(QPen(colour.lighter(140), s * 0.035, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) p.drawLine(QPointF(s * 0.34, s * (0.42 + i * 0.12)), QPointF(s * 0.68, s * (0.42 + i * 0.12)));
}

void ImageFileIcon(QPainter& p, double s, const QColor& colour) {
  DocumentIcon(p, s, colour);
  // A disc on the page: a disk image.
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QPointF(s * 0.51, s * 0.62), s * 0.2, s * 0.2);
  p.setBrush(Qt::white);
  // A white centre hole of a quarter of the disc's radius.
  p.drawEllipse(QPointF(s * 0.51, s * 0.62), s * 0.05, s * 0.05);
}

// Badge at the lower right: a disc with a white ring and two white hands drawn from its centre.
void SavedScanIcon(QPainter& p, double s, const QColor& colour) {
  DocumentIcon(p, s, colour);
  p.setPen(QPen(Qt::white, s * 0.06));
  p.setBrush(colour);
  p.drawEllipse(QPointF(s * 0.68, s * 0.7), s * 0.2, s * 0.2);
  p.setPen(QPen(Qt::white, s * 0.04, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(s * 0.68, s * 0.7), QPointF(s * 0.68, s * 0.59));
  p.drawLine(QPointF(s * 0.68, s * 0.7), QPointF(s * 0.76, s * 0.74));
}

// The pen width scales with s, not with r. The handle starts at 0.72r along the diagonal, close to
// the rim (about 0.707r), and reaches 1.55r.
void Magnifier(QPainter& p, double s, const QColor& colour, QPointF centre, double r) {
  p.setPen(QPen(colour, s * 0.06, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(QColor(255, 255, 255, 210));
  p.drawEllipse(centre, r, r);
  p.drawLine(centre + QPointF(r * 0.72, r * 0.72), centre + QPointF(r * 1.55, r * 1.55));
}

// A tapered bin, its lid and a small handle share one gradient brush. Three white stripes are
// drawn over the bin.
void TrashIcon(QPainter& p, double s, const QColor& colour) {
  p.setPen(Qt::NoPen);
  QLinearGradient g(0, s * 0.3, 0, s * 0.86);
  g.setColorAt(0, colour.lighter(120));
  g.setColorAt(1, colour);
  p.setBrush(g);
  QPainterPath bin;
  bin.moveTo(s * 0.26, s * 0.32);
  bin.lineTo(s * 0.74, s * 0.32);
  bin.lineTo(s * 0.69, s * 0.86);
  bin.lineTo(s * 0.31, s * 0.86);
  bin.closeSubpath();
  p.drawPath(bin);
  p.drawRoundedRect(QRectF(s * 0.2, s * 0.22, s * 0.6, s * 0.07), s * 0.03, s * 0.03);
  p.drawRoundedRect(QRectF(s * 0.42, s * 0.15, s * 0.16, s * 0.08), s * 0.03, s * 0.03);
  p.setPen(QPen(QColor(255, 255, 255, 170), s * 0.035, Qt::SolidLine, Qt::RoundCap));
  for (double x : {0.4, 0.5, 0.6}) p.drawLine(QPointF(s * x, s * 0.42), QPointF(s * x, s * 0.76));
}

// Qt angles are in sixteenths of a degree, counterclockwise. The arc starts at 100 degrees and
// sweeps 260 on a circle of radius r/2. The arrowhead's tip sits at the top of that circle, near
// where the arc starts.
void RestoreArrow(QPainter& p, double s, const QColor& colour, QPointF centre, double r) {
  p.setPen(QPen(Qt::white, s * 0.05));
  p.setBrush(colour);
  p.drawEllipse(centre, r, r);
  p.setPen(QPen(Qt::white, s * 0.035, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QRectF arc(centre.x() - r * 0.5, centre.y() - r * 0.5, r, r);
  p.drawArc(arc, 100 * 16, 260 * 16);
  const QPointF tip(centre.x() - r * 0.08, centre.y() - r * 0.5);
  p.drawLine(tip, tip + QPointF(r * 0.22, -r * 0.18));
  p.drawLine(tip, tip + QPointF(r * 0.22, r * 0.2));
}

// The grey connector with its two holes is drawn first, so the body, which starts at 0.28,
// overlaps its lower edge.
void UsbIcon(QPainter& p, double s, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(190, 198, 210));
  p.drawRoundedRect(QRectF(s * 0.39, s * 0.1, s * 0.22, s * 0.2), s * 0.02, s * 0.02);
  p.setBrush(QColor(120, 128, 140));
  p.drawRect(QRectF(s * 0.44, s * 0.15, s * 0.04, s * 0.05));
  p.drawRect(QRectF(s * 0.52, s * 0.15, s * 0.04, s * 0.05));
  QLinearGradient g(s * 0.3, 0, s * 0.7, 0);
  g.setColorAt(0, colour.lighter(120));
  g.setColorAt(1, colour);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(s * 0.32, s * 0.28, s * 0.36, s * 0.6), s * 0.08, s * 0.08);
  p.setBrush(QColor(255, 255, 255, 200));
  p.drawEllipse(QPointF(s * 0.5, s * 0.72), s * 0.05, s * 0.05);
}

// Four gold contacts at x 0.36, 0.445, 0.53 and 0.615 of s, inside the cut-corner card.
void CardIcon(QPainter& p, double s, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  QPainterPath card;
  card.moveTo(s * 0.3, s * 0.12);
  card.lineTo(s * 0.62, s * 0.12);
  card.lineTo(s * 0.74, s * 0.24);
  card.lineTo(s * 0.74, s * 0.88);
  card.lineTo(s * 0.3, s * 0.88);
  card.closeSubpath();
  p.drawPath(card);
  p.setBrush(QColor(255, 214, 90));
  for (int i = 0; i < 4; ++i) p.drawRect(QRectF(s * (0.36 + i * 0.085), s * 0.18, s * 0.05, s * 0.12));
}

// Left partition dashed, right partition solid, both over a plain disk body.
void PartitionMapIcon(QPainter& p, double s, const QColor& colour) {
  DiskIcon(p, s, colour);
  p.setPen(QPen(QColor(255, 255, 255, 230), s * 0.03, Qt::DashLine));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(s * 0.16, s * 0.36, s * 0.3, s * 0.14), s * 0.03, s * 0.03);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 230));
  p.drawRoundedRect(QRectF(s * 0.52, s * 0.36, s * 0.3, s * 0.14), s * 0.03, s * 0.03);
}

void FormatIcon(QPainter& p, double s, const QColor& colour) {
  VolumeIcon(p, s, colour);
}

// A mode tile's picture: a soft disc with the mode's symbol.
void ModeTile(QPainter& p, const std::string& name, double w, double h, bool selected) {
  // The disc takes 80% of the shorter side and the icon 78% of the disc. For example, a 120x100
  // tile gives s 80 and icon 62.4, translated so its square is centred.
  const double s = std::min(w, h) * 0.8;
  const QPointF origin((w - s) / 2, (h - s) / 2);
  QRadialGradient halo(QPointF(w / 2, h / 2), s / 2);
  halo.setColorAt(0, selected ? QColor(214, 232, 252) : QColor(234, 242, 251));
  halo.setColorAt(1, selected ? QColor(194, 220, 250) : QColor(222, 233, 246));
  p.setPen(Qt::NoPen);
  p.setBrush(halo);
  p.drawEllipse(QPointF(w / 2, h / 2), s / 2, s / 2);
  // The save and restore keep the icon's translation from reaching the caller's painter.
  p.save();
  const double icon = s * 0.78;
  p.translate(w / 2 - icon / 2, h / 2 - icon / 2);
  const QColor blue = selected ? kAccentDark : kAccent;
  // The first substring that matches wins. Any name matching none of these gets the help symbol, a
  // question mark made of an arc and a dot.
  if (Has(name, "AllRecovery")) {
    DiskIcon(p, icon, blue);
    Magnifier(p, icon, QColor(255, 170, 40), QPointF(icon * 0.6, icon * 0.52), icon * 0.17);
  } else if (Has(name, "DelRecovery")) {
    DocumentIcon(p, icon, blue);
    RestoreArrow(p, icon, QColor(46, 170, 100), QPointF(icon * 0.7, icon * 0.74), icon * 0.17);
  } else if (Has(name, "FormatRecovery")) {
    FormatIcon(p, icon, blue);
    RestoreArrow(p, icon, QColor(46, 170, 100), QPointF(icon * 0.74, icon * 0.74), icon * 0.17);
  } else if (Has(name, "UsbRecovery")) {
    // The nested save and restore pairs move the USB stick left, then place the card at 62% size
    // towards the lower right. Neither shift affects the other.
    p.save();
    p.translate(-icon * 0.14, 0);
    UsbIcon(p, icon, blue);
    p.restore();
    p.save();
    p.translate(icon * 0.22, icon * 0.16);
    p.scale(0.62, 0.62);
    CardIcon(p, icon, QColor(46, 170, 100));
    p.restore();
  } else if (Has(name, "RecycleRecovery")) {
    TrashIcon(p, icon, blue);
    RestoreArrow(p, icon, QColor(46, 170, 100), QPointF(icon * 0.72, icon * 0.76), icon * 0.17);
  } else if (Has(name, "DiskRecovery")) {
    PartitionMapIcon(p, icon, blue);
  } else if (Has(name, "Android") || Has(name, "Iphone")) {
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(QRectF(icon * 0.3, icon * 0.1, icon * 0.4, icon * 0.8), icon * 0.08, icon * 0.08);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(icon * 0.34, icon * 0.18, icon * 0.32, icon * 0.58));
  } else {  // help
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawEllipse(QPointF(icon / 2, icon / 2), icon * 0.36, icon * 0.36);
    p.setPen(QPen(Qt::white, icon * 0.08, Qt::SolidLine, Qt::RoundCap));
    p.drawPoint(QPointF(icon / 2, icon * 0.7));
    p.drawArc(QRectF(icon * 0.4, icon * 0.28, icon * 0.2, icon * 0.2), -90 * 16, 270 * 16);
  }
  p.restore();
}

// Any name without one of these fragments gets the folder icon.
void DeviceIcon(QPainter& p, const std::string& name, double s) {
  if (Has(name, "PartIco")) VolumeIcon(p, s, kAccent);
  else if (Has(name, "DiskIco")) DiskIcon(p, s, QColor(92, 104, 122));
  else if (Has(name, "LoadScanSaveIco")) SavedScanIcon(p, s, QColor(46, 150, 96));
  else if (Has(name, "LoadImgIco")) ImageFileIcon(p, s, QColor(124, 88, 200));
  else FolderIcon(p, s, QColor(240, 176, 48));
}

// The corner buttons of a skinned title bar (kept for the package; the
// window manager draws the real ones).
void TitleButton(QPainter& p, const std::string& name, double w, double h) {
  // Normal is fully transparent. Close in Over or Down is red with a white glyph, and other
  // buttons get a faint dark wash. The glyphs are a fixed 10 pixels whatever w and h are.
  const State state = StateOf(name);
  p.fillRect(QRectF(0, 0, w, h), state == State::Normal ? QColor(0, 0, 0, 0) : Has(name, "Close") ? QColor(224, 67, 67) : QColor(0, 0, 0, 40));
  p.setPen(QPen(state != State::Normal && Has(name, "Close") ? Qt::white : kInk, 1.4));
  const QPointF c(w / 2, h / 2);
  if (Has(name, "Close")) {
    p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
    p.drawLine(c + QPointF(-5, 5), c + QPointF(5, -5));
  } else if (Has(name, "Max")) {
    p.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10));
  } else {
    p.drawLine(c + QPointF(-5, 3), c + QPointF(5, 3));
  }
}

// Order matters because tests are substring matches. "Dlg/MainDlg", "Dlg/ChildDlg" and
// "Dlg/DlgCorner" precede "Dlg/", "Dev/ShowDevBtn" precedes "Dev/ShowDev", and "Other/DescBg" and
// "Other/Splash" precede "Other/". An unmatched name gets a flat pale fill.
void Draw(QPainter& p, const std::string& name, double w, double h) {
  const QRectF all(0, 0, w, h);
  if (Has(name, "Banner/")) {
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(28, 88, 176));
    g.setColorAt(1, QColor(58, 140, 230));
    p.fillRect(all, g);
    // Soft rings at the right: the only ornament.
    p.setPen(Qt::NoPen);
    // Ring alpha rises 18, 26, 34 while the radius falls 1.1h, 0.8h, 0.5h. Each centre moves 24
    // pixels right, so smaller rings sit nearer the edge.
    for (int i = 0; i < 3; ++i) {
      p.setBrush(QColor(255, 255, 255, 18 + i * 8));
      p.drawEllipse(QPointF(w - 90 + i * 24, h * 0.5), h * (1.1 - i * 0.3), h * (1.1 - i * 0.3));
    }
  } else if (Has(name, "Dlg/MainDlg")) {
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor(247, 249, 252));
    g.setColorAt(1, QColor(236, 241, 247));
    p.fillRect(all, g);
  } else if (Has(name, "Dlg/ChildDlg") || Has(name, "FileDlgBg")) {
    p.fillRect(all, QColor(250, 251, 253));
  } else if (Has(name, "Dlg/DlgCorner")) {
    p.fillRect(all, QColor(250, 251, 253));
    p.setPen(QPen(kLine, 1));
    p.drawLine(QPointF(w - 0.5, 0), QPointF(0, h - 0.5));
  } else if (Has(name, "Dlg/")) {
    TitleButton(p, name, w, h);
  } else if (Has(name, "OldMianBtn/")) {
    // The corner radius is 16% of the shorter side, for example 6.4 for a 40-pixel-high button.
    const double r = std::min(w, h) * 0.16;
    if (Has(name, "SoftHelp")) {
      QLinearGradient g(0, 0, 0, h);
      const State state = StateOf(name);
      g.setColorAt(0, state == State::Over ? QColor(76, 186, 170) : QColor(52, 164, 148));
      g.setColorAt(1, state == State::Down ? QColor(28, 118, 106) : QColor(36, 140, 126));
      p.setPen(Qt::NoPen);
      p.setBrush(g);
      p.drawPath(Rounded(all.adjusted(1, 1, -1, -1), r));
    } else {
      PrimaryButton(p, all.adjusted(1, 1, -1, -1), StateOf(name), r);
    }
  } else if (Has(name, "NewMainBtn/")) {
    // A tile is drawn selected only when its name ends in "D.bmp".
    ModeTile(p, name, w, h, EndsWith(name, "D.bmp"));
  } else if (Has(name, "Other/DescBg")) {
    Card(p, all, 8, QColor(255, 255, 255), kLine);
  } else if (Has(name, "Other/Splash")) {
    QLinearGradient g(0, 0, w, h);
    g.setColorAt(0, QColor(28, 88, 176));
    g.setColorAt(1, QColor(58, 140, 230));
    p.fillRect(all, g);
    p.save();
    p.translate(w * 0.62, h * 0.26);
    p.setOpacity(0.9);
    DiskIcon(p, w * 0.3, QColor(236, 242, 250));
    Magnifier(p, w * 0.3, QColor(255, 190, 60), QPointF(w * 0.18, w * 0.16), w * 0.05);
    p.restore();
  } else if (Has(name, "Dev/DevNormal")) {
    Card(p, all, 8, Qt::white, QColor(221, 227, 234));
  } else if (Has(name, "Dev/DevOver")) {
    Card(p, all, 8, QColor(243, 248, 254), QColor(170, 200, 238));
  } else if (Has(name, "Dev/DevSel")) {
    // The 2-pixel accent border makes Card inset the path by 1.
    Card(p, all, 8, QColor(230, 240, 252), kAccent, 2);
  } else if (Has(name, "Dev/PartSize")) {
    // A radius of half the height rounds the ends into a pill. This track and "Dev/PartUse" share
    // that shape.
    Card(p, all, h / 2, QColor(228, 233, 240), QColor());
  } else if (Has(name, "Dev/PartUse")) {
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, kAccentLight);
    g.setColorAt(1, kAccent);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawPath(Rounded(all, h / 2));
  } else if (Has(name, "Dev/ShowDevBtn")) {
    // The fold mark: a chevron down (open) or right (folded).
    p.setPen(QPen(QColor(110, 120, 134), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(w / 2, h / 2);
    // Names containing "Left" get the downward V. All others get the right-pointing one.
    if (Has(name, "Left")) {
      p.drawLine(c + QPointF(-4, -2), c + QPointF(0, 2));
      p.drawLine(c + QPointF(0, 2), c + QPointF(4, -2));
    } else {
      p.drawLine(c + QPointF(-2, -4), c + QPointF(2, 0));
      p.drawLine(c + QPointF(2, 0), c + QPointF(-2, 4));
    }
  } else if (Has(name, "Dev/ShowDev")) {
    p.setPen(QPen(kLine, 1));
    p.drawLine(QPointF(0, h - 0.5), QPointF(w, h - 0.5));
  } else if (Has(name, "Dev/") && EndsWith(name, ".png")) {
    DeviceIcon(p, name, std::min(w, h));
  } else if (Has(name, "Other/")) {
    // These three names get the filled accent button, and every other "Other/" name gets the
    // outlined one. The radius is capped at 6, for example h 12 gives 4.
    const bool primary = Has(name, "Other/Scan") || Has(name, "Other/BeginRecovery") || Has(name, "Other/Recovery");
    const double r = std::min(6.0, h / 3);
    if (primary) PrimaryButton(p, all.adjusted(1, 1, -1, -1), StateOf(name), r);
    else SecondaryButton(p, all.adjusted(1, 1, -1, -1), StateOf(name), r);
  } else {
    p.fillRect(all, QColor(250, 251, 253));
  }
}

}  // namespace

std::vector<uint8_t> DrawSkinImage(const std::string& name, uint32_t width, uint32_t height) {
  // Only a ".png" ending keeps transparency. Every other name is encoded as BMP.
  const bool png = EndsWith(name, ".png");
  // Premultiplied ARGB so antialiased edges carry alpha. ReadSkinSizes limits both sides to 4096,
  // well within int.
  QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32_Premultiplied);
  // Drawn on nothing, so that edges blend with nothing rather than the key.
  image.fill(Qt::transparent);
  {
    // The painter lives in its own block so painting ends before the image is read or copied
    // below.
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    Draw(painter, name, width, height);
  }
  if (!png) {
    // BMP has no transparency: what was left clear is the key colour, and
    // the edges antialiased against nothing are blended onto white.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(kKey);
    for (int y = 0; y < image.height(); ++y) {
      const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
      auto* out = reinterpret_cast<QRgb*>(flat.scanLine(y));
      for (int x = 0; x < image.width(); ++x) {
        // Unpremultiplied first so the blend uses true colour values rather than ones already
        // scaled by alpha.
        const QRgb pixel = qUnpremultiply(in[x]);
        const int alpha = qAlpha(pixel);
        // Pixels under alpha 96 stay the key colour, so faint edge pixels drop out instead of
        // forming a pale fringe.
        if (alpha < 96) continue;
        // Blends onto white. For example, red 38 at alpha 128 gives (38·128 + 255·127)/255 = 146.
        const auto blend = [&](int c) { return (c * alpha + 255 * (255 - alpha)) / 255; };
        out[x] = qRgb(blend(qRed(pixel)), blend(qGreen(pixel)), blend(qBlue(pixel)));
      }
    }
    image = flat;
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  // The format is picked by name, so the bytes match the extension the package entry uses.
  image.save(&buffer, png ? "PNG" : "BMP");
  return {bytes.begin(), bytes.end()};
}

}  // namespace vorsa::tools
