// The results page: while a scan runs, its progress bar across the top;
// below it the explorer of what was found: the view buttons, the folder
// tree, the file list or the thumbnails, the preview of the file chosen,
// the selection line and the recover button.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QListView>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <utility>

#include "recovery/save.h"
#include "ui/preview_pane.h"
#include "ui/progress_windows.h"
#include "ui/result_models.h"
#include "ui/scan_job.h"
#include "ui/skin_widgets.h"

namespace vorsa::ui {

// A thumbnail cell: the check box, the picture below it and the name.
inline constexpr QSize kThumbnailCell{130, 176};
struct ThumbnailCellRects {
  QRect check;
  QRect picture;
  QRect name;
};
ThumbnailCellRects ThumbnailCellLayout(const QRect& cell, const QStyle* style, const QWidget* widget);

// What a save ended with, for its summary window.
struct SaveOutcome {
  QString folder;
  QString summary;      // the engine's closing words
  QStringList problems;  // "path: reason" of the files not saved whole
  bool completed = false;
};

// The end of a save: what was saved, what was not and why, and a button
// that opens the folder.
class CSupportSoftDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  CSupportSoftDlg(QWidget* parent, const SaveOutcome& outcome);
  QString text() const { return text_->text(); }
  QPushButton* openFolderButton() const { return openFolder_; }

 private:
  QLabel* text_;
  QPushButton* openFolder_;
};

// The preview of one file in a window of its own (a double-click on it):
// the same preview as under the list, larger, with Close.
class CPreviewWindow : public CSkinDialogEx {
  Q_OBJECT
 public:
  explicit CPreviewWindow(QWidget* parent);
  CPreviewDlg* preview() const { return preview_; }

 private:
  CPreviewDlg* preview_;
};

// Asks the new name of a found file or folder. Only the name shown and
// used when saving changes; nothing is written to the device.
class CFixFileInfoDlg : public CSkinDialogEx {
  Q_OBJECT
 public:
  explicit CFixFileInfoDlg(QWidget* parent);
  QLineEdit* nameEdit() const { return edit_; }
  QPushButton* okButton() const { return ok_; }

 private:
  QLineEdit* edit_;
  QPushButton* ok_;
};

class CZeverDlg : public CSkinChildDialog {
  Q_OBJECT
 public:
  explicit CZeverDlg(QWidget* parent = nullptr);
  ~CZeverDlg() override;

  // Shows `job`'s scan (its scanning layout) and what it finds, while it
  // runs and after it ends.
  void ShowScan(ScanJob* job);
  // Shows the explorer over `results` (a scan's, or a set made elsewhere).
  void ShowResults(ResultSet& results);
  // Lets go of the job's results; before the job goes.
  void DetachResults();

  CScanProgressDlg* progressBar() const { return progress_; }
  QPushButton* backButton() const { return back_; }
  QPushButton* recoverButton() const { return recover_; }
  QPushButton* searchButton() const { return search_; }
  QPushButton* viewButton(int32_t code) const;
  QPushButton* listButton() const { return listMode_; }
  QPushButton* thumbnailButton() const { return thumbMode_; }
  QTreeView* tree() const { return tree_; }
  QTableView* list() const { return list_; }
  QListView* thumbnails() const { return thumbs_; }
  // The rows of the cells the thumbnail view shows, [first, end); empty
  // when it shows none.
  std::pair<int, int> ShownThumbnailRows() const;
  CPreviewDlg* preview() const { return preview_; }
  // The preview window, once a file was opened in it.
  CPreviewWindow* previewWindow() const { return previewWindow_; }
  PreviewFeed* previewFeed() const { return feed_.get(); }
  FolderTreeModel* treeModel() const { return treeModel_; }
  FileListModel* listModel() const { return listModel_; }
  QString summary() const { return summary_->text(); }
  QString selectionLine() const { return selection_->text(); }
  // A sort or a check runs on the explorer's worker.
  bool busy() const { return hub_ && hub_->worker().busy(); }

  // Shows view `code`; false when it is shown already.
  bool ShowView(int32_t code);
  // Shows the folder's content in the list and the folder in the tree,
  // opening the folders above it.
  bool OpenFolder(NodeRef folder);
  // Picks the row of `ref` in the list (and previews it when a file).
  bool SelectInList(NodeRef ref);
  void Search();
  void RecoverChecked();
  void RecoverOne(NodeRef ref);
  void OpenFile(NodeRef ref);
  // Shows the file in the preview window.
  void PreviewInWindow(NodeRef ref);
  // Asks a new name for the node and gives it in the results.
  void Rename(std::optional<NodeRef> ref);
  // The save summary of the last save.
  const SaveOutcome& lastSave() const { return lastSave_; }

 signals:
  void backRequested();

 private:
  class SaveUi;
  void ScanEnded(bool completed);
  void TellRebuiltVideos();
  void Back();
  void SortStarting(int rows);
  void SortFinished();
  void SetBusy(bool busy);
  std::vector<NodeRef> FolderPath(NodeRef folder) const;
  void TreeCurrentChanged(const QModelIndex& index);
  void ListCurrentChanged(const QModelIndex& index);
  void ListActivated(const QModelIndex& index);
  void UpdateSelectionLine();
  void ShowSelection(const CheckedFiles& checked);
  void SetThumbnailMode(bool on);
  void AskForThumbnails();
  void ContextMenu(QAbstractItemView* view, const QPoint& at);
  bool RunSave(const std::function<bool(SaveCommandUi&, const SaveContext&)>& save);

  ScanJob* job_ = nullptr;
  std::unique_ptr<ResultsHub> hub_;
  std::unique_ptr<PreviewFeed> feed_;
  FolderTreeModel* treeModel_ = nullptr;
  FileListModel* listModel_ = nullptr;
  CScanProgressDlg* progress_;
  QPropertyAnimation* progressShrink_;
  QWidget* area_;
  QLabel* title_;
  QLabel* summary_;
  std::map<int32_t, QPushButton*> viewButtons_;
  QPushButton* search_;
  QPushButton* listMode_;
  QPushButton* thumbMode_;
  QTreeView* tree_;
  QStackedWidget* files_;
  QTableView* list_;
  QListView* thumbs_;
  CPreviewDlg* preview_;
  CPreviewWindow* previewWindow_ = nullptr;
  QLabel* selection_;
  CSkinButton* recover_;
  CSkinButton* back_;
  SaveOutcome lastSave_;
  bool sortNoticed_ = false;
  ExplorerWorker::StopFlag counting_;  // the count of checked files running
};

}  // namespace vorsa::ui
