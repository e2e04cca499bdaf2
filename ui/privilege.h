// Reading whole disks needs administrator rights. The program never takes
// them by itself: it offers to start again through pkexec, which asks the
// user, and only that new program runs with them.
#pragma once

#include <QStringList>

class QWidget;

namespace vorsa::ui {

// The polkit action the installed policy grants for the program.
inline constexpr char kReadDisksAction[] = "org.vorsa.Vorsa.read-disks";

bool RunningAsRoot();
// The command that starts this program again with administrator rights:
// pkexec, the program's own path and its arguments.
QStringList RestartCommand(const QString& program, const QStringList& arguments);
// Starts the program through pkexec and closes this one; tells the user
// when pkexec cannot be started.
void RestartAsRoot(QWidget* parent);

}  // namespace vorsa::ui
