// What the window tests share: the shipped texts and skins loaded once, a
// wait for a condition that keeps the event loop running, the answer to a
// modal window that has not opened yet, and a watchdog on the interface
// thread.
#pragma once

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace vorsa::ui::test {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

// When a modal window of type T opens (now or later), `act` is called with it.
template <class T>
void WhenModal(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    if (auto* window = qobject_cast<T*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      act(window);
    }
  });
  timer->start();
}

// The longest the interface thread may stall while a test watches it. Code
// under AddressSanitizer runs two to three times slower throughout.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds kStallLimit{600};
#else
inline constexpr std::chrono::milliseconds kStallLimit{200};
#endif

// Measures stalls of the interface thread while armed: a timer on that
// thread beats every 10 ms, a thread of its own watches the beats. Time the
// interface thread spent waiting for a processor (a busy machine) is not
// counted: a stall is the thread working or waiting on something itself.
class GuiWatchdog {
 public:
  GuiWatchdog();
  ~GuiWatchdog();
  void Arm();
  // The longest gap between two beats while armed.
  std::chrono::milliseconds Disarm();

 private:
  static int64_t Now();
  // Milliseconds the interface thread has waited to run, from the kernel's
  // scheduler statistics (0 where they are not kept).
  int64_t GuiRunDelay() const;
  QTimer beat_;
  pid_t guiThread_ = 0;
  std::atomic<int64_t> lastBeat_{0};
  std::atomic<int64_t> delayAtBeat_{0};
  std::atomic<int64_t> longest_{0};
  std::atomic<bool> armed_{false};
  std::atomic<bool> quit_{false};
  std::thread watcher_;
};

// Every text a person can read in `root` and its children: captions,
// labels, tooltips, titles, placeholders and list items.
QStringList VisibleTexts(const QWidget* root);

}  // namespace vorsa::ui::test
