/*
 * Drives the main window through a fixed sequence of screens with no person at the keyboard, saves
 * the screen at each stop and quits at the end. The steps are callbacks chained in order: Begin,
 * Picker, Settings, Scan, Results, Browse, Save. After posts a step on a single-shot timer owned
 * by the Tour, and WaitFor polls a condition every 20 ms before it runs the next step, so the
 * whole tour runs on the interface thread between the window's own events. A modal dialog blocks
 * inside its own event loop, so each wait for one is queued before the call that opens it and then
 * fires inside that loop.
 */
#include "app/screenshot_tour.h"

#include <QApplication>
#include <QDir>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "ui/main_window.h"
#include "ui/save_options_dialog.h"
#include "ui/scan_settings_dialog.h"
#include "ui/search_dialog.h"

namespace vorsa::app {
namespace {

// Each timer uses the Tour as its context object, so deleting the Tour along with its parent
// window also drops any step still pending.
class Tour : public QObject {
 public:
  Tour(ui::CUVorsaDlg& window, QString folder, QString image)
      : window_(window), folder_(std::move(folder)), image_(std::move(image)) {
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    // QT_SCALE_FACTOR "1.5" gives "-150" and an unset variable gives "-100", so shots taken at
    // different scales get different names; a value that does not parse as a number gives "-0".
    suffix_ = QStringLiteral("-%1").arg(scale.isEmpty() ? 100 : static_cast<int>(scale.toDouble() * 100));
    QDir().mkpath(folder_);
  }

  void Begin() {
    After(800, [this] {
      // The click on the deep-scan tile opens what the "mode-menu" shot shows 300 ms later.
      window_.pictureMenu()->tile(RecoveryMode::DeepScan)->click();
      After(300, [this] {
        Shoot("mode-menu");
        window_.OpenWithSource(image_);
        // The picker is shot only once it has finished refreshing with the chosen image.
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
    // The pointer is taken while the dialog is the active modal widget; the later steps use it
    // while the dialog stays open, which lasts until OK is clicked.
    auto* dialog = qobject_cast<ui::CDeepScanSetDlg*>(QApplication::activeModalWidget());
    After(400, [this, dialog] {
      Shoot("settings");
      dialog->ShowFileTypes(true);
      // "jp" narrows the file-type list for the "settings-types" shot, and the filter is cleared
      // again before OK.
      dialog->typeSearch()->setText(QStringLiteral("jp"));
      After(300, [this, dialog] {
        Shoot("settings-types");
        dialog->typeSearch()->clear();
        dialog->okButton()->click();
        // The scan is shot only once a job exists and reports at least 20 percent.
        WaitFor([this] { return window_.scanJob() && window_.scanJob()->progress().percent >= 20; },
                [this] { Scan(); });
      });
    });
  }

  // The scan under way, then stopped from its bar: a whole device would
  // take the tour too long.
  void Scan() {
    Shoot("scan");
    // The job is taken before the stop click, so the wait below watches that same job until it
    // stops running.
    ui::ScanJob* job = window_.scanJob();
    window_.resultsPage()->progressBar()->stopButton()->click();
    WaitFor([job] { return !job->running(); }, [this] {
      After(300, [this] {
        Shoot("scan-stopped");
        Results();
      });
    });
  }

  // The explorer over a finished scan of a small disk with pictures
  // (VORSA_SCREENSHOT_RESULTS names it): thumbnails, the list with a
  // picture's preview, a dump, the search dialog and a save's summary.
  void Results() {
    const QString disk = qEnvironmentVariable("VORSA_SCREENSHOT_RESULTS");
    // Without a second image, the tour ends after the "scan-stopped" shot.
    if (disk.isEmpty()) return QApplication::quit();
    window_.resultsPage()->backButton()->click();
    window_.OpenWithSource(disk);
    WaitFor([this] { return !window_.picker()->refreshing(); }, [this] {
      // With the settings box unchecked, StartScan opens no modal window, so the plain wait below
      // just polls until the whole scan has finished.
      window_.picker()->settingsCheck()->setChecked(false);
      window_.picker()->StartScan(false);
      WaitFor([this] { return window_.scanJob() && !window_.scanJob()->running(); }, [this] { Browse(); });
    });
  }

  // The first folder of the first catalogue that has pictures in it.
  std::optional<NodeRef> PictureFolder() {
    const ResultSet& results = window_.scanJob()->results();
    // Catalogues are tried from kFirstFileSystemIndex upwards, and each visible child of a
    // catalogue's root is tried in listing order.
    for (uint32_t catalogue = ResultSet::kFirstFileSystemIndex; catalogue < results.count(); ++catalogue)
      for (uint32_t id : results.ListVisibleChildren(NodeRef{catalogue, kRootNodeId}, true)) {
        const NodeRef folder{catalogue, id};
        const uint32_t picture = results.FirstPictureChild(folder, results.ListVisibleChildren(folder, false));
        // FirstPictureChild returning zero is taken to mean no picture; a folder counts only when
        // its first picture resolves to a file node.
        const auto node = picture ? results.ResolveNode(NodeRef{catalogue, picture}) : std::nullopt;
        if (node && node->IsFile()) return folder;
      }
    return std::nullopt;
  }

  void Browse() {
    ui::CZeverDlg* page = window_.resultsPage();
    const std::optional<NodeRef> folder = PictureFolder();
    // With no folder that holds pictures, the tour quits without the results shots.
    if (!folder) return QApplication::quit();
    page->OpenFolder(*folder);
    page->thumbnailButton()->click();
    After(1200, [this, page, folder] {
      Shoot("results-thumbnails");
      page->listButton()->click();
      const ResultSet& results = window_.scanJob()->results();
      const std::vector<uint32_t> files = results.ListVisibleChildren(*folder, false);
      // Selecting the folder's first picture puts it in the preview for the "results" shot; the
      // loop below checks at most two rows, and only one when the list has a single row.
      page->SelectInList(NodeRef{folder->catalogue, results.FirstPictureChild(*folder, files)});
      // Two of the list's rows checked, so that the line below counts them.
      for (int row = 0; row < std::min(2, page->listModel()->rowCount()); ++row)
        page->listModel()->setData(page->listModel()->index(row, 0), Qt::Checked, Qt::CheckStateRole);
      After(800, [this, page] {
        Shoot("results");
        page->preview()->hexTab()->click();
        After(300, [this, page] {
          Shoot("preview-hex");
          // Search opens its dialog modally, so Modal queues the wait first; after the shot the
          // dialog is rejected and the save step follows.
          Modal<ui::CFileFilterSetDlg>("search", [page] { page->Search(); }, [this, page](QDialog* dialog) {
            dialog->reject();
            Save(page);
          });
        });
      });
    });
  }

  // Both waits are queued before RecoverChecked, because the save-options window and then the
  // summary window appear as modal widgets while it runs; the target folder comes from
  // VORSA_SCREENSHOT_SAVE_TO.
  void Save(ui::CZeverDlg* page) {
    After(0, [this] {
      WaitFor([] { return qobject_cast<ui::CSaveParamDlg*>(QApplication::activeModalWidget()) != nullptr; }, [this] {
        auto* options = qobject_cast<ui::CSaveParamDlg*>(QApplication::activeModalWidget());
        options->folderEdit()->setText(qEnvironmentVariable("VORSA_SCREENSHOT_SAVE_TO"));
        options->okButton()->click();
        WaitFor([] { return qobject_cast<ui::CSupportSoftDlg*>(QApplication::activeModalWidget()) != nullptr; },
                [this] {
                  After(300, [this] {
                    Shoot("save-summary");
                    // Closing the summary ends its modal loop, and quit then ends the
                    // application's loop.
                    QApplication::activeModalWidget()->close();
                    QApplication::quit();
                  });
                });
      });
    });
    page->RecoverChecked();
  }

  // Shoots the modal window of type T that `open` opens, then hands it to `then`.
  template <class T>
  void Modal(const QString& name, std::function<void()> open, std::function<void(QDialog*)> then) {
    // Same pattern as Picker and Save: wait for a modal of type T, shoot it 300 ms after it
    // appears and hand it to then; open runs last because it blocks inside the dialog.
    After(0, [this, name, then] {
      WaitFor([] { return qobject_cast<T*>(QApplication::activeModalWidget()) != nullptr; }, [this, name, then] {
        After(300, [this, name, then] {
          Shoot(name);
          then(qobject_cast<T*>(QApplication::activeModalWidget()));
        });
      });
    });
    open();
  }

  void Shoot(const QString& name) {
    const QString path = QDir(folder_).filePath(name + suffix_ + QStringLiteral(".png"));
    // What the X server shows, window manager or not.
    const QPixmap shot = QApplication::primaryScreen()->grabWindow(0);
    // The cut covers the main window and, when one is open, the active modal window; uniting with
    // an empty QRect leaves the window's frame as it is.
    const QRect frame = window_.frameGeometry().united(QApplication::activeModalWidget()
                                                           ? QApplication::activeModalWidget()->frameGeometry()
                                                           : QRect());
    const qreal ratio = shot.devicePixelRatio();
    // Frame geometry is in logical pixels but the grab is in device pixels; for example, a frame
    // at (100, 50) of 800 by 600 with ratio 2 cuts (200, 100) of 1600 by 1200.
    const QRect cut(frame.topLeft() * ratio, frame.size() * ratio);
    if (!shot.copy(cut).save(path)) std::fprintf(stderr, "vorsa: cannot write %s\n", qPrintable(path));
    // The path is printed even after a failed save, following the error line; the flush makes each
    // line visible at once to a reader of the pipe.
    std::printf("vorsa: screenshot %s\n", qPrintable(path));
    std::fflush(stdout);
  }

  void After(int ms, std::function<void()> step) { QTimer::singleShot(ms, this, std::move(step)); }

  // Runs then immediately when ready already holds; otherwise it checks again every 20 ms, with no
  // limit on how long it waits.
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
  // Parented to the window, the tour is deleted along with it, so the window has to outlive the
  // last step.
  auto* tour = new Tour(window, folder, image);
  tour->setParent(&window);
  tour->Begin();
}

}  // namespace vorsa::app
