// The scan settings dialog: the general page (scan range, priority range,
// options) and the file-type page (the type table by category, each with
// its own select all and none, and a search box that filters the types as
// one types).
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QTreeWidget>
#include <map>
#include <vector>

#include "carve/file_types.h"
#include "foundation/records.h"
#include "scan/scan_settings.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

// The general page's check boxes and the option byte each shows.
enum class ScanOption {
  ClusterAligned, ShowAllFiles, SearchFat, SearchNtfs, SearchExfat, SearchGpt,
  ReReadOnError, PreciseOffice, FixIllegalNames, HideKnownCarved, BuildPartitions,
};

// Fits the priority range into the scan range: a start before the scan
// start moves to it, one after the scan end moves to the end, and a range
// reaching past the scan end is cut there.
void FitPriorityRange(ScanSettings& settings);

// "%u(GB)" of a decimal sector count being typed; "0(GB)" for three digits
// or fewer.
QString GigabyteLabel(const QString& text);

class CDeepScanSetDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  CDeepScanSetDlg(QWidget* parent, const DiskInfo& device, const ScanSettings& defaults);

  // The settings as confirmed (the defaults until OK).
  const ScanSettings& settings() const { return settings_; }
  QLineEdit* edit(int index) const { return edits_[index]; }  // 0 scan start, 1 size, 2 priority start, 3 size
  QLabel* gigabytes(int index) const { return gigabytes_[index]; }
  QCheckBox* option(ScanOption which) const { return options_.at(which); }
  QLineEdit* typeSearch() const { return search_; }
  QTreeWidget* typeTree() const { return tree_; }
  QPushButton* okButton() const { return ok_; }
  void ShowFileTypes(bool show);
  // The type rows as edited.
  const std::vector<FileTypeInfo>& types() const { return types_; }
  // Ticks all types of a category, or none.
  void SetCategory(int32_t category, bool on);
  // The category's tree row.
  QTreeWidgetItem* categoryItem(int32_t category) const;

 private:
  QWidget* MakeGeneralPage();
  QWidget* MakeFileTypePage();
  void LoadOptions(const ScanSettings& settings);
  void Filter(const QString& text);
  void ItemChanged(QTreeWidgetItem* item);
  void Accept();
  void UseDefaults();

  DiskInfo device_;
  ScanSettings defaults_;
  ScanSettings settings_;
  std::vector<FileTypeInfo> types_;
  std::vector<FileCategory> categories_;
  QStackedWidget* pages_;
  QAbstractButton* tabs_[2] = {};
  QLineEdit* edits_[4] = {};
  QLabel* gigabytes_[4] = {};
  std::map<ScanOption, QCheckBox*> options_;
  QLineEdit* search_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QPushButton* ok_ = nullptr;
  bool updating_ = false;
};

}  // namespace vorsa::ui
