/*
 * Helpers the window tests share. WaitUntil keeps the Qt event loop running in 10 ms steps until a
 * condition holds or a time limit passes. GuiWatchdog uses a 10 ms timer on the interface thread
 * as a heartbeat, while its own thread records the longest gap between beats. It subtracts the
 * time the interface thread waited for a CPU, read from /proc schedstat, so a busy machine is not
 * counted as a stall. A test calls Arm before the work and Disarm after it, and gets back the
 * longest gap. VisibleTexts collects the non-empty texts that a widget tree shows.
 */
#include "tests/app/window_test_support.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace vorsa::ui::test {

// Checks the condition before it waits, so a condition that already holds returns true at once. It
// returns false only after more than `limit` has passed.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QTest::qWait(10);
  }
  return true;
}

int64_t GuiWatchdog::Now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// schedstat holds the nanoseconds spent running and the nanoseconds spent runnable but waiting.
// The second value is returned in milliseconds, or 0 if the file can't be read, and then nothing
// is discounted.
int64_t GuiWatchdog::GuiRunDelay() const {
  std::ifstream stats("/proc/self/task/" + std::to_string(guiThread_) + "/schedstat");
  uint64_t running = 0;
  uint64_t waiting = 0;
  if (!(stats >> running >> waiting)) return 0;
  return static_cast<int64_t>(waiting / 1000000);
}

// The thread id is taken here, so the watchdog must be built on the interface thread.
GuiWatchdog::GuiWatchdog() : guiThread_(static_cast<pid_t>(syscall(SYS_gettid))) {
  beat_.setInterval(10);
  QObject::connect(&beat_, &QTimer::timeout, [this] {
    delayAtBeat_ = GuiRunDelay();
    lastBeat_ = Now();
  });
  beat_.start();
  watcher_ = std::thread([this] {
    while (!quit_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (!armed_) continue;
      // If the last beat was 50 ms ago and the CPU wait grew by 30 ms since then, the gap counted
      // is 20 ms.
      const int64_t gap = Now() - lastBeat_ - (GuiRunDelay() - delayAtBeat_);
      int64_t longest = longest_;
      // Raises longest_ only when this gap is bigger. A failed exchange reloads `longest` and
      // compares again.
      while (gap > longest && !longest_.compare_exchange_weak(longest, gap)) {
      }
    }
  });
}

GuiWatchdog::~GuiWatchdog() {
  quit_ = true;
  watcher_.join();
}

// The baselines are reset before armed_ is set, so time from before Arm is never counted.
void GuiWatchdog::Arm() {
  delayAtBeat_ = GuiRunDelay();
  lastBeat_ = Now();
  longest_ = 0;
  armed_ = true;
}

std::chrono::milliseconds GuiWatchdog::Disarm() {
  armed_ = false;
  return std::chrono::milliseconds(longest_.load());
}

QStringList VisibleTexts(const QWidget* root) {
  QStringList texts{root->windowTitle(), root->toolTip()};
  for (const QWidget* widget : root->findChildren<QWidget*>()) {
    texts << widget->toolTip();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) texts << button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) texts << label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) texts << edit->text() << edit->placeholderText();
    if (const auto* tree = qobject_cast<const QTreeWidget*>(widget))
      for (QTreeWidgetItemIterator it(const_cast<QTreeWidget*>(tree)); *it; ++it)
        for (int column = 0; column < tree->columnCount(); ++column) texts << (*it)->text(column);
  }
  texts.removeAll(QString());
  return texts;
}

}  // namespace vorsa::ui::test
