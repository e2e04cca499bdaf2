#include "ui/results_page.h"

#include <QHBoxLayout>

#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {

CZeverDlg::CZeverDlg(QWidget* parent) : CSkinChildDialog(parent) {
  progress_ = new CScanProgressDlg(this);
  area_ = new CSkinChildDialog(this, "Other/DescBg.bmp");
  title_ = new QLabel(area_);
  title_->setFont(UiFont("MenuNom", true));
  summary_ = HintLabel({}, area_);
  auto* areaLayout = new QVBoxLayout(area_);
  areaLayout->setContentsMargins(24, 20, 24, 20);
  areaLayout->addWidget(title_);
  areaLayout->addWidget(summary_);
  areaLayout->addStretch();
  back_ = new CSkinButton(OtherButtonImages("Back"), Q(GetText("Back")), this);
  back_->setFont(UiFont("GuideBtn"));
  connect(back_, &QPushButton::clicked, this, &CZeverDlg::backRequested);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(back_);
  bottom->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(12);
  layout->addWidget(progress_);
  layout->addWidget(area_, 1);
  layout->addLayout(bottom);
}

void CZeverDlg::ShowScan(ScanJob* job) {
  job_ = job;
  progress_->Attach(job);
  progress_->show();
  back_->setEnabled(false);  // the scan is stopped from its bar, not left behind
  title_->setText(Q(GetText("ScanRunningTitle")));
  summary_->setText(Q(FormatText(GetText("ScanRunningHint"), {std::string_view(job->device().displayName)})));
  connect(job, &ScanJob::finished, this, &CZeverDlg::ScanEnded);
}

void CZeverDlg::ScanEnded(bool completed) {
  back_->setEnabled(true);
  title_->setText(Q(completed ? GetText("ScanFinished") : GetText("ScanStopped")));
  if (!job_) return;
  summary_->setText(Q(FormatText(GetText("ScanSummary"),
                                 {uint64_t{job_->results().count()}, uint64_t{job_->progress().filesFound}})));
}

}  // namespace vorsa::ui
