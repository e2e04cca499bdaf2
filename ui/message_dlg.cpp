/*
 * Builds the skinned message box, which sizes itself to its text, shows either one OK button or a
 * pair of answer buttons, and records which button was pressed. ShowMessage and AskQuestion run
 * the box modally. DialogChannel lets code on other threads show a message by queuing it to the
 * interface thread.
 */
#include "ui/message_dlg.h"

#include <QHBoxLayout>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>

#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// "\n" written as a backslash and an n in a language text breaks the line.
QString WithLineBreaks(QString text) { return text.replace(QStringLiteral("\\n"), QStringLiteral("\n")); }

}  // namespace

// Width is the text width plus 30 pixels, kept between 300 and 600: 200 gives 300, 400 gives 430,
// and 800 gives 600.
int CMessageDlg::DialogWidth(int textWidth) {
  if (textWidth <= 270) return 300;
  if (textWidth <= 570) return textWidth + 30;
  return 600;
}

// Estimates lines as wraps at 570 pixels plus 2 plus the explicit breaks: a longest line of 1200
// pixels with one newline gives 2 + 2 + 1 = 5, and the label is made 4 lines tall.
int CMessageDlg::LineCount(int textWidth, const QString& text) {
  return textWidth / 570 + 2 + static_cast<int>(text.count(QLatin1Char('\n')));
}

CMessageDlg::CMessageDlg(QWidget* parent, const QString& rawText, const QString& button1, const QString& button2)
    : CSkinDialogEx(parent) {
  setWindowTitle(Q(GetText("Message")));
  setModal(true);
  const QString text = WithLineBreaks(rawText);
  label_ = new QLabel(text, this);
  label_->setFont(UiFont("Desc"));
  label_->setWordWrap(true);
  label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette palette = label_->palette();
  palette.setColor(QPalette::WindowText, skin::kMessageText);
  label_->setPalette(palette);

  // The box is as wide as the text needs on one line, within 300 to 600
  // pixels, and tall enough for the lines that width wraps it into.
  const QFontMetrics metrics(label_->font());
  int textWidth = 0;
  // Breaks are replaced first, so the width is that of the longest single line.
  for (const QString& line : text.split(QLatin1Char('\n'))) textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
  const int width = DialogWidth(textWidth);
  // Leaves the 15-pixel margins on each side of the layout.
  label_->setMinimumWidth(width - 30);
  label_->setMinimumHeight(metrics.height() * (LineCount(textWidth, text) - 1));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  // The primary button takes the Recovery images and white text; each button carries its own
  // answer into Answer.
  auto add = [&](const QString& caption, bool answer, bool primary) {
    auto* button = new CSkinButton(OtherButtonImages(primary ? "Recovery" : "Back"), caption, this);
    button->setFont(UiFont("GuideBtn"));
    if (primary) button->SetTextColors(Qt::white, skin::kDisabledText);
    button->setMinimumWidth(82);
    connect(button, &QPushButton::clicked, this, [this, answer] { Answer(answer); });
    buttons->addWidget(button);
    return button;
  };
  // With no first caption there is a single OK button, whose answer is false.
  if (button1.isEmpty()) {
    add(Q(GetText("OK")), false, true)->setDefault(true);
  } else {
    add(button1, true, true)->setDefault(true);
    buttons->addSpacing(30);
    add(button2, false, false);
  }
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(15, 20, 15, 15);
  layout->addWidget(label_, 1);
  layout->addSpacing(15);
  layout->addLayout(buttons);
}

void CMessageDlg::Answer(bool first) {
  answer_ = first;
  // Stores the answer before closing so answer() reads it after exec returns.
  done(first ? Accepted : Rejected);
}

QString CMessageDlg::text() const { return label_->text(); }

void ShowMessage(QWidget* parent, const QString& text) {
  CMessageDlg box(parent, text, {}, {});
  box.exec();
}

bool AskQuestion(QWidget* parent, const QString& question, const QString& yes, const QString& no) {
  // Empty captions fall back to the language's Yes and No; the result is true only when the first
  // button was pressed.
  CMessageDlg box(parent, question, yes.isEmpty() ? Q(GetText("Yes")) : yes, no.isEmpty() ? Q(GetText("No")) : no);
  box.exec();
  return box.answer();
}

namespace {
// Also false when no application exists.
bool OnInterfaceThread() { return qApp && QThread::currentThread() == qApp->thread(); }
}  // namespace

void DialogChannel::ShowMessage(const std::string& text) {
  const QString message = Q(text);
  if (OnInterfaceThread()) {
    vorsa::ui::ShowMessage(parent_, message);
    return;
  }
  // The queued call runs later on the interface thread and this returns at once; QPointer gives a
  // null parent if the widget is destroyed before then.
  QPointer<QWidget> parent(parent_);
  QMetaObject::invokeMethod(qApp, [parent, message] { vorsa::ui::ShowMessage(parent, message); }, Qt::QueuedConnection);
}

}  // namespace vorsa::ui
