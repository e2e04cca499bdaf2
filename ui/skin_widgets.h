// The skinned controls and the two window bases. Windows are ordinary Qt
// windows; the skin paints their surfaces, and the standard controls placed
// on them paint over that surface (Qt's children are transparent unless they
// fill their background, which is the skin's background inheritance).
#pragma once

#include <QDialog>
#include <QPushButton>
#include <QWidget>
#include <string>

class QLabel;

namespace vorsa::ui {

// The three state pictures of a push button: normal, pointer over, pressed.
struct ButtonImages {
  std::string normal, over, down;
};
// "Other/<name>N.bmp", "U.bmp", "D.bmp".
ButtonImages OtherButtonImages(const std::string& name);

// A push button drawn from its state pictures (nine-sliced to its size)
// with its caption centred, and an optional icon left of the caption.
class CSkinButton : public QPushButton {
  Q_OBJECT
 public:
  CSkinButton(ButtonImages images, const QString& text, QWidget* parent = nullptr);
  void SetTextColors(const QColor& normal, const QColor& disabled);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  ButtonImages images_;
  QColor text_;
  QColor disabledText_;
  bool over_ = false;
};

// A dialog whose surface is the nine-sliced "Dlg/ChildDlg.bmp".
class CSkinDialogEx : public QDialog {
  Q_OBJECT
 public:
  explicit CSkinDialogEx(QWidget* parent = nullptr);
  void SetTitle(const QString& title) { setWindowTitle(title); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The skin picture the surface is drawn from.
  std::string background_ = "Dlg/ChildDlg.bmp";
};

// A page placed inside another window; it paints its own picture when it
// has one, and otherwise lets its parent's surface show through.
class CSkinChildDialog : public QWidget {
  Q_OBJECT
 public:
  explicit CSkinChildDialog(QWidget* parent = nullptr, std::string background = {});

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string background_;
};

// A text in a skinned window in the hint colour, word-wrapped.
QLabel* HintLabel(const QString& text, QWidget* parent = nullptr);

}  // namespace vorsa::ui
