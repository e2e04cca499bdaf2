// The program's look: the skin images of the package, their nine-slice
// drawing and key colour, the colours and fonts of the controls, and the
// application-wide style that draws the standard controls in them.
//
// Windows stay ordinary top-level windows that the window manager decorates;
// the skin paints their insides only.
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <string_view>

class QApplication;
class QPainter;

namespace vorsa::ui {

// Colours of the skinned controls.
namespace skin {
inline const QColor kListEven{255, 255, 255};
inline const QColor kListOdd{250, 250, 250};
inline const QColor kListSelFocus{255, 239, 204};
inline const QColor kListSelNoFocus{207, 228, 249};
inline const QColor kListHover{239, 239, 239};
inline const QColor kListText{47, 52, 55};
inline const QColor kListSelText{0, 0, 0};
inline const QColor kListBorder{202, 204, 207};
inline const QColor kListGrid{224, 224, 224};
inline const QColor kListDisabled{236, 233, 216};
inline const QColor kEditBorder{127, 157, 185};
inline const QColor kProgressBorder{202, 203, 207};
inline const QColor kMessageText{48, 48, 48};
inline const QColor kDisabledText{172, 168, 153};
// The program's own: the accent of selected and primary elements, and the
// muted text of hints.
inline const QColor kAccent{38, 110, 201};
inline const QColor kHintText{96, 104, 112};
inline const QColor kDialogKey{0, 255, 0};
inline const QColor kButtonKey{255, 0, 255};
constexpr int kListRowHeight = 30;
}  // namespace skin

// A skin image of the package by name ("Dev/PartIco.png"; case does not
// matter), decoded once; pure magenta, the key colour, becomes transparent.
// A missing or undecodable image gives a null image.
const QImage& SkinImage(std::string_view name);
void ForgetSkinImages();

// Draws `image` into `target`: the corners, (W - 1) / 2 by (H - 1) / 2
// pixels, unscaled; the edges stretched along their length; the centre
// stretched both ways. A null image draws nothing.
void DrawNineSlice(QPainter& painter, const QRect& target, const QImage& image);

// The source rectangles of the nine pieces of a W x H image drawn into a
// w x h target, row by row, and where each goes.
struct NineSlice {
  QRect source[9];
  QRect target[9];
};
NineSlice NineSliceOf(QSize image, const QRect& target);

// The face every skinned text uses: the Part's preferred faces when the
// system has them, else the desktop's own font.
QString UiFontFace();
// The pixel height of a font key ("Desc", "BigBtn", "GuideBtn", "MinBtn",
// "Splash", "Banner", "MenuBig", "MenuNom"); 19 for any other key. The
// first column applies to the preferred face, the second to any other.
int UiFontSize(std::string_view key);
QFont UiFont(std::string_view key, bool bold = false);

// Style, palette and style sheet for the whole application.
void ApplySkin(QApplication& app);

}  // namespace vorsa::ui
