// The list of saved scans the picker offers to go on from: the entries of
// the save folder's index, newest first, with the device each was made of,
// when it was saved and how much of the scan it holds.
#pragma once

#include <QTreeWidget>
#include <filesystem>
#include <optional>
#include <vector>

#include "persist/scan_save_index.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

// `entries` (the index of `folder`, in file order); the rows show them
// newest first. Delete removes a save from the index, and its file.
class CScanSaveDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  CScanSaveDlg(QWidget* parent, std::filesystem::path folder, std::vector<ScanSaveEntry> entries);

  // The entry chosen with Load.
  const std::optional<ScanSaveEntry>& chosen() const { return chosen_; }
  QTreeWidget* list() const { return list_; }
  QPushButton* loadButton() const { return load_; }
  QPushButton* deleteButton() const { return delete_; }

 private:
  void ListRows();
  // The entry of the current row; a message when there is none.
  std::optional<size_t> CurrentEntry();
  void Load();
  void Delete();

  std::filesystem::path folder_;
  std::vector<ScanSaveEntry> entries_;
  std::optional<ScanSaveEntry> chosen_;
  QTreeWidget* list_;
  QPushButton* load_;
  QPushButton* delete_;
};

// The rows' order: newest save first; of two saved in one second, the one
// added to the index later.
std::vector<size_t> NewestFirst(const std::vector<ScanSaveEntry>& entries);

}  // namespace vorsa::ui
