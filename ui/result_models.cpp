/*
 * Feeds the results page's folder tree and file list from a ResultSet. ResultsHub listens to the
 * set, re-posts its events onto the interface thread as signals, and owns an ExplorerWorker: one
 * background thread that runs long pieces (large check toggles, sorts) and applies their outcome
 * back on the interface thread. The folder tree loads each folder's children when it is first
 * opened and appends what the scan adds later. The file list holds every child of one folder,
 * hands them to the view in blocks, and sorts them on the worker. Both models refresh from the
 * hub's signals and send check clicks through ResultsHub::ToggleCheck.
 */
#include "ui/result_models.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QStyle>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "catalogue/tree.h"
#include "ui/texts.h"

namespace vorsa::ui {

QString ListSizeText(const FileNode& node) {
  // Folders show blanks in the size column.
  if (node.IsFolder()) return QStringLiteral("      ");
  if (node.size == 0) return QStringLiteral("      0 KB");
  if (node.size < 1024) return QStringLiteral("      1 KB");
  // Rounded to KiB with the threshold at 500, not 512: 1524 bytes is 1 KiB plus 500, so "2 KB";
  // 1523 bytes gives "1 KB". Any size from 1 to 1023 shows "1 KB".
  const uint64_t kib = node.size / 1024 + (node.size % 1024 >= 500 ? 1 : 0);
  return QStringLiteral("%1 KB").arg(kib, 7);
}

QString PackedTimeText(PackedTime time) {
  // A zero time shows a fixed date with no seconds.
  if (time == 0) return QStringLiteral("1900-01-01  00:00");
  const CivilTime t = DecodePackedTime(time);
  return QString::asprintf("%d-%02d-%02d  %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

namespace {

QIcon FolderIcon() {
  // The icons are taken from the style once and kept.
  static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_DirIcon);
  return icon;
}

QIcon FileIcon() {
  static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  return icon;
}

// Deleted entries are drawn in a softer colour so that they stand out.
QVariant DeletedColour(const FileNode& node) {
  // Entries in use return no colour, so the view's own colour applies.
  if (node.InUse()) return {};
  return QApplication::palette().color(QPalette::Disabled, QPalette::Text).darker(130);
}

Qt::CheckState QtCheck(CheckState state) {
  switch (state) {
    case CheckState::Checked:
      return Qt::Checked;
    case CheckState::PartlyChecked:
      return Qt::PartiallyChecked;
    case CheckState::Unchecked:
      break;
  }
  // Unchecked is also the answer for any value not listed above.
  return Qt::Unchecked;
}

}  // namespace

// ---------------------------------------------------------------- worker

ExplorerWorker::ExplorerWorker(QObject* parent) : QObject(parent), thread_([this] { Run(); }) {}

ExplorerWorker::~ExplorerWorker() {
  {
    // Under the lock, every queued piece is marked stopped and ending_ is set, before the thread
    // is woken and joined. A piece already running finishes its work first.
    std::lock_guard hold(lock_);
    ending_ = true;
    for (Piece& piece : queue_) *piece.stop = true;
  }
  wake_.notify_all();
  thread_.join();
}

ExplorerWorker::StopFlag ExplorerWorker::Start(QObject* owner, Work work) {
  // Each piece has its own shared stop flag. The caller keeps a copy and sets it to abandon the
  // piece.
  Piece piece{owner, std::move(work), std::make_shared<std::atomic<bool>>(false)};
  const StopFlag stop = piece.stop;
  {
    std::lock_guard hold(lock_);
    queue_.push_back(std::move(piece));
  }
  wake_.notify_one();
  // pending_ counts pieces started but not yet Done. busyChanged(true) fires only on the step from
  // 0 to 1.
  if (pending_++ == 0) emit busyChanged(true);
  return stop;
}

void ExplorerWorker::Run() {
  for (;;) {
    Piece piece;
    {
      std::unique_lock hold(lock_);
      wake_.wait(hold, [this] { return ending_ || !queue_.empty(); });
      // Shutdown is checked before the queue, so pieces still queued are never run.
      if (ending_) return;
      piece = std::move(queue_.front());
      queue_.pop_front();
    }
    // A piece stopped before it started skips its work and carries an empty Apply.
    Apply apply = *piece.stop ? Apply{} : piece.work(*piece.stop);
    // Posted to this object, which outlives the thread: the interface
    // thread applies it if the owner is still there.
    QMetaObject::invokeMethod(
        this, [this, piece = std::move(piece), apply = std::move(apply)] { Done(piece, apply); },
        Qt::QueuedConnection);
  }
}

void ExplorerWorker::Done(const Piece& piece, const Apply& apply) {
  // The outcome is applied only if it exists and the piece was not stopped while running. Every
  // piece, applied or not, counts down pending_, and busyChanged(false) fires when the last one is
  // done.
  if (apply && piece.owner && !*piece.stop) apply();
  if (--pending_ == 0) emit busyChanged(false);
}

// ---------------------------------------------------------------- hub

ResultsHub::ResultsHub(ResultSet& results, QObject* parent)
    : QObject(parent), results_(results), worker_(std::make_unique<ExplorerWorker>()) {
  results_.AddListener(this);
}

ResultsHub::~ResultsHub() {
  // The worker is destroyed before the listener is removed.
  worker_.reset();  // its piece running reads the set
  results_.RemoveListener(this);
}

bool ResultsHub::ToggleCheck(NodeRef ref) {
  const std::optional<NodeValue> node = results_.ResolveNode(ref);
  if (!node) return false;
  // The root, or a folder with at least kCheckOnWorkerFiles files below, is toggled on the worker.
  // A small toggle also goes to the worker while it is busy, so toggles keep their order.
  const bool big = node->IsFolder() && (ref.nodeId == kRootNodeId || node->filesBelow >= kCheckOnWorkerFiles);
  if (!big && !worker_->busy()) {
    if (!results_.ToggleCheck(ref, this)) return false;
    emit checkStatesChanged();
    return true;
  }
  // Returns true at once. checkStatesChanged follows on the interface thread when the piece is
  // applied.
  worker_->Start(this, [this, ref](const std::atomic<bool>&) -> ExplorerWorker::Apply {
    if (!results_.ToggleCheckInSlices(ref, this)) return {};
    return [this] { emit checkStatesChanged(); };
  });
  return true;
}

void ResultsHub::ShowMessage(const std::string& text) {
  // The text is converted before posting, and the signal is emitted on this object's thread.
  QMetaObject::invokeMethod(this, [this, text = Q(text)] { emit message(text); }, Qt::QueuedConnection);
}

void ResultsHub::Post(Event event) {
  // Events are posted to this object's thread; Deliver turns each into its signal there.
  QMetaObject::invokeMethod(this, [this, event = std::move(event)] { Deliver(event); }, Qt::QueuedConnection);
}

void ResultsHub::Deliver(const Event& event) {
  // Event kinds not listed below are ignored.
  if (std::holds_alternative<FilesFound>(event) || std::holds_alternative<CatalogueAdded>(event))
    emit resultsGrew();
  else if (std::holds_alternative<ResultsRebuilt>(event) || std::holds_alternative<SearchReady>(event))
    emit resultsRebuilt();
  else if (std::holds_alternative<CheckStatesChanged>(event))
    emit checkStatesChanged();
  else if (const auto* renamed = std::get_if<NodeRenamed>(&event))
    emit nodeRenamed(renamed->ref);
  else if (const auto* opened = std::get_if<FolderOpened>(&event))
    emit folderOpened(opened->ref);
  else if (const auto* thumbnail = std::get_if<ThumbnailReady>(&event))
    emit thumbnailReady(thumbnail->ref);
}

// ---------------------------------------------------------------- tree

struct FolderTreeModel::Item {
  NodeRef ref;
  Item* parent = nullptr;
  // Position among the parent's children. Inserts renumber it so that index() and parent() agree.
  int row = 0;
  // Set once the children have been listed, even when there were none.
  bool fetched = false;
  // A fetch has been posted but not yet run.
  bool fetchQueued = false;
  // Until fetched: whether the folder holds folders, once asked.
  mutable std::optional<bool> holdsFolders;
  std::vector<std::unique_ptr<Item>> children;

  void Append(NodeRef child) {
    auto item = std::make_unique<Item>();
    item->ref = child;
    item->parent = this;
    item->row = static_cast<int>(children.size());
    children.push_back(std::move(item));
  }
};

FolderTreeModel::FolderTreeModel(ResultsHub& hub, QObject* parent)
    : QAbstractItemModel(parent), hub_(hub), root_(std::make_unique<Item>()) {
  connect(&hub_, &ResultsHub::resultsGrew, this, &FolderTreeModel::Grow);
  connect(&hub_, &ResultsHub::resultsRebuilt, this, &FolderTreeModel::Rebuild);
  // A check change can touch any loaded row, so the whole loaded tree is refreshed.
  connect(&hub_, &ResultsHub::checkStatesChanged, this, [this] { ChecksChanged(*root_, {}); });
  connect(&hub_, &ResultsHub::nodeRenamed, this, [this](NodeRef ref) {
    const QModelIndex at = IndexOf(ref);
    if (at.isValid()) emit dataChanged(at, at);
  });
  Rebuild();
}

FolderTreeModel::~FolderTreeModel() = default;

void FolderTreeModel::ShowView(int32_t code) {
  // Asking for the view already shown does not reset the tree.
  if (code == view_) return;
  view_ = code;
  Rebuild();
}

// The catalogues shown by path (their roots), or the root of a view.
std::vector<NodeRef> FolderTreeModel::TopRefs() const {
  const ResultSet& results = hub_.results();
  std::vector<NodeRef> refs;
  // View codes at or above kViewByType show a single root, with kViewBit set in its catalogue
  // field. Lower codes show the catalogues from kFoundFilesIndex upward.
  if (view_ >= kViewByType) {
    const NodeRef root{NodeRef::kViewBit | static_cast<uint32_t>(view_), kRootNodeId};
    if (results.ResolveNode(root)) refs.push_back(root);
    return refs;
  }
  for (uint32_t index = ResultSet::kFoundFilesIndex; index < results.count(); ++index) {
    const NodeRef root{index, kRootNodeId};
    // The carved-files catalogue is there from the start; it is shown once it holds files.
    if (index == ResultSet::kFoundFilesIndex && results.ListVisibleChildren(root, false).empty()) continue;
    if (results.ResolveNode(root)) refs.push_back(root);
  }
  return refs;
}

void FolderTreeModel::Rebuild() {
  beginResetModel();
  // Queued fetches hold raw Item pointers. Bumping the generation makes them skip, since the old
  // items are destroyed here.
  ++generation_;
  root_ = std::make_unique<Item>();
  // The invisible root counts as fetched, so hasChildren answers from its children list.
  root_->fetched = true;
  for (NodeRef ref : TopRefs()) root_->Append(ref);
  endResetModel();
}

// New catalogues take their place in the order of the set, as when the
// tree is made again: the files found by type, though they come after the
// volumes, stand before them. Folders already open gain the children that
// came since, after those shown, so nothing the user looks at moves.
void FolderTreeModel::Grow() {
  for (NodeRef ref : TopRefs()) {
    auto& tops = root_->children;
    // The new catalogue goes before the first shown one whose index is not lower. Example: tops
    // for catalogues 0, 2 and 3, new catalogue 1: inserted at row 1, then rows renumbered 0 to 3.
    const auto at = std::find_if(tops.begin(), tops.end(), [&](const std::unique_ptr<Item>& item) {
      return item->ref.catalogue >= ref.catalogue;
    });
    if (at != tops.end() && (*at)->ref == ref) continue;
    const int row = static_cast<int>(at - tops.begin());
    beginInsertRows({}, row, row);
    auto item = std::make_unique<Item>();
    item->ref = ref;
    item->parent = root_.get();
    tops.insert(at, std::move(item));
    for (size_t i = static_cast<size_t>(row); i < tops.size(); ++i) tops[i]->row = static_cast<int>(i);
    endInsertRows();
  }
  // Growth below runs after all new tops are in, so row numbers are final.
  for (const std::unique_ptr<Item>& item : root_->children) GrowBelow(*item, index(item->row, 0, {}));
}

void FolderTreeModel::GrowBelow(Item& item, const QModelIndex& at) {
  // Children of an unopened folder are read whole when it opens. Only the cached answer is
  // dropped, so hasChildren asks again.
  if (!item.fetched) {
    item.holdsFolders.reset();
    return;
  }
  std::unordered_set<uint32_t> shown;
  for (const std::unique_ptr<Item>& child : item.children) shown.insert(child.get()->ref.nodeId);
  std::vector<uint32_t> added;
  for (uint32_t id : hub_.results().ListVisibleChildren(item.ref, true))
    if (!shown.count(id)) added.push_back(id);
  if (!added.empty()) {
    const int first = static_cast<int>(item.children.size());
    beginInsertRows(at, first, first + static_cast<int>(added.size()) - 1);
    for (uint32_t id : added) item.Append(NodeRef{item.ref.catalogue, id});
    endInsertRows();
  }
  for (const std::unique_ptr<Item>& child : item.children) GrowBelow(*child, index(child->row, 0, at));
}

void FolderTreeModel::ChecksChanged(Item& item, const QModelIndex& at) {
  // Only check states are refreshed, and only for rows that exist. Children of unloaded folders
  // have no rows, so the recursion skips them.
  if (item.children.empty()) return;
  emit dataChanged(index(0, 0, at), index(static_cast<int>(item.children.size()) - 1, 0, at), {Qt::CheckStateRole});
  for (const std::unique_ptr<Item>& child : item.children)
    if (child->fetched) ChecksChanged(*child, index(child->row, 0, at));
}

FolderTreeModel::Item* FolderTreeModel::ItemOf(const QModelIndex& index) const {
  // An invalid index stands for the invisible root. A valid index carries its Item as the internal
  // pointer given to createIndex.
  return index.isValid() ? static_cast<Item*>(index.internalPointer()) : root_.get();
}

std::optional<NodeRef> FolderTreeModel::RefAt(const QModelIndex& index) const {
  if (!index.isValid()) return std::nullopt;
  return ItemOf(index)->ref;
}

QModelIndex FolderTreeModel::IndexOf(NodeRef ref) const {
  // Searches loaded items only, depth first. A node inside a folder never opened gives an invalid
  // index. The cost grows with the number of loaded items.
  std::vector<std::pair<const Item*, QModelIndex>> stack{{root_.get(), {}}};
  while (!stack.empty()) {
    auto [item, at] = stack.back();
    stack.pop_back();
    for (const std::unique_ptr<Item>& child : item->children) {
      const QModelIndex childIndex = index(child->row, 0, at);
      if (child->ref == ref) return childIndex;
      if (child->fetched) stack.emplace_back(child.get(), childIndex);
    }
  }
  return {};
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const Item* item = ItemOf(parent);
  if (column != 0 || row < 0 || row >= static_cast<int>(item->children.size())) return {};
  return createIndex(row, 0, item->children[static_cast<size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  const Item* parent = ItemOf(child)->parent;
  // Top-level rows have an invalid parent, as Qt's tree models require.
  if (!parent || parent == root_.get()) return {};
  return createIndex(parent->row, 0, const_cast<Item*>(parent));
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  return static_cast<int>(ItemOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

bool FolderTreeModel::hasChildren(const QModelIndex& parent) const {
  if (parent.column() > 0) return false;
  const Item* item = ItemOf(parent);
  if (item->fetched) return !item->children.empty();
  // Asked once per item and cached; mutable because hasChildren is const. Grow clears the cache
  // for unopened folders.
  if (!item->holdsFolders) item->holdsFolders = !hub_.results().ListVisibleChildren(item->ref, true).empty();
  return *item->holdsFolders;
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const {
  if (!parent.isValid() || parent.column() != 0) return false;
  const Item* item = ItemOf(parent);
  // Once a fetch is queued the view cannot ask again, so no duplicate fetches are posted.
  return !item->fetched && !item->fetchQueued;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  Item* item = ItemOf(parent);
  item->fetchQueued = true;
  // Rows are inserted later from the event loop, not inside the view's fetchMore call. A Rebuild
  // since posting, or a FetchNow already done, makes the call do nothing.
  QMetaObject::invokeMethod(
      this,
      [this, item, generation = generation_] {
        if (generation != generation_ || item->fetched) return;
        FetchNow(createIndex(item->row, 0, item));
      },
      Qt::QueuedConnection);
}

void FolderTreeModel::FetchNow(const QModelIndex& parent) {
  if (!parent.isValid() || parent.column() != 0) return;
  Item* item = ItemOf(parent);
  if (item->fetched) return;
  // Marked fetched even when empty, so hasChildren then reports false from the empty list.
  item->fetched = true;
  const std::vector<uint32_t> ids = hub_.results().ListVisibleChildren(item->ref, true);
  if (ids.empty()) return;
  beginInsertRows(parent, 0, static_cast<int>(ids.size()) - 1);
  for (uint32_t id : ids) item->Append(NodeRef{item->ref.catalogue, id});
  endInsertRows();
}

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Item* item = ItemOf(index);
  const ResultSet& results = hub_.results();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: {
      // Top-level rows use the catalogue's label when it has one, otherwise the node's own text.
      if (item->parent == root_.get()) {
        const std::optional<std::string> label = results.CatalogueLabel(item->ref.catalogue);
        if (label) return Q(*label);
      }
      const std::optional<NodeText> text = results.NodeDisplayText(item->ref);
      return text ? Q(text->text) : QVariant();
    }
    case Qt::CheckStateRole: {
      const std::optional<CheckState> state = results.GetCheckState(item->ref);
      return state ? QVariant(QtCheck(*state)) : QVariant();
    }
    case Qt::DecorationRole:
      return FolderIcon();
    case Qt::ForegroundRole: {
      const std::optional<ResolvedNode> node = results.ResolveNode(item->ref);
      return node ? DeletedColour(*node) : QVariant();
    }
    default:
      return {};
  }
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant&, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole) return false;
  // The value is ignored: any check-state edit toggles the node.
  return hub_.ToggleCheck(ItemOf(index)->ref);
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

// ---------------------------------------------------------------- list

FileListModel::FileListModel(ResultsHub& hub, QObject* parent) : QAbstractTableModel(parent), hub_(hub) {
  connect(&hub_, &ResultsHub::resultsGrew, this, &FileListModel::Grow);
  // A rebuild empties the list until a folder is shown again.
  connect(&hub_, &ResultsHub::resultsRebuilt, this, [this] { ShowFolder(std::nullopt); });
  connect(&hub_, &ResultsHub::checkStatesChanged, this, [this] {
    // The one-row cache is dropped so fresh check states are read. Only rows the view has are
    // signalled.
    cachedRow_ = -1;
    if (fetched_ > 0) emit dataChanged(index(0, kName), index(fetched_ - 1, kName), {Qt::CheckStateRole});
  });
  connect(&hub_, &ResultsHub::nodeRenamed, this, [this](NodeRef ref) {
    // Renames in another catalogue are ignored. Only fetched rows can be found.
    if (!folder_ || ref.catalogue != folder_->catalogue) return;
    const int row = RowOf(ref.nodeId);
    cachedRow_ = -1;
    if (row >= 0) emit dataChanged(index(row, kName), index(row, kName));
  });
}

void FileListModel::ShowFolder(std::optional<NodeRef> folder) {
  // A sort still running for the previous folder is stopped.
  if (sorting_) *sorting_ = true;  // the order of the folder shown before
  sorting_.reset();
  beginResetModel();
  ++generation_;
  fetchQueued_ = false;
  folder_ = folder;
  // ids_ holds every child, fetched_ how many the view has, and held_ a bitmap by node id of the
  // children already in ids_.
  ids_ = folder ? hub_.results().ListVisibleChildren(*folder, false) : std::vector<uint32_t>{};
  held_.clear();
  for (uint32_t id : ids_) Take(id);
  fetched_ = std::min<int>(static_cast<int>(ids_.size()), kFetchRows);
  cachedRow_ = -1;
  endResetModel();
}

// While the scan adds files, the new children come after those shown.
void FileListModel::Grow() {
  if (!folder_) return;
  const std::vector<uint32_t> now = hub_.results().ListVisibleChildren(*folder_, false);
  const size_t before = ids_.size();
  // New children are the ids not yet in held_, appended in the set's order.
  for (uint32_t id : now)
    if (id >= held_.size() || !held_[id]) {
      ids_.push_back(id);
      Take(id);
    }
  // If the view had not fetched every row, the new ones wait for fetchMore. Example: before = 300
  // and fetched_ = 300 with 50 new gives rows 300 to 349, when kFetchRows is at least 50.
  if (ids_.size() == before || fetched_ < static_cast<int>(before)) return;
  // Everything was fetched: the new rows show at once, up to a block.
  const int more = std::min<int>(static_cast<int>(ids_.size() - before), kFetchRows);
  beginInsertRows({}, fetched_, fetched_ + more - 1);
  fetched_ += more;
  endInsertRows();
}

void FileListModel::Take(uint32_t id) {
  // The bitmap at least doubles when it grows: a size of 4 and id 5 give max(6, 8) = 8.
  if (id >= held_.size()) held_.resize(std::max<size_t>(size_t{id} + 1, held_.size() * 2));
  held_[id] = true;
}

int FileListModel::RowOf(uint32_t id) const {
  // A linear scan of the fetched rows.
  for (int row = 0; row < fetched_; ++row)
    if (ids_[static_cast<size_t>(row)] == id) return row;
  return -1;
}

int FileListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : fetched_; }

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumnCount; }

bool FileListModel::canFetchMore(const QModelIndex& parent) const {
  // Only one fetch is queued at a time.
  return !parent.isValid() && !fetchQueued_ && fetched_ < static_cast<int>(ids_.size());
}

void FileListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  fetchQueued_ = true;
  QMetaObject::invokeMethod(
      this,
      [this, generation = generation_] {
        // A reset since posting changes the generation, and the stale fetch is dropped.
        if (generation != generation_) return;
        fetchQueued_ = false;
        FetchNow();
      },
      Qt::QueuedConnection);
}

void FileListModel::FetchNow() {
  if (fetched_ >= static_cast<int>(ids_.size())) return;
  const int more = std::min<int>(static_cast<int>(ids_.size()) - fetched_, kFetchRows);
  beginInsertRows({}, fetched_, fetched_ + more - 1);
  fetched_ += more;
  endInsertRows();
}

const std::optional<ResolvedNode>& FileListModel::NodeAt(int row) const {
  // Views ask for many roles and columns of the same row in turn, so each row is resolved once.
  // The returned reference changes on the next call for another row.
  if (row != cachedRow_) {
    cachedRow_ = row;
    cached_ = row >= 0 && row < fetched_ ? hub_.results().ResolveNode(RefAt(row)) : std::nullopt;
  }
  return cached_;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= fetched_) return {};
  const std::optional<ResolvedNode>& node = NodeAt(index.row());
  if (!node) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case kName:
          // Folders show their name followed by the count of files below them.
          if (node->IsFolder())
            return Q(FormatText("%s     (%u %s)",
                               {ShownName(*node), uint64_t{node->filesBelow}, FilesWord(node->filesBelow)}));
          return Q(ShownName(*node));
        case kSize:
          return ListSizeText(*node);
        case kCreated:
          return PackedTimeText(node->created);
        case kModified:
          return PackedTimeText(node->modified);
        default:
          return {};
      }
    case Qt::CheckStateRole:
      if (column != kName) return {};
      return QtCheck(CheckStateOf(*node));
    case Qt::DecorationRole:
      if (column != kName) return {};
      return node->IsFolder() ? FolderIcon() : FileIcon();
    case Qt::ForegroundRole:
      return DeletedColour(*node);
    case Qt::TextAlignmentRole:
      // Sizes are right-aligned so the KB figures line up.
      if (column == kSize) return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

bool FileListModel::setData(const QModelIndex& index, const QVariant&, int role) {
  // Only the name column toggles; the value is ignored.
  if (!index.isValid() || index.column() != kName || role != Qt::CheckStateRole) return false;
  return hub_.ToggleCheck(RefAt(index.row()));
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == kName) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kName:
      return Q(GetText("Name"));
    case kSize:
      return Q(GetText("Size"));
    case kCreated:
      return Q(GetText("CreateTime"));
    case kModified:
      return Q(GetText("FixTime"));
    default:
      return {};
  }
}

namespace {

// The children `ids` of `folder` in the order of `column`; empty when
// stopped. Runs on the worker.
std::vector<uint32_t> SortedIds(const ResultSet& results, NodeRef folder, const std::vector<uint32_t>& ids,
                                int column, Qt::SortOrder order, const std::atomic<bool>& stopped) {
  struct Row {
    uint32_t id;
    bool folder;
    uint64_t number;   // size or time
    std::string name;  // the shown name, ASCII letters lowered, for the name order
  };
  std::vector<Row> rows;
  rows.reserve(ids.size());
  for (uint32_t id : ids) {
    // The stop flag is checked every 4096 rows, the first check coming before the first row.
    if ((rows.size() & 0xFFF) == 0 && stopped) return {};
    const std::optional<ResolvedNode> node = results.ResolveNode(NodeRef{folder.catalogue, id});
    // Nodes that no longer resolve are left out of the order.
    if (!node) continue;
    Row row{id, node->IsFolder(), 0, {}};
    switch (column) {
      case FileListModel::kName:
        row.name = ShownName(*node);
        for (char& c : row.name)
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        break;
      case FileListModel::kSize: row.number = node->size; break;
      case FileListModel::kCreated: row.number = node->created; break;
      default: row.number = node->modified; break;
    }
    rows.push_back(std::move(row));
  }
  // Names: folders before files; bytes compared unsigned, so a name comes
  // before the longer names it begins.
  auto before = [column](const Row& a, const Row& b) {
    // Size and time orders compare numbers only, with folders mixed among files. Stable sorting
    // keeps ties in their earlier order.
    if (column != FileListModel::kName) return a.number < b.number;
    if (a.folder != b.folder) return a.folder;
    return std::string_view(a.name) < std::string_view(b.name);
  };
  std::stable_sort(rows.begin(), rows.end(), before);
  if (stopped) return {};
  // Descending reverses the whole ascending order. For names, files then come before folders, and
  // equal keys swap too.
  if (order == Qt::DescendingOrder) std::reverse(rows.begin(), rows.end());
  std::vector<uint32_t> sorted;
  sorted.reserve(rows.size());
  for (const Row& row : rows) sorted.push_back(row.id);
  return sorted;
}

}  // namespace

// Sorts every child of the folder, fetched or not, on the worker; the order
// lasts until the folder is shown again.
void FileListModel::sort(int column, Qt::SortOrder order) {
  // No folder, no children or an unknown column leaves the order as it is.
  if (!folder_ || ids_.empty() || column < 0 || column >= kColumnCount) return;
  if (sorting_) *sorting_ = true;
  emit sortStarting(static_cast<int>(ids_.size()));
  ExplorerWorker::StopFlag stop;
  sorting_ = stop = hub_.worker().Start(
      this, [this, &results = hub_.results(), folder = *folder_, ids = ids_, column, order,
             generation = generation_](const std::atomic<bool>& stopped) -> ExplorerWorker::Apply {
        std::vector<uint32_t> sorted = SortedIds(results, folder, ids, column, order, stopped);
        if (stopped) return {};
        // Applied on the interface thread. The order is used only if the same folder is still
        // shown, but sortFinished comes in either case. A stopped sort posts nothing and emits no
        // sortFinished.
        return [this, generation, snapshot = ids.size(), sorted = std::move(sorted)]() mutable {
          sorting_.reset();
          if (generation == generation_) ApplySort(std::move(sorted), snapshot);
          emit sortFinished();
        };
      });
}

// `sorted` orders the first `snapshot` children; those found since follow
// them as they came.
void FileListModel::ApplySort(std::vector<uint32_t> sorted, size_t snapshot) {
  emit layoutAboutToBeChanged();
  std::vector<uint32_t> old = std::move(ids_);
  // Children found since the snapshot keep their arrival order after the sorted ones. Example:
  // snapshot 100 with ids_ now 120 gives the 100 sorted ids followed by old[100..119].
  sorted.insert(sorted.end(), old.begin() + static_cast<ptrdiff_t>(std::min(snapshot, old.size())), old.end());
  ids_ = std::move(sorted);
  fetched_ = std::min<int>(fetched_, static_cast<int>(ids_.size()));
  cachedRow_ = -1;
  // Rows the views hold on to (the current one, the selection: a few) move
  // with their files.
  const QModelIndexList held = persistentIndexList();
  std::unordered_map<uint32_t, int> rowOf;
  // Maps the node id of each row a view holds to its new row, -1 until it is found.
  for (const QModelIndex& index : held) rowOf.emplace(old[static_cast<size_t>(index.row())], -1);
  size_t unplaced = rowOf.size();
  // Only fetched rows are searched. A held file sorted beyond them gets an invalid index.
  for (int row = 0; row < fetched_ && unplaced > 0; ++row)
    if (const auto found = rowOf.find(ids_[static_cast<size_t>(row)]); found != rowOf.end() && found->second < 0) {
      found->second = row;
      --unplaced;
    }
  QModelIndexList moved;
  for (const QModelIndex& index : held) {
    const int row = rowOf[old[static_cast<size_t>(index.row())]];
    moved << (row < 0 ? QModelIndex() : this->index(row, index.column()));
  }
  // The persistent indexes are moved between layoutAboutToBeChanged and layoutChanged, as Qt
  // requires.
  changePersistentIndexList(held, moved);
  emit layoutChanged();
}

}  // namespace vorsa::ui
