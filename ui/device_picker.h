// The device picker page: the devices the chosen mode may scan, folders on
// mounted volumes, disk images and saved scans; refreshing the list on a
// worker; turning the choice into the device a scan reads.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "device/device_list.h"
#include "foundation/records.h"
#include "persist/saved_scan_file.h"
#include "persist/scan_save_index.h"
#include "scan/scan_settings.h"
#include "ui/background_job.h"
#include "ui/device_panel.h"
#include "ui/message_dlg.h"
#include "ui/skin_widgets.h"

class QScrollArea;

namespace vorsa::ui {

// The picker's groups for `list` in `mode` (volumes, disks, then the other
// sources unless `cloneEdition`); the folder entry is left out after a
// scan in mode 3 or 6. The folder, image and `save` are those already chosen.
std::vector<PanelGroup> BuildPanelGroups(const std::vector<DiskInfo>& list, RecoveryMode lastScanMode,
                                         bool cloneEdition, const ScanSaveEntry* save = nullptr);

// The volume of `list` a folder lies on (the mounted volume with the
// longest mount point above it), or nothing for a folder on no listed
// volume and for a volume's top folder itself.
std::optional<DiskInfo> FolderDevice(const std::vector<DiskInfo>& list, const std::string& folder);

class CDevSelDlg : public CSkinChildDialog {
  Q_OBJECT
 public:
  explicit CDevSelDlg(QWidget* parent = nullptr);
  ~CDevSelDlg() override;

  // The mode the picker lists devices for; shows the page's state for it
  // and lists the devices again.
  void SetMode(RecoveryMode mode);
  RecoveryMode mode() const { return mode_; }
  // Lists the devices again on a worker, under the modal progress window.
  void Refresh();
  bool refreshing() const { return listing_ != nullptr; }
  // A source to choose once the list is there (`vorsa SOURCE`).
  void ChooseSourceLater(const DiskInfo& source) { pendingSource_ = source; }
  // The folder or image the user picked in the file dialogs.
  bool ChooseFolder(const QString& path);
  bool ChooseImage(const QString& path);
  // The saved scan to go on from, as chosen in the list of saves.
  void ChooseSave(const ScanSaveEntry& save);
  // A saved scan is being resolved and loaded.
  bool loadingSave() const { return loader_ && !loader_->ended(); }
  // Starts the scan of the selection; `ask` for the double click's question.
  void StartScan(bool ask);
  void SetBackVisible(bool visible);
  void SetSettingsCheckVisible(bool visible);
  void ShowHint(const QString& text);
  // Where the main window answers whether a scan may start now.
  void SetScanGate(std::function<bool()> mayStart) { mayStart_ = std::move(mayStart); }

  CDevWnd* panel() const { return panel_; }
  QCheckBox* settingsCheck() const { return settingsCheck_; }
  QPushButton* scanButton() const { return scan_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* refreshButton() const { return refresh_; }
  QWidget* rootOffer() const { return rootOffer_; }
  const std::vector<DiskInfo>& deviceList() const { return list_; }
  // The device the selection stands for, or the text of why there is none.
  std::optional<DiskInfo> ResolveSelection(QString* why) const;

 signals:
  void backRequested();
  void scanRequested(const DiskInfo& target, RecoveryMode mode, const ScanSettings& settings);
  // A scan that goes on from `save`, loaded from the target's saveFilePath.
  void resumeRequested(const DiskInfo& target, RecoveryMode mode, const ScanSettings& settings,
                       std::shared_ptr<SavedScan> save);
  // The user asked for the scan-bitmap view (Ctrl + right click at the top left).
  void diagnosticsRequested();
  void refreshed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void PollRefresh();
  void Rebuild();
  void EntryClicked(const PanelEntry& entry);
  void OfferRoot();
  void OpenSaveList();
  // Finds the device of `save` and loads it, on a worker; the scan goes on from it.
  void LoadSave(const ScanSaveEntry& save);
  // Asks whether a scan of `target` goes on from its newest save; true when
  // that save is being loaded.
  bool OfferSavedScan(const DiskInfo& target);
  // `why` empty with no target: the load was cancelled.
  void SaveLoaded(std::optional<DiskInfo> target, std::shared_ptr<SavedScan> save, const QString& why);

  RecoveryMode mode_ = RecoveryMode::DeepScan;
  std::vector<DiskInfo> list_;
  std::optional<DiskInfo> pendingSource_;
  DialogChannel channel_{this};
  std::unique_ptr<EnumerationProgress> reporter_;  // the listing's progress in the language's texts
  std::unique_ptr<DeviceListJob> listing_;         // while the devices are listed
  std::vector<RefusedDisk> refused_;               // by the last listing
  QTimer poll_;
  std::function<bool()> mayStart_;
  std::optional<ScanSaveEntry> save_;  // chosen in the list of saves
  std::unique_ptr<BackgroundJob> loader_;  // while a save is loaded, and after until the next

  CDevWnd* panel_;
  QScrollArea* scroll_;
  QLabel* title_;
  QLabel* hint_;
  QWidget* rootOffer_;
  QLabel* rootText_;
  QCheckBox* settingsCheck_;
  CSkinButton* scan_;
  CSkinButton* back_;
  CSkinButton* refresh_;
  CSkinButton* loadImage_;
};

}  // namespace vorsa::ui
