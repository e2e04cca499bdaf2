/*
 * Lets the user pick what to scan. A background listing job, watched by a progress window and a 50
 * ms timer, fills list_, which BuildPanelGroups turns into the panel's groups on every Rebuild.
 * Starting a scan resolves the selected entry back to its DiskInfo in list_ by kind and key,
 * settles mode and settings and emits scanRequested. A chosen saved scan is instead read on a
 * BackgroundJob from a copy of the list, and its result comes back to the GUI thread through a
 * queued call to SaveLoaded, which emits resumeRequested. Choosing a folder or image adds a device
 * to list_ and rebuilds.
 */
#include "ui/device_picker.h"

#include <unistd.h>

#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cerrno>

#include "appkit/scan_parts.h"
#include "foundation/config.h"
#include "foundation/events.h"
#include "foundation/size_text.h"
#include "layout/volume_boot.h"
#include "persist/image_device.h"
#include "persist/saved_scans.h"
#include "ui/privilege.h"
#include "ui/progress_windows.h"
#include "ui/recovery_modes.h"
#include "ui/saved_scan_dialog.h"
#include "ui/scan_settings_dialog.h"
#include "ui/skin.h"
#include "ui/texts.h"

namespace vorsa::ui {
namespace {

// What the listing does, told to the modal progress window in the
// language's texts.
class PickerProgress final : public EnumerationProgress {
 public:
  void ExaminingDisk(const std::string& devicePath) override {
    Status().PostStepText(GetText("WaitGetPartInfo"), GetText("ExaminingDisk"), devicePath);
  }
  void VolumeFound(size_t volumesSoFar, const DiskInfo& volume) override {
    // The newest status is kept so Finished can post it again as the final one; when no volume was
    // found, nothing final is posted.
    last_ = EnumerationStatus{static_cast<uint32_t>(volumesSoFar), volume.displayName, volume.fsName, volume.volumeLabel};
    Status().PostStatus(*last_);
  }
  void Finished() override {
    if (last_) Status().PostFinalStatus(*last_);
  }

 private:
  std::optional<EnumerationStatus> last_;
};

// Permission refusals are the ones that restarting as root could lift.
bool NeedsRoot(int error) { return error == EACCES || error == EPERM; }

// What every device entry shares: whether it can be chosen, and the tooltip
// that says why not, or else `about` (its path and what more is known).
void SetAvailability(PanelEntry& entry, const DiskInfo& device, const std::string& about) {
  entry.removable = device.removable != 0;
  // A device that refused to open cannot be chosen, whatever its selectable flag says, and its
  // refusal replaces the detail line.
  entry.selectable = device.selectable != 0 && device.openRefusal.empty();
  if (!device.openRefusal.empty()) {
    entry.detail = Q(device.openRefusal);
    entry.toolTip = Q(GetText("CannotOpenDevice")) + QStringLiteral("\n") + Q(device.openRefusal);
  } else {
    entry.toolTip = entry.selectable ? Q(about) : Q(GetText("NotForThisMode"));
  }
}

PanelEntry VolumeEntry(const DiskInfo& volume) {
  PanelEntry entry;
  entry.kind = EntryKind::Volume;
  entry.key = Q(volume.volumePath);
  entry.title = Q(volume.displayName);
  const std::string total = SectorSizeText(volume.sectorCount);
  // Capacity and the usage bar appear only for a mounted volume whose free count does not exceed
  // its total, so the used count never goes below zero.
  if (!volume.mountPoint.empty() && volume.sectorCount >= volume.freeSectors) {
    entry.detail = Q(FormatText(GetText("PartCapacityInfo"),
                                {std::string_view(SectorSizeText(volume.freeSectors)), std::string_view(total)}));
    // Share in use: 1000 sectors with 250 free give 0.75; a zero total gives 0 instead of dividing
    // by zero.
    entry.used = volume.sectorCount ? static_cast<double>(volume.sectorCount - volume.freeSectors) /
                                          static_cast<double>(volume.sectorCount)
                                    : 0;
  } else {
    // Unmounted volumes show the file system name, when known, before the size.
    entry.detail = Q(volume.fsName.empty() ? total : volume.fsName + "  " + total);
  }
  SetAvailability(entry, volume, volume.volumePath + (volume.mountPoint.empty() ? "" : "  " + volume.mountPoint));
  return entry;
}

PanelEntry DiskEntry(const DiskInfo& disk) {
  PanelEntry entry;
  entry.kind = EntryKind::Disk;
  entry.key = Q(disk.openPath);
  entry.title = Q(disk.displayName);
  entry.detail = Q(SectorSizeText(disk.diskSectorCount));
  SetAvailability(entry, disk, disk.openPath + (disk.modelName.empty() ? "" : "  " + disk.modelName));
  return entry;
}

// The chosen value of an extra entry, shown from its last '/' on.
QString LastPart(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  // From '/data/scans/disk.img' this gives 'disk.img'; a path without a '/' or ending in one is
  // shown whole.
  return Q(slash == std::string::npos || slash + 1 == path.size() ? path : path.substr(slash + 1));
}

}  // namespace

std::vector<PanelGroup> BuildPanelGroups(const std::vector<DiskInfo>& list, RecoveryMode lastScanMode,
                                         bool cloneEdition, const ScanSaveEntry* save) {
  PanelGroup volumes{1, Q(GetText("Part")), {}, false};
  PanelGroup disks{2, Q(GetText("Disk")), {}, false};
  const DiskInfo* folder = nullptr;
  const DiskInfo* image = nullptr;
  // Volumes and disks each get an entry; for folders and images only the last one in the list is
  // remembered, as a pointer into list.
  for (const DiskInfo& device : list) {
    switch (device.deviceKind) {
      case DeviceKind::Volume: volumes.entries.push_back(VolumeEntry(device)); break;
      case DeviceKind::Disk: disks.entries.push_back(DiskEntry(device)); break;
      case DeviceKind::Folder: folder = &device; break;
      case DeviceKind::Image: image = &device; break;
      case DeviceKind::None: break;
    }
  }
  std::vector<PanelGroup> groups{std::move(volumes), std::move(disks)};
  // The clone edition offers only volumes and disks.
  if (cloneEdition) return groups;

  PanelGroup other{3, Q(GetText("Other")), {}, false};
  // The saved-scan entry has no key until a save is chosen; an empty key marks the placeholder,
  // which ResolveSelection and StartScan treat as nothing chosen.
  PanelEntry saved{EntryKind::SavedScan, {}, Q(GetText("LoadScanSave")), Q(GetText("ClickToChoose")),
                   true, false, -1, {}};
  if (save) {
    saved.key = Q(save->dataPath);
    saved.detail = Q(save->saveTime);
    saved.toolTip = Q(save->displayName) + QStringLiteral("\n") + saved.key;
  }
  other.entries.push_back(saved);
  // No folder entry when the last scan mode is Formatted or LostPartition.
  if (lastScanMode != RecoveryMode::Formatted && lastScanMode != RecoveryMode::LostPartition) {
    PanelEntry entry{EntryKind::Folder, {}, Q(GetText("SetScanLocal")), Q(GetText("ClickToChoose")), true, false, -1, {}};
    if (folder) {
      entry.key = Q(folder->sourcePath);
      entry.detail = LastPart(folder->sourcePath);
      entry.toolTip = entry.key;
    }
    other.entries.push_back(entry);
  }
  PanelEntry entry{EntryKind::Image, {}, Q(GetText("LoadDevImg")), Q(GetText("ClickToChoose")), true, false, -1, {}};
  if (image) {
    entry.key = Q(image->openPath);
    entry.detail = LastPart(image->openPath) + QStringLiteral("  ") + Q(SectorSizeText(image->diskSectorCount));
    entry.toolTip = entry.key;
  }
  other.entries.push_back(entry);
  groups.push_back(std::move(other));
  return groups;
}

std::optional<DiskInfo> FolderDevice(const std::vector<DiskInfo>& list, const std::string& folder) {
  const DiskInfo* best = nullptr;
  for (const DiskInfo& device : list) {
    if (device.deviceKind != DeviceKind::Volume || device.mountPoint.empty()) continue;
    const std::string& mount = device.mountPoint;
    // A folder is below a mount point only at a '/' boundary: '/home/a' is below '/home' but
    // '/homework' is not; under the root mount any absolute path other than '/' counts.
    const bool below = mount == "/" ? folder.size() > 1 && folder[0] == '/'
                                    : folder.size() > mount.size() && folder.starts_with(mount) && folder[mount.size()] == '/';
    // The longest matching mount point wins, so with '/' and '/home' mounted, '/home/a' gets the
    // '/home' volume.
    if (below && (!best || mount.size() > best->mountPoint.size())) best = &device;
  }
  if (!best) return std::nullopt;
  // The result is a copy of that volume retagged as a folder device, with the folder as its source
  // path.
  DiskInfo target = *best;
  target.deviceKind = DeviceKind::Folder;
  target.sourcePath = folder;
  return target;
}

CDevSelDlg::CDevSelDlg(QWidget* parent) : CSkinChildDialog(parent), reporter_(std::make_unique<PickerProgress>()) {
  title_ = new QLabel(this);
  title_->setFont(UiFont("MenuNom", true));
  hint_ = HintLabel(Q(GetText("ClickScanData")), this);
  panel_ = new CDevWnd;
  scroll_ = new QScrollArea(this);
  scroll_->setWidget(panel_);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  // With no horizontal scrolling the panel takes the viewport's width and grows downwards through
  // its own height-for-width.
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  // Neither fills its background, so the dialog's own painting stays visible behind the panel.
  panel_->setAutoFillBackground(false);

  // Disks need administrator rights: said plainly, with the way to get them.
  rootOffer_ = new CSkinChildDialog(this, "Other/DescBg.bmp");
  rootText_ = new QLabel(Q(GetText("NeedRootInfo")), rootOffer_);
  rootText_->setWordWrap(true);
  auto* restart = new CSkinButton(OtherButtonImages("Refresh"), Q(GetText("RestartAsRoot")), rootOffer_);
  connect(restart, &QPushButton::clicked, this, &CDevSelDlg::OfferRoot);
  auto* offerLayout = new QHBoxLayout(rootOffer_);
  offerLayout->setContentsMargins(16, 10, 12, 10);
  offerLayout->addWidget(rootText_, 1);
  offerLayout->addWidget(restart);
  // Hidden until a listing reports a permission refusal.
  rootOffer_->hide();

  settingsCheck_ = new QCheckBox(Q(GetText("EnableScanParamSet")), this);
  connect(settingsCheck_, &QCheckBox::clicked, this,
          [this](bool on) { ShowHint(Q(on ? GetText("ClickScanSetParam") : GetText("DisableScanParam"))); });
  auto button = [this](const std::string& images, const QString& text) {
    auto* b = new CSkinButton(OtherButtonImages(images), text, this);
    b->setFont(UiFont("GuideBtn"));
    return b;
  };
  back_ = button("Back", Q(GetText("Back")));
  refresh_ = button("Refresh", Q(GetText("Refresh")));
  loadImage_ = button("LoadImg", Q(GetText("LoadImg")));
  scan_ = button("Scan", Q(GetText("Scan")));
  scan_->SetTextColors(Qt::white, QColor(230, 236, 245));
  scan_->setMinimumWidth(140);
  connect(back_, &QPushButton::clicked, this, &CDevSelDlg::backRequested);
  connect(refresh_, &QPushButton::clicked, this, &CDevSelDlg::Refresh);
  connect(scan_, &QPushButton::clicked, this, [this] { StartScan(false); });
  connect(loadImage_, &QPushButton::clicked, this, [this] {
    const QString path = QFileDialog::getOpenFileName(this, Q(GetText("LoadDevImg")));
    if (!path.isEmpty()) ChooseImage(path);
  });
  connect(panel_, &CDevWnd::entryClicked, this, &CDevSelDlg::EntryClicked);
  connect(panel_, &CDevWnd::entryDoubleClicked, this, [this](const PanelEntry&) { StartScan(true); });

  auto* bottom = new QHBoxLayout;
  bottom->setSpacing(10);
  bottom->addWidget(settingsCheck_);
  bottom->addStretch();
  bottom->addWidget(back_);
  bottom->addWidget(refresh_);
  bottom->addWidget(loadImage_);
  bottom->addWidget(scan_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(28, 20, 28, 20);
  layout->setSpacing(10);
  layout->addWidget(title_);
  layout->addWidget(hint_);
  layout->addWidget(rootOffer_);
  layout->addWidget(scroll_, 1);
  layout->addLayout(bottom);

  // Checks every 50 ms whether the listing has ended; the timer runs only between Refresh and that
  // end.
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, &CDevSelDlg::PollRefresh);
  SetMode(RecoveryMode::DeepScan);
}

// The listing's and the loading's jobs are cancelled and their threads joined.
CDevSelDlg::~CDevSelDlg() = default;

// The mode's filter takes effect when the next listing ends, since the list is not rebuilt here.
void CDevSelDlg::SetMode(RecoveryMode mode) {
  mode_ = mode;
  title_->setText(Q(FormatText(GetText("PickerTitle"), {std::string_view(ModeCaption(mode).toStdString())})));
  ShowHint(Q(GetText("ClickScanData")));
}

void CDevSelDlg::ShowHint(const QString& text) { hint_->setText(text); }

void CDevSelDlg::SetBackVisible(bool visible) { back_->setVisible(visible); }

void CDevSelDlg::SetSettingsCheckVisible(bool visible) { settingsCheck_->setVisible(visible); }

void CDevSelDlg::Refresh() {
  if (listing_) return;
  refresh_->setEnabled(false);
  // Refresh and Scan stay disabled until PollRefresh sees the job end.
  scan_->setEnabled(false);
  refused_.clear();
  listing_ = std::make_unique<DeviceListJob>(SystemPaths{}, nullptr, reporter_.get());
  // The window goes when the job has ended; the job is never waited for.
  (new CProgressDlg(this, listing_->job()))->open();
  poll_.start();
}

void CDevSelDlg::PollRefresh() {
  if (!listing_ || !listing_->job().Ended()) return;
  poll_.stop();
  for (Event& event : listing_->job().TakeEvents())
    if (auto* listed = std::get_if<DevicesListed>(&event)) refused_ = std::move(listed->refused);
  listing_.reset();  // it has ended: its thread is done
  refresh_->setEnabled(true);
  scan_->setEnabled(true);
  // list_ is replaced by the merged, mode-filtered list; a pending image is placed into it so the
  // selection below can find it.
  list_ = MergeForPicker(ModeFilter(mode_));
  if (pendingSource_) {
    if (pendingSource_->deviceKind == DeviceKind::Image) PlaceImageDevice(list_, *pendingSource_);
  }
  Rebuild();
  bool anySelectable = false;
  for (const DiskInfo& device : list_) anySelectable = anySelectable || device.selectable;
  bool rootWouldHelp = false;
  for (const RefusedDisk& disk : refused_) rootWouldHelp = rootWouldHelp || NeedsRoot(disk.error);
  // The offer shows only when some refusal was a permission error and the program is not already
  // running as root.
  rootOffer_->setVisible(rootWouldHelp && !RunningAsRoot());
  if (!anySelectable) {
    // With nothing choosable, the hint depends on whether only removable devices are listed, by
    // mode or by the ShowUsbDev setting.
    const bool removableOnly = mode_ == RecoveryMode::UsbCard || SoftCfgOn("ShowUsbDev");
    ShowHint(Q(removableOnly ? GetText("UsbErr") : GetText("GetDevErr")));
  } else {
    ShowHint(Q(GetText("ClickScanData")));
  }
  // Reselected after Rebuild, and only once: pendingSource_ is dropped afterwards.
  if (pendingSource_) {
    const DiskInfo& source = *pendingSource_;
    switch (source.deviceKind) {
      case DeviceKind::Image: panel_->Select(EntryKind::Image, Q(source.openPath)); break;
      case DeviceKind::Volume: panel_->Select(EntryKind::Volume, Q(source.volumePath)); break;
      case DeviceKind::Disk: panel_->Select(EntryKind::Disk, Q(source.openPath)); break;
      default: break;
    }
    pendingSource_.reset();
  }
  emit refreshed();
}

void CDevSelDlg::Rebuild() {
  // The last scan mode comes from the current device, and it decides whether a folder entry is
  // offered.
  panel_->SetGroups(BuildPanelGroups(list_, Devices().currentDevice.recoveryMode, GetBaseCfg("Version") == "DiskClone",
                                     save_ ? &*save_ : nullptr));
}

void CDevSelDlg::EntryClicked(const PanelEntry& entry) {
  // Volumes and disks need nothing here, as the panel has already selected them; a folder entry
  // asks for a folder on every click, an image entry only while none is chosen.
  if (entry.kind == EntryKind::Folder) {
    const QString path = QFileDialog::getExistingDirectory(this, Q(GetText("SelPath")));
    if (!path.isEmpty()) ChooseFolder(path);
  } else if (entry.kind == EntryKind::SavedScan) {
    OpenSaveList();
  } else if (entry.kind == EntryKind::Image && entry.key.isEmpty()) {
    const QString path = QFileDialog::getOpenFileName(this, Q(GetText("LoadDevImg")));
    if (!path.isEmpty()) ChooseImage(path);
  }
}

bool CDevSelDlg::ChooseFolder(const QString& path) {
  std::string folder = path.toStdString();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  auto target = FolderDevice(list_, folder);
  if (!target) {
    vorsa::ui::ShowMessage(this, Q(GetText("SelInvalidScanDir")));
    return false;
  }
  // At most one folder device is kept in the list.
  std::erase_if(list_, [](const DiskInfo& d) { return d.deviceKind == DeviceKind::Folder; });
  list_.push_back(*target);
  Rebuild();
  panel_->Select(EntryKind::Folder, Q(folder));
  return true;
}

bool CDevSelDlg::ChooseImage(const QString& path) {
  DiskInfo image;
  if (!OpenImageDevice(path.toStdString(), &image, channel_)) return false;
  PlaceImageDevice(list_, image);
  Rebuild();
  panel_->Select(EntryKind::Image, Q(image.openPath));
  return true;
}

void CDevSelDlg::OpenSaveList() {
  std::string error;
  std::optional<std::vector<ScanSaveEntry>> entries = ReadScanSaveIndex(ScanSaveFolder(), &error);
  if (!entries) {
    vorsa::ui::ShowMessage(this, Q(FormatText(GetText("SaveListUnreadable"), {std::string_view(error)})));
    return;
  }
  if (entries->empty()) {
    vorsa::ui::ShowMessage(this, Q(GetText("NoSavedScans")));
    return;
  }
  CScanSaveDlg dialog(this, ScanSaveFolder(), std::move(*entries));
  const bool chosen = dialog.exec() == QDialog::Accepted && dialog.chosen();
  if (chosen) {
    ChooseSave(*dialog.chosen());
  } else if (save_ && !std::filesystem::exists(save_->dataPath)) {
    save_.reset();  // deleted in the list
    Rebuild();
  }
}

void CDevSelDlg::ChooseSave(const ScanSaveEntry& save) {
  save_ = save;
  Rebuild();
  panel_->Select(EntryKind::SavedScan, Q(save.dataPath));
}

void CDevSelDlg::LoadSave(const ScanSaveEntry& save) {
  // One load at a time; a request while loading is ignored.
  if (loadingSave()) return;
  loader_.reset();  // the last load has told its end
  scan_->setEnabled(false);
  ShowHint(Q(GetText("LoadingSave")));
  // The worker takes copies of the save and of list_, so it never reads state the GUI thread
  // changes meanwhile; this is used only for the queued call back.
  loader_ = std::make_unique<BackgroundJob>(JobKind::Save, [this, save, list = list_](const ScanTask& word) {
    // Passed to LoadScanData as its stop test; true once a stop has been asked on the job's word.
    const auto stopped = [&word] { return word.Is(RunState::StopRequested); };
    std::optional<DiskInfo> target;
    std::shared_ptr<SavedScan> loaded;
    std::string why;
    if (!std::filesystem::exists(save.dataPath)) {
      why = FormatText(GetText("SaveFileMissing"), {std::string_view(save.dataPath)});
    } else if (!(target = ResolveSavedScan(save, list, [&list](const std::string& folder) {
                   return FolderDevice(list, folder);
                 }))) {
      // Images and folders are named by their source path, other devices by their display name.
      const bool named = save.deviceKind == DeviceKind::Image || save.deviceKind == DeviceKind::Folder;
      why = FormatText(GetText("SaveDeviceMissing"), {std::string_view(named ? save.sourcePath : save.displayName)});
    } else if (LoadedScan read = LoadScanData(save.dataPath, *target, stopped); !read) {
      // A cancelled load leaves why empty, so SaveLoaded shows no message.
      if (!stopped())
        why = FormatText(GetText("SaveUnreadable"), {std::string_view(save.dataPath), std::string_view(read.reason)});
      // Clearing target tells SaveLoaded the load failed.
      target.reset();
    } else {
      loaded = std::make_shared<SavedScan>(std::move(*read.scan));
    }
    // Queued onto the dialog's thread, where SaveLoaded runs and touches the widgets.
    QMetaObject::invokeMethod(
        this, [this, target, loaded, why = Q(why)] { SaveLoaded(target, loaded, why); }, Qt::QueuedConnection);
  });
  // The window goes when the load has ended; Cancel stops it.
  (new CProgressDlg(this, loader_->job()))->open();
}

void CDevSelDlg::SaveLoaded(std::optional<DiskInfo> target, std::shared_ptr<SavedScan> save, const QString& why) {
  scan_->setEnabled(true);
  ShowHint(Q(GetText("ClickScanData")));
  // A failed or cancelled load only re-enables Scan, with a message when there is a reason.
  if (!target) {
    if (!why.isEmpty()) vorsa::ui::ShowMessage(this, why);
    return;
  }
  // mayStart_, when set, can refuse a new scan; the loaded save is then dropped.
  if (mayStart_ && !mayStart_()) {
    vorsa::ui::ShowMessage(this, Q(GetText("WaitHandLastData")));
    return;
  }
  // The scan goes on in the mode it was saved in.
  const RecoveryMode mode = target->recoveryMode == RecoveryMode::None ? mode_ : target->recoveryMode;
  target->recoveryMode = SettleRecoveryMode(*target, mode);
  const ScanSettings settings = FrontEndScanSettings(*target, mode);
  Devices().currentDevice = *target;
  emit resumeRequested(*target, mode, settings, std::move(save));
}

// Returns true only when a matching save was found, the user agreed and its load has begun; the
// scan then starts from SaveLoaded.
bool CDevSelDlg::OfferSavedScan(const DiskInfo& target) {
  // An index that cannot be read offers nothing: the scan starts afresh.
  std::string unread;
  const std::optional<std::vector<ScanSaveEntry>> entries = ReadScanSaveIndex(ScanSaveFolder(), &unread);
  if (!entries) return false;
  const std::optional<size_t> newest = ChooseSavedScan(target, *entries);
  // With no matching save or a No answer, the scan starts afresh.
  if (!newest || !AskQuestion(this, Q(GetText("UseSaveData")), Q(GetText("Yes")), Q(GetText("No")))) return false;
  LoadSave((*entries)[*newest]);
  return true;
}

std::optional<DiskInfo> CDevSelDlg::ResolveSelection(QString* why) const {
  const PanelEntry* entry = panel_->selected();
  // No selection, or a placeholder entry with no key, gets a message asking for the kind of thing
  // still missing.
  if (!entry || entry->key.isEmpty()) {
    const EntryKind kind = entry ? entry->kind : EntryKind::Volume;
    *why = Q(!entry                          ? GetText("PleaseSelScanDev")
             : kind == EntryKind::SavedScan ? GetText("PleaseSelSchedule")
             : kind == EntryKind::Folder    ? GetText("PleaseSelScanDir")
             : kind == EntryKind::Image     ? GetText("PleaseSelImg")
                                            : GetText("PleaseSelScanDev"));
    return std::nullopt;
  }
  const std::string key = entry->key.toStdString();
  for (const DiskInfo& device : list_) {
    // Entry and device kinds are compared by their numeric values.
    if (static_cast<int>(device.deviceKind) != static_cast<int>(entry->kind)) continue;
    // The key field depends on the kind: volume path for volumes, source path for folders, open
    // path for disks and images; keys match case-insensitively.
    const std::string& path = device.deviceKind == DeviceKind::Volume ? device.volumePath
                              : device.deviceKind == DeviceKind::Folder ? device.sourcePath
                                                                        : device.openPath;
    if (QString::compare(Q(path), entry->key, Qt::CaseInsensitive) == 0) return device;
  }
  *why = Q(GetText("PleaseSelScanDev"));
  return std::nullopt;
}

void CDevSelDlg::StartScan(bool ask) {
  if (loadingSave()) return;  // the save's scan starts when it is loaded
  if (mayStart_ && !mayStart_()) {
    vorsa::ui::ShowMessage(this, Q(GetText("WaitHandLastData")));
    return;
  }
  const PanelEntry* entry = panel_->selected();
  // A chosen saved scan is loaded rather than resolved; its scan starts once loading ends.
  if (entry && entry->kind == EntryKind::SavedScan && !entry->key.isEmpty()) {
    if (save_) LoadSave(*save_);
    return;
  }
  QString why;
  std::optional<DiskInfo> target = ResolveSelection(&why);
  if (!target) {
    vorsa::ui::ShowMessage(this, why);
    return;
  }
  // A device with either sector count zero is refused before any question is asked.
  if (target->diskSectorCount == 0 || target->sectorCount == 0) {
    vorsa::ui::ShowMessage(this, Q(GetText("DevSizeZero")));
    return;
  }
  if (ask && !AskQuestion(this, Q(FormatText(GetText("ScanDevNow"), {std::string_view(target->displayName)})))) return;
  if (OfferSavedScan(*target)) return;
  // Sizes are sector counts shifted right by 21, that is divided by 2,097,152: 4,194,304 sectors
  // print as 2.
  ReportEvent(12,
              FormatText("%u(GB) %u(GB)  ", {target->sectorCount >> 21, target->freeSectors >> 21}) + target->fsName +
                  "  " + target->volumeLabel,
              true);
  target->recoveryMode = SettleRecoveryMode(*target, mode_);
  ScanSettings settings = FrontEndScanSettings(*target, mode_);
  // The settings dialog opens only while its check box is shown and ticked; a cancel keeps the
  // default settings.
  if (settingsCheck_->isVisible() && settingsCheck_->isChecked()) {
    CDeepScanSetDlg dialog(this, *target, settings);
    if (dialog.exec() == QDialog::Accepted) settings = dialog.settings();
  }
  // The current device is set before the signal, so receivers already see it.
  Devices().currentDevice = *target;
  emit scanRequested(*target, mode_, settings);
}

void CDevSelDlg::mousePressEvent(QMouseEvent* event) {
  // The scan-bitmap view hides at the top left, behind Ctrl and the right button.
  if (event->button() == Qt::RightButton && (event->modifiers() & Qt::ControlModifier) &&
      QRect(0, 0, 20, 20).contains(event->position().toPoint())) {
    emit diagnosticsRequested();
    return;
  }
  CSkinChildDialog::mousePressEvent(event);
}

void CDevSelDlg::OfferRoot() {
  if (AskQuestion(this, Q(GetText("RestartAsRootAsk")), Q(GetText("RestartAsRoot")), Q(GetText("Cancel"))))
    RestartAsRoot(this);
}

}  // namespace vorsa::ui
