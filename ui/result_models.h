// The item models of the results explorer: the folder tree and the file list
// over a result set. Both read the set through its navigation calls and keep
// only what is on show: the tree the folders the user has opened, the list
// the ids of one folder's children and the rows fetched so far. Neither
// copies a catalogue.
//
// The set tells its listeners of changes on the thread that made them; the
// hub turns those into signals on the interface thread, so a worker never
// waits for a window.
//
// Rows a view asks for with fetchMore arrive in a queued call, as they would
// from a model that reads in the background: a view that asks while it
// handles a change never sees a second change begin inside the first. The
// explorer's own navigation fetches at once with FetchNow.
#pragma once

#include <QAbstractItemModel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "catalogue/result_set.h"
#include "foundation/user_channel.h"

namespace vorsa::ui {

// A node as the set hands it out: its fields and its name.
using ResolvedNode = std::remove_cvref_t<decltype(*std::declval<const ResultSet&>().ResolveNode(NodeRef{}))>;

// How the list shows sizes and times.
QString ListSizeText(const FileNode& node);
QString PackedTimeText(PackedTime time);

// The explorer's work that takes too long for the interface thread (the
// sort of a big folder, the check of a big tree): one piece at a time, in
// the order asked, on a thread of its own. A piece returns what is to be
// done with its outcome on the interface thread; that is done unless the
// piece was stopped or its owner is gone.
class ExplorerWorker : public QObject {
  Q_OBJECT
 public:
  // Set to stop a piece: it is dropped if not begun, else it stops at its
  // next check and its outcome is let go.
  using StopFlag = std::shared_ptr<std::atomic<bool>>;
  using Apply = std::function<void()>;
  using Work = std::function<Apply(const std::atomic<bool>& stopped)>;

  explicit ExplorerWorker(QObject* parent = nullptr);
  // Stops every piece and waits for the one running.
  ~ExplorerWorker() override;

  StopFlag Start(QObject* owner, Work work);
  // Pieces asked for whose outcome is not yet applied.
  bool busy() const { return pending_ > 0; }

 signals:
  void busyChanged(bool busy);

 private:
  struct Piece {
    QPointer<QObject> owner;
    Work work;
    StopFlag stop;
  };
  void Run();
  void Done(const Piece& piece, const Apply& apply);

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Piece> queue_;
  bool ending_ = false;
  int pending_ = 0;  // interface thread only
  std::thread thread_;
};

// The explorer's listener on a result set: changes arrive as signals on the
// interface thread, and the explorer's own check changes go through it.
class ResultsHub : public QObject, public UserChannel, public EventSink {
  Q_OBJECT
 public:
  // The check of a folder with this many files below it, or of a top, is
  // done on the worker.
  static constexpr uint64_t kCheckOnWorkerFiles = 20000;

  explicit ResultsHub(ResultSet& results, QObject* parent = nullptr);
  ~ResultsHub() override;

  ResultSet& results() const { return results_; }
  ExplorerWorker& worker() { return *worker_; }
  // Checks or unchecks the node and everything below it: at once, or on the
  // worker for a big tree (checkStatesChanged follows there). Checks asked
  // while the worker is busy follow it, so that they apply in the order
  // clicked.
  bool ToggleCheck(NodeRef ref);

  void ShowMessage(const std::string& text) override;
  // Called on whichever thread changed the set: hands the event over to the
  // interface thread and returns at once.
  void Post(Event event) override;

 signals:
  // Entry 3 grew or a catalogue was added while the scan runs.
  void resultsGrew();
  // The catalogues were replaced: everything shown is stale.
  void resultsRebuilt();
  void checkStatesChanged();
  void nodeRenamed(NodeRef ref);
  // The engine chose a folder to show (the rebuilt videos').
  void folderOpened(NodeRef ref);
  void thumbnailReady(NodeRef ref);
  void message(const QString& text);

 private:
  void Deliver(const Event& event);

  ResultSet& results_;
  std::unique_ptr<ExplorerWorker> worker_;
};

// The folder tree of the view being shown: the catalogues (by path and in
// the search result) or one classification view, each with its folders.
class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit FolderTreeModel(ResultsHub& hub, QObject* parent = nullptr);
  ~FolderTreeModel() override;

  // Shows view `code` (kViewByPath ... kViewByModified).
  void ShowView(int32_t code);
  int32_t view() const { return view_; }
  std::optional<NodeRef> RefAt(const QModelIndex& index) const;
  // The index of `ref` when it is on show (its folder fetched).
  QModelIndex IndexOf(NodeRef ref) const;
  // Fetches the folder's children at once (fetchMore delivers them later).
  void FetchNow(const QModelIndex& parent);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Item;
  Item* ItemOf(const QModelIndex& index) const;
  std::vector<NodeRef> TopRefs() const;
  void Rebuild();
  void Grow();
  void GrowBelow(Item& item, const QModelIndex& index);
  void ChecksChanged(Item& item, const QModelIndex& index);

  ResultsHub& hub_;
  int32_t view_ = kViewByPath;
  std::unique_ptr<Item> root_;
  uint64_t generation_ = 0;  // counts resets: a queued fetch of an older tree is dropped
};

// The files and folders of one folder, fetched a block of rows at a time.
class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName, kSize, kCreated, kModified, kColumnCount };
  static constexpr int kFetchRows = 2048;

  explicit FileListModel(ResultsHub& hub, QObject* parent = nullptr);

  // Shows the children of `folder`; nothing for none.
  void ShowFolder(std::optional<NodeRef> folder);
  std::optional<NodeRef> folder() const { return folder_; }
  NodeRef RefAt(int row) const { return NodeRef{folder_ ? folder_->catalogue : 0, ids_[static_cast<size_t>(row)]}; }
  // The row of the node with `id` when it is fetched, else -1.
  int RowOf(uint32_t id) const;
  // Fetches the next block of rows at once (fetchMore delivers it later).
  void FetchNow();
  // The number of children, fetched or not.
  int total() const { return static_cast<int>(ids_.size()); }
  // The node of a fetched row, or nothing when it is gone.
  const std::optional<ResolvedNode>& NodeAt(int row) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 signals:
  // Around a sort of every child of the folder (`rows` of them), which runs
  // on the worker: the rows take their new order when it ends. A sort asked
  // while one runs replaces it; finished follows for the last one only.
  void sortStarting(int rows);
  void sortFinished();

 private:
  void Grow();
  void ApplySort(std::vector<uint32_t> sorted, size_t snapshot);
  void Take(uint32_t id);

  ResultsHub& hub_;
  ExplorerWorker::StopFlag sorting_;  // the sort running, stopped by a newer one
  std::optional<NodeRef> folder_;
  std::vector<uint32_t> ids_;
  // The ids in ids_, one bit each: while a scan adds files to a folder of a
  // million, each growth tells the new children from those held in one pass.
  std::vector<bool> held_;
  int fetched_ = 0;
  bool fetchQueued_ = false;
  uint64_t generation_ = 0;
  // The last node read, since a view asks for one row's roles and columns in turn.
  mutable int cachedRow_ = -1;
  mutable std::optional<ResolvedNode> cached_;
};

}  // namespace vorsa::ui
