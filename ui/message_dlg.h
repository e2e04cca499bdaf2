// The one message box of the program: every message and question goes
// through it, captioned with the language texts.
#pragma once

#include <QString>

#include "foundation/user_channel.h"
#include "ui/skin_widgets.h"

class QLabel;

namespace vorsa::ui {

class CMessageDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  // `button1` empty: one button captioned "OK" (the language's), which
  // answers false like closing does.
  CMessageDlg(QWidget* parent, const QString& text, const QString& button1, const QString& button2);
  // The width the box takes for a text measured `textWidth` pixels wide on
  // one line, and the number of lines it gives the text.
  static int DialogWidth(int textWidth);
  static int LineCount(int textWidth, const QString& text);
  // Answers as if a button had been pressed (true: button 1).
  void Answer(bool first);
  bool answer() const { return answer_; }
  QString text() const;

 private:
  QLabel* label_ = nullptr;
  bool answer_ = false;
};

// Shows `text` with an OK button and waits for the user.
void ShowMessage(QWidget* parent, const QString& text);
// Asks `question` with the language texts of "Yes" and "No" (or the given
// captions); true for the first.
bool AskQuestion(QWidget* parent, const QString& question, const QString& yes = {}, const QString& no = {});

// The engine's messages that come on the interface thread (opening an
// image) shown as message boxes; one from any other thread is shown later
// and never waited for.
class DialogChannel final : public UserChannel {
 public:
  explicit DialogChannel(QWidget* parent) : parent_(parent) {}
  void ShowMessage(const std::string& text) override;

 private:
  QWidget* parent_;
};

}  // namespace vorsa::ui
