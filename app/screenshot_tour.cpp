#include "app/screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>

#include "ui/main_window.h"
#include "ui/scan_settings_dialog.h"

namespace vorsa::app {
namespace {

class Tour : public QObject {
 public:
  Tour(ui::CUVorsaDlg& window, QString folder, QString image)
      : window_(window), folder_(std::move(folder)), image_(std::move(image)) {
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    suffix_ = QStringLiteral("-%1").arg(scale.isEmpty() ? 100 : static_cast<int>(scale.toDouble() * 100));
    QDir().mkpath(folder_);
  }

  void Begin() {
    After(800, [this] {
      window_.pictureMenu()->tile(RecoveryMode::DeepScan)->click();
      After(300, [this] {
        Shoot("mode-menu");
        window_.OpenWithSource(image_);
        WaitFor([this] { return !window_.picker()->refreshing(); }, [this] { Picker(); });
      });
    });
  }

 private:
  void Picker() {
    After(400, [this] {
      Shoot("picker");
      window_.picker()->settingsCheck()->setChecked(true);
      // The settings window is modal: it is shot from a timer while it is open.
      After(0, [this] {
        WaitFor([] { return qobject_cast<ui::CDeepScanSetDlg*>(QApplication::activeModalWidget()) != nullptr; },
                [this] { Settings(); });
      });
      window_.picker()->StartScan(false);
    });
  }

  void Settings() {
    auto* dialog = qobject_cast<ui::CDeepScanSetDlg*>(QApplication::activeModalWidget());
    After(400, [this, dialog] {
      Shoot("settings");
      dialog->ShowFileTypes(true);
      dialog->typeSearch()->setText(QStringLiteral("jp"));
      After(300, [this, dialog] {
        Shoot("settings-types");
        dialog->typeSearch()->clear();
        dialog->okButton()->click();
        WaitFor([this] { return window_.scanJob() && window_.scanJob()->progress().percent >= 20; },
                [this] { Scan(); });
      });
    });
  }

  // The scan under way, then stopped from its bar: a whole device would
  // take the tour too long.
  void Scan() {
    Shoot("scan");
    ui::ScanJob* job = window_.scanJob();
    window_.resultsPage()->progressBar()->stopButton()->click();
    WaitFor([job] { return !job->running(); }, [this] {
      After(300, [this] {
        Shoot("scan-stopped");
        QApplication::quit();
      });
    });
  }

  void Shoot(const QString& name) {
    const QString path = QDir(folder_).filePath(name + suffix_ + QStringLiteral(".png"));
    // What the X server shows, window manager or not.
    const QPixmap shot = QApplication::primaryScreen()->grabWindow(0);
    const QRect frame = window_.frameGeometry().united(QApplication::activeModalWidget()
                                                           ? QApplication::activeModalWidget()->frameGeometry()
                                                           : QRect());
    const qreal ratio = shot.devicePixelRatio();
    const QRect cut(frame.topLeft() * ratio, frame.size() * ratio);
    if (!shot.copy(cut).save(path)) std::fprintf(stderr, "vorsa: cannot write %s\n", qPrintable(path));
    std::printf("vorsa: screenshot %s\n", qPrintable(path));
    std::fflush(stdout);
  }

  void After(int ms, std::function<void()> step) { QTimer::singleShot(ms, this, std::move(step)); }

  void WaitFor(std::function<bool()> ready, std::function<void()> then) {
    if (ready()) {
      then();
      return;
    }
    After(20, [this, ready = std::move(ready), then = std::move(then)]() mutable { WaitFor(std::move(ready), std::move(then)); });
  }

  ui::CUVorsaDlg& window_;
  QString folder_;
  QString image_;
  QString suffix_;
};

}  // namespace

void StartScreenshotTour(ui::CUVorsaDlg& window, const QString& folder, const QString& image) {
  auto* tour = new Tour(window, folder, image);
  tour->setParent(&window);
  tour->Begin();
}

}  // namespace vorsa::app
