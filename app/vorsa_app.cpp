/*
 * Builds the Qt application, runs the start-up sequence and shows the main window, either at once
 * or when the splash reports done. It then runs the event loop, and finishes the start-up only
 * after the window has been destroyed. The message channel is installed first, so start-up errors
 * reach the user, and it is removed again on each way out of Run.
 */
#include "app/vorsa_app.h"

#include "app/screenshot_tour.h"

#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "foundation/config.h"
#include "foundation/paths.h"
#include "foundation/process.h"
#include "tools/shipped_package.h"
#include "ui/main_window.h"
#include "ui/skin.h"

namespace vorsa::app {
namespace {

bool HasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i)
    if (QString::fromLocal8Bit(argv[i]) == QLatin1String(wanted)) return true;
  return false;
}

// The one argument that is not an option: what to scan.
QString SourceArgument(const QStringList& arguments) {
  bool optionsEnded = false;
  // Arguments after "--" are taken as they are, even when they start with '-': "vorsa -x --
  // -disk.img" gives "-disk.img". With no such argument the result is empty.
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (!optionsEnded && argument == QLatin1String("--")) optionsEnded = true;
    else if (optionsEnded || !argument.startsWith(QLatin1Char('-'))) return argument;
  }
  return {};
}

}  // namespace

// quitAfterStart_ is declared before channel_, so it is already set when channel_ is constructed
// from it.
CUVorsaApp::CUVorsaApp(int& argc, char** argv)
    : QApplication(argc, argv),
      quitAfterStart_(HasArgument(argc, argv, "--quit-after-start")),
      channel_(quitAfterStart_) {
  setApplicationVersion(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(kProgramVersion)).arg(kBuildNumber));
  setDesktopFileName(QStringLiteral("org.vorsa.Vorsa"));
}

int CUVorsaApp::Run() {
  InstallMessageChannel(&channel_);
  const StartupSettings settings{
      .config = ConfigSource{FindShippedFolder("Base.dat"), kShippedPackageDigest},
      .version = kProgramVersion,
      .build = kBuildNumber,
  };
  // A second instance leaves with status 1 and never builds a window.
  if (startup_.Run(settings) == StartupOutcome::kAlreadyRunning) {
    InstallMessageChannel(nullptr);
    return 1;
  }

  ui::ApplySkin(*this);
  int status = 0;
  {
    ui::CUVorsaDlg window;
    const QString tour = qEnvironmentVariable("VORSA_SCREENSHOT_TOUR");
    auto open = [&] {
      window.show();
      const QString source = SourceArgument(arguments());
      // A set tour variable takes precedence: the source argument becomes the tour's first image
      // instead of being opened.
      if (!tour.isEmpty()) StartScreenshotTour(window, tour, source);
      else if (!source.isEmpty()) window.OpenWithSource(source);
    };
    std::unique_ptr<ui::CSplashWnd> splash;
    // The splash is skipped when quitting after start, so open runs, and the window is shown,
    // before the close below.
    if (SoftCfgOn("Splash") && !quitAfterStart_ && !ui::SkinImage("Other/Splash.bmp").isNull()) {
      splash = std::make_unique<ui::CSplashWnd>();
      QObject::connect(splash.get(), &ui::CSplashWnd::done, &window, open);
      splash->show();
    } else {
      open();
    }
    if (quitAfterStart_) {
      std::printf("vorsa: main window \"%s\"\n", window.windowTitle().toStdString().c_str());
      std::fflush(stdout);
      // Posted rather than called, so the close happens once exec has started; closing the last
      // window then ends exec.
      QTimer::singleShot(0, &window, &QWidget::close);
    }
    status = exec();
  }  // a scan still running was told to stop when the window closed; its job ends here

  startup_.Finish();
  InstallMessageChannel(nullptr);
  return status;
}

}  // namespace vorsa::app
