/*
 * Builds the main window's stack of pages (picture menu, classic menu, device picker, results
 * page) and moves between them: a mode chosen on either menu opens the picker, and the picker's
 * scan or resume request creates a ScanJob that the results page then shows. The window holds one
 * job at a time in job_, and a new scan detaches the results page from the old job before
 * replacing it. The job's save offer is answered through a queued question. Closing during a
 * running scan asks first, then tells the job to quit and stop. The file also holds the About box
 * and the splash window with its countdown.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "device/source_info.h"
#include "foundation/config.h"
#include "foundation/events.h"
#include "ui/message_dlg.h"
#include "ui/scan_state_view.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {

// Lays out label and value pairs in a two-column grid, one row per pair; the version row uses the
// application's version, and the build row uses the compiler's __DATE__.
CAboutDlg::CAboutDlg(QWidget* parent) : CSkinDialogEx(parent) {
  setWindowTitle(Q(GetText("About")));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(14);
  grid->setVerticalSpacing(8);
  const std::pair<QString, QString> lines[] = {
      {Q(GetText("SoftName")), Q(GetSoftCfg("LocalName"))},
      {Q(GetText("Company")), Q(GetSoftCfg("SoftCreater"))},
      {Q(GetText("Website")), Q(GetSoftCfg("Web"))},
      {Q(GetText("SoftVer")), QStringLiteral("Linux %1").arg(QApplication::applicationVersion())},
      {Q(GetText("CreateTime")), QStringLiteral(__DATE__)},
  };
  int row = 0;
  for (const auto& [label, value] : lines) {
    auto* name = new QLabel(label + QStringLiteral(":"), this);
    name->setFont(UiFont("MinBtn", true));
    auto* text = new QLabel(value, this);
    // Values can be selected so the user can copy them.
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(name, row, 0);
    grid->addWidget(text, row, 1);
    ++row;
  }
  auto* title = new QLabel(Q(GetSoftCfg("LocalName")), this);
  title->setFont(UiFont("MenuNom", true));
  auto* close = new CSkinButton(OtherButtonImages("Back"), Q(GetText("Close")), this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 20, 24, 16);
  layout->addWidget(title);
  layout->addLayout(grid);
  layout->addWidget(close, 0, Qt::AlignRight);
}

// Joins the text of every QLabel child in findChildren order, each followed by a newline, so the
// title and the row names are included along with the values.
QString CAboutDlg::text() const {
  QString all;
  for (const QLabel* label : findChildren<QLabel*>()) all += label->text() + QLatin1Char('\n');
  return all;
}

// The timer ticks every 100 ms against countdown_, which starts at 30, so an unpaused splash lasts
// about three seconds; strong focus lets it receive Esc and the space bar.
CSplashWnd::CSplashWnd() : QWidget(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint) {
  picture_ = SkinImage("Other/Splash.bmp");
  setFixedSize(picture_.size());
  timer_ = new QTimer(this);
  timer_->setInterval(100);
  connect(timer_, &QTimer::timeout, this, &CSplashWnd::Tick);
  timer_->start();
  setFocusPolicy(Qt::StrongFocus);
}

void CSplashWnd::Tick() {
  // Repaints only on multiples of 10 because the number drawn is countdown_ / 10; 30, 20 and 10
  // show 3, 2 and 1. A countdown already at zero ends on the next tick even while paused, so Esc
  // or a click set it to zero and the tick then emits done and closes.
  if (!paused_ && countdown_ > 0) --countdown_;
  if (countdown_ % 10 == 0) update();
  if (countdown_ == 0) {
    timer_->stop();
    emit done();
    close();
  }
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, picture_);
  painter.setFont(UiFont("Splash", true));
  painter.setPen(Qt::white);
  painter.drawText(rect().adjusted(36, 36, -36, -36), Qt::AlignLeft | Qt::AlignTop, Q(GetSoftCfg("LocalName")));
  painter.setFont(UiFont("Banner", true));
  painter.setPen(QColor(255, 248, 61));
  // Whole seconds left: a countdown of 25 shows 2.
  painter.drawText(rect().adjusted(0, 0, -30, -24), Qt::AlignRight | Qt::AlignBottom, QString::number(countdown_ / 10));
}

void CSplashWnd::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) countdown_ = 0;
  else if (event->key() == Qt::Key_Space) paused_ = !paused_;
}

void CSplashWnd::mousePressEvent(QMouseEvent*) { countdown_ = 0; }

CUVorsaDlg::CUVorsaDlg(QWidget* parent) : CSkinChildDialog(parent, "Dlg/MainDlg.bmp") {
  setWindowTitle(Q(GetSoftCfg("LocalName")));
  // The installed icon of the desktop's theme; the skin's disk where none is installed.
  setWindowIcon(QIcon::fromTheme(QStringLiteral("org.vorsa.Vorsa"), QIcon(QPixmap::fromImage(SkinImage("Dev/DiskIco.png")))));
  pages_ = new QStackedWidget(this);
  bitMenu_ = new CBitMenuDlg(pages_);
  mainMenu_ = new CMainMenuDlg(pages_);
  picker_ = new CDevSelDlg(pages_);
  results_ = new CZeverDlg(pages_);
  // Order in the stack matters only to QStackedWidget's indexes; pages are chosen by pointer
  // through ShowPage.
  for (QWidget* page : {static_cast<QWidget*>(bitMenu_), static_cast<QWidget*>(mainMenu_),
                        static_cast<QWidget*>(picker_), static_cast<QWidget*>(results_)})
    pages_->addWidget(page);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(pages_);

  connect(bitMenu_, &CBitMenuDlg::modeChosen, this, &CUVorsaDlg::ChooseMode);
  connect(mainMenu_, &CMainMenuDlg::modeChosen, this, &CUVorsaDlg::ChooseMode);
  connect(bitMenu_, &CBitMenuDlg::aboutRequested, this, &CUVorsaDlg::ShowAbout);
  connect(mainMenu_, &CMainMenuDlg::aboutRequested, this, &CUVorsaDlg::ShowAbout);
  // The selection is cleared so that coming back to the picker later starts with nothing chosen.
  connect(picker_, &CDevSelDlg::backRequested, this, [this] {
    picker_->panel()->ClearSelection();
    ShowMenu();
  });
  // The lambda drops nothing but the resumed save, so StartScan takes its default null save for a
  // fresh scan.
  connect(picker_, &CDevSelDlg::scanRequested, this,
          [this](const DiskInfo& target, RecoveryMode mode, const ScanSettings& settings) {
            StartScan(target, mode, settings);
          });
  connect(picker_, &CDevSelDlg::resumeRequested, this, &CUVorsaDlg::StartScan);
  connect(picker_, &CDevSelDlg::diagnosticsRequested, this, [this] {
    // The view asks for chunk states through job_ each time, and gets an empty vector when no scan
    // has been started.
    CShowScanStateDlg view(this, [this] { return job_ ? job_->ChunkStates() : std::vector<uint8_t>{}; });
    view.exec();
  });
  // A scan may start when there is no job or the last one is no longer running.
  picker_->SetScanGate([this] { return !job_ || !job_->running(); });
  connect(results_, &CZeverDlg::backRequested, this, [this] {
    ShowPage(picker_);
    picker_->ShowHint(Q(GetText("SelAndSave")));
  });

  // A fixed 1280 by 800 area stands in when the window has no screen yet.
  setGeometry(InitialGeometry(screen() ? screen()->availableGeometry() : QRect(0, 0, 1280, 800)));
  setMinimumSize(760, 540);
  if (SoftCfgOn("ShowDev")) {
    // The edition opens on the picker and has no menu to go back to.
    ReportEvent(kEventTrace, "Recovery all file", true);
    picker_->SetBackVisible(false);
    ChooseMode(RecoveryMode::DeepScan);
  } else {
    ShowMenu();
  }
}

// The results page reads the job's results: it lets go of them first.
CUVorsaDlg::~CUVorsaDlg() { results_->DetachResults(); }

// Fits at most 1060 by 768 into the area, keeping 40 pixels of height spare. On 1920 by 1080 this
// gives 1060 by 768 at x 430, y 156. On 1366 by 768 it gives 1060 by 728 at x 153, pinned to the
// top.
QRect CUVorsaDlg::InitialGeometry(const QRect& available) {
  const int width = std::min(available.width(), 1060);
  const int height = std::min(available.height() - 40, 768);
  const int x = available.left() + (available.width() - width) / 2;
  // A window cut to the screen's height starts at its top.
  const int y = height < 768 ? available.top() : available.top() + (available.height() - height) / 2;
  return {x, y, width, height};
}

void CUVorsaDlg::ShowPage(QWidget* page) { pages_->setCurrentWidget(page); }

// The NewMenu setting picks the picture menu; otherwise the classic menu is shown.
void CUVorsaDlg::ShowMenu() { ShowPage(SoftCfgOn("NewMenu") ? static_cast<QWidget*>(bitMenu_) : mainMenu_); }

void CUVorsaDlg::ChooseMode(RecoveryMode mode) {
  ReportEvent(kEventTrace, ModeLogText(mode), true);
  // The settings check is set before SetMode so the page for the new mode shows it in the right
  // state.
  picker_->SetSettingsCheckVisible(SoftCfgOn("SetParam"));
  picker_->SetMode(mode);
  ShowPage(picker_);
  picker_->Refresh();
}

// The source is described before anything changes, so a failure leaves the picker as it was. On
// success the picker keeps the device until its listing ends, and deep scan is chosen.
bool CUVorsaDlg::OpenWithSource(const QString& source) {
  std::string error;
  std::optional<DiskInfo> device = DescribeScanSource(source.toStdString(), &error);
  if (!device) {
    ShowMessage(this, Q(FormatText(GetText("CannotOpenSource"), {std::string_view(source.toStdString()),
                                                                 std::string_view(error)})));
    return false;
  }
  picker_->ChooseSourceLater(*device);
  ChooseMode(RecoveryMode::DeepScan);
  return true;
}

void CUVorsaDlg::StartScan(const DiskInfo& target, RecoveryMode mode, const ScanSettings& settings,
                           std::shared_ptr<SavedScan> resumed) {
  // The last scan has ended (the picker asked): its job goes, and with it
  // the results shown.
  results_->DetachResults();
  // Replacing job_ destroys the previous job; the results page was detached from it on the line
  // above.
  job_ = std::make_unique<ScanJob>(nullptr, scanClock_);
  connect(job_.get(), &ScanJob::message, this, [this](const QString& text) { ShowMessage(this, text); });
  // Queued: the question is not asked in the middle of the job's events.
  connect(job_.get(), &ScanJob::saveOffered, this, &CUVorsaDlg::OfferSave, Qt::QueuedConnection);
  // On a failed start the window stays on the picker with the results page already detached.
  if (!job_->Start(target, mode, settings, std::move(resumed))) return;
  results_->ShowScan(job_.get());
  ShowPage(results_);
}

void CUVorsaDlg::OfferSave(uint64_t question) {
  if (!job_) return;  // the window let the job go: it was cancelled, which answers no
  // While quitting, the answer is no without asking.
  const bool yes = !quitting_ && AskQuestion(this, Q(GetText("IfSaveScanData")), Q(GetText("Yes")), Q(GetText("No")));
  // The job asking is the one shown: no other starts while it runs. The
  // window may have let it go while the question was open.
  if (job_) job_->AnswerSaveOffer(question, yes);
}

void CUVorsaDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // Drawn as nine slices so the skin image stretches to any window size without distorting its
  // corners.
  DrawNineSlice(painter, rect(), SkinImage("Dlg/MainDlg.bmp"));
}

void CUVorsaDlg::closeEvent(QCloseEvent* event) {
  // The question is asked only once: after the first yes, quitting_ lets a later close through at
  // once.
  if (job_ && job_->running() && !quitting_) {
    if (!AskQuestion(this, Q(GetText("SureQuit")), Q(GetText("Quit")), Q(GetText("Cancel")))) {
      event->ignore();
      return;
    }
    // The scan is told to stop and offers nothing; the window does not wait for it.
    quitting_ = true;
    job_->SetQuitting();
    job_->Stop();
  }
  event->accept();
}

void CUVorsaDlg::contextMenuEvent(QContextMenuEvent* event) {
  // Right-clicking the window, where no child takes the event, offers the About box.
  QMenu menu(this);
  menu.addAction(Q(GetText("About")), this, &CUVorsaDlg::ShowAbout);
  menu.exec(event->globalPos());
}

void CUVorsaDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

}  // namespace vorsa::ui
