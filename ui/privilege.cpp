#include "ui/privilege.h"

#include <unistd.h>

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>

#include "ui/message_dlg.h"
#include "ui/texts.h"

namespace vorsa::ui {

bool RunningAsRoot() { return geteuid() == 0; }

QStringList RestartCommand(const QString& program, const QStringList& arguments) {
  // pkexec runs the program by its absolute path, the one the policy names.
  return QStringList{QStringLiteral("pkexec"), program} + arguments;
}

void RestartAsRoot(QWidget* parent) {
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  const QStringList command = RestartCommand(QApplication::applicationFilePath(), arguments);
  if (QStandardPaths::findExecutable(command.front()).isEmpty() ||
      !QProcess::startDetached(command.front(), command.mid(1))) {
    ShowMessage(parent, Q(GetText("PkexecMissing")));
    return;
  }
  // The new program takes over once the user has answered pkexec; this one
  // steps aside so that the two never scan at once.
  QApplication::quit();
}

}  // namespace vorsa::ui
