// The two mode menus of the main window: the picture menu, whose mode tiles
// form one radio group beside a help card, and the classic menu, whose
// buttons start at once and explain themselves while the pointer is over
// them.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <map>

#include "ui/recovery_modes.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

// The banner across the top of both menus: the product's name and line.
class CBanner : public QWidget {
  Q_OBJECT
 public:
  explicit CBanner(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One mode of the picture menu: its picture, normal or selected, and its
// caption below the picture.
class CModeTile : public QAbstractButton {
  Q_OBJECT
 public:
  CModeTile(RecoveryMode mode, QWidget* parent = nullptr);
  RecoveryMode mode() const { return mode_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void doubleClicked(RecoveryMode mode);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  RecoveryMode mode_;
};

// The About button both menus show at their bottom left.
QAbstractButton* AboutButton(QWidget* parent);

class CBitMenuDlg : public CSkinChildDialog {
  Q_OBJECT
 public:
  explicit CBitMenuDlg(QWidget* parent = nullptr);
  CModeTile* tile(RecoveryMode mode) const { return tiles_.at(mode); }
  QAbstractButton* startButton() const { return start_; }
  RecoveryMode selected() const { return selected_; }
  // The card the help area shows now.
  QString cardTitle() const { return cardTitle_->text(); }

 signals:
  void modeChosen(RecoveryMode mode);
  void aboutRequested();

 private:
  void Select(RecoveryMode mode);
  void Start();

  std::map<RecoveryMode, CModeTile*> tiles_;
  RecoveryMode selected_ = RecoveryMode::None;
  QLabel* cardTitle_ = nullptr;
  QLabel* cardLead_ = nullptr;
  QLabel* cardLines_ = nullptr;
  QAbstractButton* start_ = nullptr;
};

class CMainMenuDlg : public CSkinChildDialog {
  Q_OBJECT
 public:
  explicit CMainMenuDlg(QWidget* parent = nullptr);
  QAbstractButton* button(ClassicButton which) const { return buttons_.at(which); }
  QStringList helpLines() const;

 signals:
  void modeChosen(RecoveryMode mode);
  void aboutRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void ShowHelp(ClassicButton which);

  std::map<ClassicButton, QAbstractButton*> buttons_;
  QLabel* lines_[5] = {};
};

}  // namespace vorsa::ui
