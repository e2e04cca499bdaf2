/*
 * Drives two progress displays. The scan bar on the results page follows one ScanJob at a time:
 * Attach rewires the job's progressChanged, saved and destroyed signals, and each progress record
 * sets the lines, the bar and which of pause, stop and save may be pressed. The busy animation
 * moves one frame only when the scan bar calls Advance, so the dots turn as often as progress
 * arrives. The modal window does not listen to its job. It polls a JobHandle every 100 ms, draws
 * the status kind the job reported last into a title and four lines, and closes and deletes itself
 * 200 ms after the job ends.
 */
#include "ui/progress_windows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "persist/saved_scans.h"
#include "ui/message_dlg.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// The Ignored horizontal policy with a 100-pixel minimum keeps a long path from widening the
// window. Plain text keeps markup-like characters in file names from being interpreted.
QLabel* Line(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setMinimumWidth(100);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

// A label rewritten only when its text changes.
void SetLine(QLabel* label, const QString& text) {
  // Progress arrives often with unchanged text; comparing first spares a relayout and repaint each
  // time.
  if (label->text() != text) label->setText(text);
}

}  // namespace

CBusyAnimation::CBusyAnimation(QWidget* parent) : QWidget(parent) { setFixedSize(48, 48); }

void CBusyAnimation::Advance() {
  // While stopped the frame stays put, so a paused or ended scan shows still dots.
  if (!running_) return;
  frame_ = (frame_ + 1) % 8;
  update();
}

void CBusyAnimation::SetRunning(bool running) {
  running_ = running;
  update();
}

void CBusyAnimation::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF centre(24, 24);
  // Eight dots round a circle; the frame's dot is the darkest.
  for (int i = 0; i < 8; ++i) {
    // Dot 0 sits at the top (-90°), and the rest follow at 45° steps. With Qt's y axis pointing
    // down, that runs clockwise on screen: i = 2 gives 0°, the right-hand dot.
    const double angle = (i * 45.0 - 90.0) * 3.14159265358979 / 180.0;
    // How many frames behind the current one dot i is; the +8 keeps the remainder non-negative.
    // Example: frame 1, i = 3 gives (1 - 3 + 8) % 8 = 6.
    const int age = (frame_ - i + 8) % 8;
    QColor colour = skin::kAccent;
    // Opacity falls by 0.12 per step of age, down to a floor of 0.15: age 0 gives 1.0, age 6 gives
    // 0.28, age 7 gives 0.16. When not running, every dot is 0.25.
    colour.setAlphaF(running_ ? std::max(0.15f, 1.0f - static_cast<float>(age) * 0.12f) : 0.25f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(centre + QPointF(std::cos(angle) * 15, std::sin(angle) * 15), 4.2, 4.2);
  }
}

CScanProgressDlg::CScanProgressDlg(QWidget* parent) : QWidget(parent) {
  // The widget's white rounded panel comes from its own paintEvent.
  setAttribute(Qt::WA_StyledBackground, false);
  animation_ = new CBusyAnimation(this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(15);
  line1_ = Line(this);
  QFont bold = line1_->font();
  bold.setBold(true);
  line1_->setFont(bold);
  line2_ = Line(this);
  auto make = [this](const std::string& images, const QString& text) {
    auto* button = new CSkinButton(OtherButtonImages(images), text, this);
    button->setFont(UiFont("MinBtn"));
    return button;
  };
  pause_ = make("PauseScan", Q(GetText("PauseScan")));
  stop_ = make("Back", Q(GetText("StopScan")));
  save_ = make("SaveScan", Q(GetText("SaveScanProgress")));
  // Show enables save once the job is scanning or has ended.
  save_->setEnabled(false);
  connect(save_, &QPushButton::clicked, this, &CScanProgressDlg::SaveProgress);
  connect(pause_, &QPushButton::clicked, this, &CScanProgressDlg::TogglePause);
  connect(stop_, &QPushButton::clicked, this, [this] {
    // Both buttons go off at once. Show then keeps pause off, because its enabling depends on
    // stop_ still being enabled.
    if (job_) job_->Stop();
    stop_->setEnabled(false);
    pause_->setEnabled(false);
  });

  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  text->addWidget(bar_);
  text->addWidget(line1_);
  text->addWidget(line2_);
  auto* buttons = new QGridLayout;
  buttons->setSpacing(6);
  buttons->addWidget(pause_, 0, 0);
  buttons->addWidget(stop_, 0, 1);
  buttons->addWidget(save_, 1, 0, 1, 2);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  layout->setSpacing(14);
  layout->addWidget(animation_, 0, Qt::AlignVCenter);
  layout->addLayout(text, 1);
  layout->addLayout(buttons);
  // Attaching nothing puts the buttons and the animation into their idle state.
  Attach(nullptr);
}

void CScanProgressDlg::Attach(ScanJob* job) {
  // The previous job's signals stop reaching this widget before the new one is wired.
  if (job_) disconnect(job_, nullptr, this, nullptr);
  job_ = job;
  const bool running = job && job->running();
  pause_->setEnabled(running);
  stop_->setEnabled(running);
  // The caption returns to Pause whatever the previous job left on it.
  pause_->setText(Q(GetText("PauseScan")));
  animation_->SetRunning(running);
  save_->setEnabled(false);
  if (!job) return;
  connect(job, &ScanJob::progressChanged, this, &CScanProgressDlg::Show);
  connect(job, &ScanJob::saved, this, &CScanProgressDlg::TellSaved);
  // job_ is cleared when the job object is destroyed, so it is not used afterwards.
  connect(job, &QObject::destroyed, this, [this] { Attach(nullptr); });
  // The lines show the job's current state at once, without waiting for its next signal.
  Show(job->progress());
}

void CScanProgressDlg::Show(const ScanProgress& progress) {
  SetLine(line1_, progress.line1);
  SetLine(line2_, progress.line2);
  line2_->setToolTip(progress.line2);
  // A negative percent leaves the bar where it was.
  if (progress.percent >= 0 && bar_->value() != progress.percent) bar_->setValue(progress.percent);
  const bool ended = progress.phase == ScanPhase::Finished || progress.phase == ScanPhase::Stopped;
  // Results are being built: nothing is left to pause.
  pause_->setEnabled(!ended && progress.phase != ScanPhase::Building && stop_->isEnabled());
  if (ended) stop_->setEnabled(false);
  // What a save holds is the chunks read and their hits: there are none
  // while the scan prepares, and building results is not to be disturbed.
  save_->setEnabled(job_ && !job_->saving() && (ended || progress.phase == ScanPhase::Scanning));
  // The animation is set running before Advance, so an ended or paused job's update moves no
  // frame.
  animation_->SetRunning(!ended && !(job_ && job_->paused()));
  animation_->Advance();
}

void CScanProgressDlg::TogglePause() {
  if (!job_) return;
  if (job_->paused()) {
    job_->Resume();
    pause_->setText(Q(GetText("PauseScan")));
  } else {
    job_->Pause();
    pause_->setText(Q(GetText("ContinueScan")));
  }
  // The caption switched between Pause and Continue, whose widths may differ.
  animation_->SetRunning(!job_->paused());
  updateGeometry();
}

void CScanProgressDlg::SaveProgress() {
  // When SaveProgress declines, nothing changes. Otherwise save stays off until Show sees the job
  // no longer saving.
  if (!job_ || !job_->SaveProgress(ScanSaveFolder())) return;
  save_->setEnabled(false);
  // A save is written whole or not at all: there is nothing to cancel.
  auto* window = new CProgressDlg(this, job_->saveJob());
  window->HideCancel();
  window->open();
}

void CScanProgressDlg::TellSaved(bool ok, const QString& pathOrReason) {
  // Showing the progress again updates the save button now that saving has finished.
  if (job_) Show(job_->progress());
  const std::string told = pathOrReason.toStdString();
  ShowMessage(this, Q(FormatText(GetText(ok ? "SaveScanOK" : "SaveScanErr"), {std::string_view(told)})));
}

void CScanProgressDlg::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(skin::kProgressBorder);
  painter.setBrush(Qt::white);
  // The half-pixel inset puts the one-pixel border on pixel centres, so its outer edge is not
  // clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

CProgressDlg::CProgressDlg(QWidget* parent, JobHandle job) : CSkinDialogEx(parent), job_(std::move(job)) {
  setWindowTitle(Q(GetText("ProcessInfo")));
  setModal(true);
  title_ = new QLabel(this);
  title_->setFont(UiFont("GuideBtn", true));
  bar_ = new QProgressBar(this);
  // A range of 0 to 0 makes Qt draw an indeterminate busy bar.
  bar_->setRange(0, 0);  // busy until a record gives a share
  bar_->setTextVisible(false);
  bar_->setFixedHeight(14);
  exit_ = new CSkinButton(OtherButtonImages("Back"), Q(GetText("Cancel")), this);
  connect(exit_, &QPushButton::clicked, this, [this] {
    // The window stays open after Stop; Tick closes it once the job reports it has ended.
    job_.Stop();
    exit_->setEnabled(false);
  });
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(18, 16, 18, 14);
  layout->addWidget(title_);
  layout->addWidget(bar_);
  for (QLabel*& line : lines_) {
    line = Line(this);
    layout->addWidget(line);
  }
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(exit_);
  layout->addLayout(buttons);
  setMinimumWidth(446);
  title_->setText(Q(GetText("WaitGetPartInfo")));
  // Polled every 100 ms.
  timer_.setInterval(100);
  connect(&timer_, &QTimer::timeout, this, &CProgressDlg::Tick);
  timer_.start();
}

void CProgressDlg::HideCancel() { exit_->hide(); }

void CProgressDlg::Tick() {
  // Once the end is seen, closing_ keeps the ticks that fire during the 200 ms wait from
  // scheduling the close again.
  if (closing_) return;
  // The figures are read, not drained: the job's events are its owner's.
  Render(job_.Progress());
  if (job_.Ended()) {
    // The worker's last words stay readable for a moment.
    closing_ = true;
    // With this as the context object, the delayed close is dropped if the window is already gone.
    QTimer::singleShot(200, this, [this] {
      accept();
      deleteLater();
    });
  }
}

void CProgressDlg::Render(const JobProgress& progress) {
  // Only the status kind reported last is drawn. Lines it does not set keep their earlier text.
  if (progress.latest == StatusKind::Enumeration) {
    const EnumerationStatus* found = &progress.enumeration;
    title_->setText(Q(GetText("WaitGetPartInfo")));
    SetLine(lines_[0], Q(FormatText("%s:  %u", {std::string_view(GetText("FindPartNum")), uint64_t{found->volumesFound}})));
    SetLine(lines_[1], Q(FormatText("%s:  %s", {std::string_view(GetText("CurrPart")),
                                                 std::string_view(found->volumeBeingExamined)})));
    SetLine(lines_[2], Q(FormatText("%s:  %s", {std::string_view(GetText("PartFormat")), std::string_view(found->fsName)})));
    SetLine(lines_[3], Q(FormatText("%s:  %s", {std::string_view(GetText("PartVolume")), std::string_view(found->volumeLabel)})));
  } else if (progress.latest == StatusKind::SavedScanRead || progress.latest == StatusKind::SavedScanWrite) {
    const SavedScanStatus& saved = progress.savedScan;
    title_->setText(Q(GetText(saved.writing ? "SaveSectorInfo" : "ReadSectorInfo")));
    SetLine(lines_[0], Q(FormatText("%s:  %u / %u", {std::string_view(GetText("SectorInfo")), uint64_t{saved.records},
                                                     uint64_t{saved.total}})));
    // With no total the bar stays busy. Records are clamped to the total: 30 of 120 gives 25; 130
    // of 120 gives 100.
    if (saved.total > 0) {
      bar_->setRange(0, 100);
      bar_->setValue(static_cast<int>(std::min<uint64_t>(saved.records, saved.total) * 100 / saved.total));
    }
  } else if (progress.latest == StatusKind::StepText) {
    const StepTextStatus* step = &progress.step;
    // An empty step title keeps the title already shown.
    if (!step->title.empty()) title_->setText(Q(step->title));
    SetLine(lines_[0], Q(step->line1));
    SetLine(lines_[1], Q(step->line2));
  }
}

}  // namespace vorsa::ui
