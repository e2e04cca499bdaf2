/*
 * Builds the dialog that asks where found files go and what to do with existing files and read
 * errors, and checks the folder before the dialog closes with OK. Accept runs the static
 * FolderProblem over the typed folder, the scanned device and the byte total given at
 * construction. Only a folder that passes is stored, with both policy choices, in a process-wide
 * record that the next dialog of the run opens with. The policy groups stay hidden until the
 * advanced button opens them, and that button is shown only when the ShowSaveSet setting is on.
 */
#include "ui/save_options_dialog.h"

#include <sys/statvfs.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "device/disk_of.h"
#include "foundation/config.h"
#include "ui/message_dlg.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// The folder and the choices of the last save, for the rest of the run.
struct Remembered {
  // Starts empty, so the first dialog of a run opens with a blank folder field.
  QString folder;
  // 0 and 1 are the ids Choices gives the first and second caption: ask for existing files, keep
  // and skip on read errors.
  int existing = 0;
  int readError = 1;
};
Remembered& LastChoice() {
  // A function-local static, built on first use and kept until the process ends.
  static Remembered remembered;
  return remembered;
}

// Adds one radio button per caption, with ids counted from 0 in caption order, so they match the
// policy numbers the header's getters return; only the button whose id equals `checked` starts
// checked, and with none checked the group's checkedId() is -1.
QButtonGroup* Choices(QWidget* parent, QVBoxLayout* layout, std::initializer_list<QString> captions, int checked) {
  auto* group = new QButtonGroup(parent);
  int id = 0;
  for (const QString& caption : captions) {
    auto* button = new QRadioButton(caption, parent);
    group->addButton(button, id);
    button->setChecked(id == checked);
    layout->addWidget(button);
    ++id;
  }
  return group;
}

}  // namespace

QString CSaveParamDlg::FolderProblem(const QString& folder, const DiskInfo& scanned, uint64_t bytesToSave) {
  if (folder.trimmed().isEmpty()) return Q(GetText("SelSaveDir"));
  if (!QFileInfo(folder).isDir()) return Q(GetText("SaveDirErr"));
  // Writing onto the device being recovered could overwrite what is wanted back.
  if (FolderIsOnDevice(folder.toStdString(), scanned)) return Q(GetText("SaveDirInRecoverPart"));
  struct statvfs space {};
  // When statvfs fails, the space check is skipped and the folder passes.
  if (statvfs(folder.toLocal8Bit().constData(), &space) == 0) {
    // In KiB, so that the 3 % margin cannot overflow.
    const uint64_t freeKiB = static_cast<uint64_t>(space.f_bavail) * space.f_frsize / 1024;
    // Divides before it multiplies, in whole numbers: 1073741824 bytes gives 10737418, then 10485,
    // then 1079955 KiB needed.
    const uint64_t neededKiB = bytesToSave / 100 / 1024 * 103;
    // A free count of zero is not taken as too small.
    if (freeKiB != 0 && freeKiB < neededKiB) return Q(GetText("SavePartSmall"));
  }
  return {};
}

CSaveParamDlg::CSaveParamDlg(QWidget* parent, const DiskInfo& scanned, uint64_t bytesToSave)
    : CSkinDialogEx(parent), scanned_(scanned), bytes_(bytesToSave) {
  setWindowTitle(Q(GetText("PrepairRecoverFile")));
  const Remembered& last = LastChoice();
  folder_ = new QLineEdit(last.folder, this);
  // Only a hint: the field itself stays empty, and an empty folder is refused by Accept.
  folder_->setPlaceholderText(QDir::home().filePath(Q(GetSoftCfg("SaveDir"))));
  auto* choose = new CSkinButton(OtherButtonImages("Back"), Q(GetText("SelDir")), this);
  connect(choose, &QPushButton::clicked, this, [this] {
    // Starts at the typed folder; a cancelled dialog returns the empty path, which leaves the
    // field as it was.
    const QString path = QFileDialog::getExistingDirectory(this, Q(GetText("SelDir")), folder_->text());
    if (!path.isEmpty()) folder_->setText(path);
  });

  advancedPart_ = new QWidget(this);
  auto* existingBox = new QGroupBox(Q(GetText("ExistingFileGroup")), advancedPart_);
  auto* existingLayout = new QVBoxLayout(existingBox);
  existing_ = Choices(existingBox, existingLayout,
                      {Q(GetText("AskUser")), Q(GetText("OverwriteFile")), Q(GetText("SkipFile"))}, last.existing);
  auto* errorBox = new QGroupBox(Q(GetText("ReadErrorGroup")), advancedPart_);
  auto* errorLayout = new QVBoxLayout(errorBox);
  readError_ = Choices(errorBox, errorLayout,
                       {Q(GetText("ClearCurrentFile")), Q(GetText("KeepAndSkip")), Q(GetText("RecoverAllData"))},
                       last.readError);
  auto* advancedLayout = new QHBoxLayout(advancedPart_);
  advancedLayout->setContentsMargins(0, 0, 0, 0);
  advancedLayout->addWidget(existingBox);
  advancedLayout->addWidget(errorBox);
  advancedPart_->hide();

  ok_ = new CSkinButton(OtherButtonImages("Recovery"), Q(GetText("OK")), this);
  static_cast<CSkinButton*>(ok_)->SetTextColors(Qt::white, skin::kDisabledText);
  ok_->setDefault(true);
  auto* cancel = new CSkinButton(OtherButtonImages("Back"), Q(GetText("Cancel")), this);
  advanced_ = new CSkinButton(OtherButtonImages("Back"), Q(GetText("AdvSet")), this);
  advanced_->setVisible(SoftCfgOn("ShowSaveSet"));
  connect(ok_, &QPushButton::clicked, this, &CSaveParamDlg::Accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(advanced_, &QPushButton::clicked, this, &CSaveParamDlg::ToggleAdvanced);

  auto* folderRow = new QHBoxLayout;
  folderRow->addWidget(folder_, 1);
  folderRow->addWidget(choose);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(advanced_);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 18, 20, 16);
  layout->setSpacing(10);
  auto* title = new QLabel(Q(GetText("SelSaveDir")), this);
  title->setFont(UiFont("GuideBtn", true));
  layout->addWidget(title);
  layout->addLayout(folderRow);
  layout->addWidget(HintLabel(Q(GetText("SaveOtherPart")), this));
  layout->addWidget(advancedPart_);
  layout->addStretch();
  layout->addLayout(buttons);
  setMinimumWidth(560);
}

void CSaveParamDlg::ToggleAdvanced() {
  const bool show = !advancedPart_->isVisible();
  // The defaults suit nearly everyone: said before the choices open.
  if (show) ShowMessage(this, Q(GetText("NormalDontFixAdvSet")));
  advancedPart_->setVisible(show);
  advanced_->setText(Q(show ? GetText("GeneralSet") : GetText("AdvSet")));
  // Resizes the dialog to fit the group boxes as they appear or vanish.
  adjustSize();
}

void CSaveParamDlg::Accept() {
  const QString problem = FolderProblem(folder_->text(), scanned_, bytes_);
  // On a problem the dialog stays open with what was typed, and nothing is remembered.
  if (!problem.isEmpty()) {
    ShowMessage(this, problem);
    return;
  }
  // Remembered only after the check passes, so a refused folder never prefills the next dialog.
  LastChoice() = {folder_->text(), existing_->checkedId(), readError_->checkedId()};
  accept();
}

}  // namespace vorsa::ui
