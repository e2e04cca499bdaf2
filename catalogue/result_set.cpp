/*
 * Keeps the catalogues found on one scanned device and serves every read and change of their
 * nodes. Each catalogue sits in a shared entry with its own lock: first the reserved type and date
 * catalogues, then the found-files catalogue, then one per file system. Views index nodes of those
 * catalogues into type and date trees. Readers take the set's lock shared; changes take it
 * exclusively and then lock every catalogue through LockCatalogues, in that order. Events are
 * broadcast to listeners only after the locks are released. Every lookup goes through VisibleNode,
 * so a search result hides nodes without the match bit.
 */
#include "catalogue/result_set.h"

#include <algorithm>
#include <utility>

#include "catalogue/carved_files.h"
#include "catalogue/tree.h"
#include "catalogue/tree_walk.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

// Bit positions of the check state and the thumbnail state within FileNode::flags. Setters shift a
// state and then mask it, so an enum value too large for its field cannot reach the other flag
// bits.
constexpr uint16_t kCheckShift = 1;
constexpr uint16_t kThumbShift = 7;

// Takes the text after the last dot, lowercases ASCII letters only, and compares it with six
// picture extensions. "photo.JPG" gives "jpg" and matches. "a.jpeg" does not match, and neither
// does ".png", whose only dot is at 0.
bool HasPictureExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension(name.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  static constexpr std::string_view kPictures[] = {"bmp", "jpg", "png", "ico", "gif", "tif"};
  return std::find(std::begin(kPictures), std::end(kPictures), extension) != std::end(kPictures);
}

// Where the user knows a volume from: its drive letter where it has one,
// else where it is mounted, else its device node.
std::string VolumePlace(const DiskInfo& volume) {
  // Codes 1 to 0x7F are shown as a letter and a colon, so 'C' gives "C:". A zero or a higher code
  // falls through to the mount point, or to the volume path when the volume has no mount point.
  if (volume.driveLetter > 0 && volume.driveLetter < 0x80)
    return FormatText("%c:", {uint64_t{volume.driveLetter}});
  return volume.mountPoint.empty() ? volume.volumePath : volume.mountPoint;
}

// The mounted volumes of the scanned `device` that start where the partition
// does, as "label (place) " each.
std::string VolumeTexts(const PartInfo& part, const DiskInfo& device) {
  std::string text;
  // A volume must be on the same drive and begin at the partition's first sector, and that sector
  // must lie inside the scanned device. Each match appends the partition's label followed by the
  // volume's place.
  for (const DiskInfo& volume : Devices().volumeList) {
    if (volume.driveNumber != device.driveNumber || volume.firstSector != part.firstSector) continue;
    if (!device.sectors().Contains(volume.firstSector)) continue;
    text += FormatText("%s (%s) ", {part.volumeLabel, VolumePlace(volume)});
  }
  return text;
}

// Gives just the root and the lost-files folder. The type and date catalogues are built on top of
// this.
PartInfo NewReservedCatalogue() {
  PartInfo part;
  CreateRootAndLostFolders(part);
  return part;
}

}  // namespace

// The singular text is used only when count is 1 and the "OneFile" text is non-empty; every other
// case uses "Files".
const std::string& FilesWord(uint64_t count) {
  const std::string& one = GetText("OneFile");
  return count == 1 && !one.empty() ? one : GetText("Files");
}

CheckState CheckStateOf(const FileNode& node) {
  return static_cast<CheckState>((node.flags & FileNode::kCheckStateMask) >> kCheckShift);
}

// Clears the check bits and ORs in the new state, so every other flag bit keeps its value.
void SetCheckState(FileNode& node, CheckState state) {
  node.flags = static_cast<uint16_t>((node.flags & ~FileNode::kCheckStateMask) |
                                     (static_cast<uint16_t>(state) << kCheckShift & FileNode::kCheckStateMask));
}

CatalogueReader CatalogueHandle::Read() const { return CatalogueReader(catalogue_); }

// The tree a NodeRef's catalogue part names: a catalogue's own folder tree,
// or a view's entries. Ids are node ids or entry ids; Node() gives the
// visible node an id shows. Only the set's operations make one, with the
// set's lock held; those that change nodes hold it exclusively.
class ResultSet::Tree {
 public:
  // With the view bit set, the low 16 bits pick the view; otherwise the value indexes entries_. An
  // index out of range leaves both view_ and table_ null, so every lookup finds nothing. The raw
  // pointers are valid only while the set's lock is held.
  Tree(const ResultSet& set, uint32_t catalogue) : set_(set) {
    if (catalogue & NodeRef::kViewBit) {
      const uint32_t index = catalogue & 0xFFFF;
      if (index < kViewCount) view_ = &set.views_[index];
    } else if (catalogue < set.entries_.size()) {
      catalogue_ = catalogue;
      table_ = &set.entries_[catalogue]->part.table;
    }
  }

  // Both paths go through VisibleNode, so search filtering applies to views too. A view entry with
  // nodeId 0 shows nothing. The const_cast lets the operations that hold the locks exclusively
  // change the node they are given.
  FileNode* Node(uint32_t id) const {
    if (view_) {
      const ViewEntry* entry = view_->Find(id);
      if (!entry || entry->nodeId == 0) return nullptr;
      return const_cast<ResultSet&>(set_).VisibleNode(entry->catalogueIndex, entry->nodeId);
    }
    return table_ ? const_cast<ResultSet&>(set_).VisibleNode(catalogue_, id) : nullptr;
  }
  // The table holding the node an id shows.
  NodeTable* TableOf(uint32_t id) const {
    if (view_) {
      const ViewEntry* entry = view_->Find(id);
      if (!entry || entry->catalogueIndex >= set_.entries_.size()) return nullptr;
      return &set_.entries_[entry->catalogueIndex]->part.table;
    }
    return table_;
  }
  // The catalogue node an id shows: the id itself, or a view entry's node.
  NodeRef CatalogueRef(uint32_t id) const {
    if (view_) {
      const ViewEntry* entry = view_->Find(id);
      return entry ? NodeRef{entry->catalogueIndex, entry->nodeId} : NodeRef{};
    }
    return NodeRef{catalogue_, id};
  }
  // The name of the node Node() finds.
  std::string_view Name(uint32_t id) const {
    const FileNode* node = Node(id);
    return node ? TableOf(id)->Name(*node) : std::string_view();
  }
  // The child list of an id; empty for one Node() does not find.
  std::span<const uint32_t> Children(uint32_t id) const {
    if (view_) return view_->IsPresent(id) ? std::span<const uint32_t>(view_->entries[id].children) : std::span<const uint32_t>();
    const FileNode* node = table_ ? table_->Find(id) : nullptr;
    return node ? table_->Children(*node) : std::span<const uint32_t>();
  }
  uint32_t Parent(uint32_t id) const {
    if (view_) return view_->IsPresent(id) ? view_->entries[id].parentId : 0;
    const FileNode* node = table_ ? table_->Find(id) : nullptr;
    return node ? node->parentId : 0;
  }
  // Upper bound on ids for walks. RecomputeAncestors also uses it as a step limit, so a parent
  // cycle cannot loop forever.
  uint32_t Bound() const { return view_ ? view_->count : table_ ? table_->nodeCount : 0; }

  // Calls `done` for the node and every visible node below it, children
  // before their parent.
  template <typename Done>
  void VisitBelow(uint32_t id, Done done) const {
    WalkTree(
        id, Bound(), [this](uint32_t n) { return Children(n); }, [this](uint32_t n) { return Node(n) != nullptr; },
        done);
  }

  // The check state of a folder from its visible children: any partly
  // checked, or checked and unchecked together, make it partly checked.
  // Nothing for a node without visible children: it keeps its own state.
  std::optional<CheckState> StateFromChildren(uint32_t id) const {
    bool any = false;
    bool checked = false;
    bool unchecked = false;
    for (uint32_t child : Children(id)) {
      // The root never counts as a child of anything.
      const FileNode* node = child != kRootNodeId ? Node(child) : nullptr;
      if (!node) continue;
      any = true;
      const CheckState state = CheckStateOf(*node);
      // A single partly checked child settles the answer, so the loop stops there.
      if (state == CheckState::PartlyChecked) return CheckState::PartlyChecked;
      (state == CheckState::Checked ? checked : unchecked) = true;
    }
    if (!any) return std::nullopt;
    // Children {Checked, Unchecked} give PartlyChecked; {Checked, Checked} give Checked;
    // {Unchecked} gives Unchecked.
    return checked && unchecked ? CheckState::PartlyChecked : checked ? CheckState::Checked : CheckState::Unchecked;
  }

  void RecomputeFromChildren(uint32_t id) const {
    // Node(id) is dereferenced without a check, so callers must pass only an id Node() finds: an
    // id from VisibleNode, or a parent already tested.
    if (const std::optional<CheckState> state = StateFromChildren(id)) SetCheckState(*Node(id), *state);
  }

  // Climbs parent by parent from id, recomputing each ancestor after its child, so a change
  // carries upward. It stops after the root, at a node that is its own parent, at a parent that is
  // not visible, or after Bound() steps.
  void RecomputeAncestors(uint32_t id) const {
    uint32_t current = id;
    for (uint32_t steps = 0; current != kRootNodeId && steps < Bound(); ++steps) {
      const uint32_t parent = Parent(current);
      if (parent == current || !Node(parent)) return;
      RecomputeFromChildren(parent);
      current = parent;
    }
  }

 private:
  const ResultSet& set_;
  const ViewCatalogue* view_ = nullptr;
  NodeTable* table_ = nullptr;
  uint32_t catalogue_ = 0;
};

ResultSet::ResultSet(bool classifyFiles)
    : classifyFiles_(classifyFiles), filter_(DefaultSearchFilter(PackedTimeNow())) {
  // ResetLocked expects the lock to be held, so it is taken here even before any other thread can
  // see the set.
  std::unique_lock hold(lock_);
  ResetLocked();
}

ResultSet::~ResultSet() = default;

// A null sink is ignored, and so is one already registered. Each listener is kept in a shared_ptr
// so Broadcast can still hold it after it has been removed.
void ResultSet::AddListener(EventSink* listener) {
  std::lock_guard hold(listenersLock_);
  if (!listener) return;
  for (const auto& entry : listeners_)
    if (entry->sink == listener) return;
  listeners_.push_back(std::make_shared<Listener>(Listener{listener}));
}

// After erasing the listener, it marks it removed and waits until no other thread is inside its
// Post; the sink can then be destroyed. Calls from this thread are excluded, so a listener that
// removes itself from within Post does not wait on itself.
void ResultSet::RemoveListener(EventSink* listener) {
  std::unique_lock hold(listenersLock_);
  const auto found = std::find_if(listeners_.begin(), listeners_.end(),
                                  [&](const auto& entry) { return entry->sink == listener; });
  if (found == listeners_.end()) return;
  const std::shared_ptr<Listener> entry = *found;
  listeners_.erase(found);
  entry->removed = true;
  const std::thread::id self = std::this_thread::get_id();
  listenerLeft_.wait(hold, [&] {
    return std::all_of(entry->callers.begin(), entry->callers.end(), [&](std::thread::id id) { return id == self; });
  });
}

// Takes a snapshot of the listeners and records this thread as a caller of each. It posts outside
// the lock so that a Post may call back into the set. The removed flag is checked just before each
// post. `except` skips the sink that asked for the change.
void ResultSet::Broadcast(const Event& event, const EventSink* except) {
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard hold(listenersLock_);
    for (const auto& entry : listeners_) {
      if (entry->sink == except) continue;
      entry->callers.push_back(self);
      targets.push_back(entry);
    }
  }
  for (const auto& entry : targets) {
    bool removed = false;
    {
      std::lock_guard hold(listenersLock_);
      removed = entry->removed;
    }
    if (!removed) entry->sink->Post(event);
    {
      std::lock_guard hold(listenersLock_);
      // Removes one occurrence of this thread, since nested broadcasts can add the same thread
      // more than once.
      entry->callers.erase(std::find(entry->callers.begin(), entry->callers.end(), self));
    }
    // Wakes RemoveListener, which may be waiting for this thread to leave the listener.
    listenerLeft_.notify_all();
  }
}

std::vector<std::unique_lock<std::shared_mutex>> ResultSet::LockCatalogues() const {
  std::vector<std::unique_lock<std::shared_mutex>> holds;
  holds.reserve(entries_.size());
  // Locks every catalogue exclusively in index order. Callers already hold lock_ exclusively, so
  // every thread takes the locks in the same order: the set first, then the catalogues.
  for (const std::shared_ptr<Shared>& entry : entries_) holds.emplace_back(entry->lock);
  return holds;
}

void ResultSet::ResetLocked() {
  viewCode_ = kViewByPath;
  // Index order is fixed by the calls below: the type catalogue, two date catalogues, then found
  // files. For these reserved indices AddCatalogueLocked returns nullopt even though it stored
  // them.
  entries_.clear();  // a catalogue still held by a reader lives on with it
  for (ViewCatalogue& view : views_) view = ViewCatalogue{};
  entries_.reserve(kMaxEntries);

  PartInfo types = NewReservedCatalogue();
  BuildTypeFolderTree(types);
  AddCatalogueLocked(std::move(types), nullptr);
  for (int dateCatalogue = 0; dateCatalogue < 2; ++dateCatalogue) {
    PartInfo dates = NewReservedCatalogue();
    if (classifyFiles_) BuildDateFolders(dates);
    AddCatalogueLocked(std::move(dates), nullptr);
  }
  // Views exist only when files are classified; otherwise they stay empty and are never filed
  // into.
  if (classifyFiles_)
    for (uint32_t view = 0; view < kViewCount; ++view) views_[view] = MakeViewCatalogue(static_cast<ViewKind>(view));
  AddCatalogueLocked(NewFoundFilesCatalogue(device_.openPath), nullptr);
}

std::optional<uint32_t> ResultSet::AddCatalogueLocked(PartInfo catalogue, const ScanTask* task) {
  // A full set drops the catalogue silently. The caller sees nullopt, which is also what a
  // reserved index returns.
  if (entries_.size() >= kMaxEntries) return std::nullopt;
  const bool filed = catalogue.fsKind != FsKind::FoundFiles;
  auto shared = std::make_shared<Shared>();
  shared->part = std::move(catalogue);
  entries_.push_back(std::move(shared));
  const auto index = static_cast<uint32_t>(entries_.size() - 1);
  if (index < kReservedPartitionEntries) return std::nullopt;
  // The root of a file-system or found-files catalogue takes its label as its name. The label is
  // fixed here and does not follow later changes to the file count.
  if (FileNode* root = VisibleNode(index, kRootNodeId))
    entries_[index]->part.table.SetName(*root, CatalogueLabelLocked(index).value_or(""));
  // Only file-system catalogues are filed into views; found files never are. After filing, the
  // file counts of all views are recounted.
  if (classifyFiles_ && filed) {
    AddToViews(entries_[index]->part, index, views_, task);
    CountViewFilesLocked(task);
  }
  return index;
}

void ResultSet::ResetResults(bool notify, const DiskInfo& device) {
  {
    std::unique_lock hold(lock_);
    device_ = device;
    ResetLocked();
  }
  // Notification happens after the lock is released, so a listener may read the set at once.
  if (notify) Broadcast(CatalogueAdded{kFoundFilesIndex});
}

void ResultSet::ReplaceResults(const ScanTask* task, std::vector<PartInfo> catalogues) {
  bool rebuilt = false;
  {
    std::unique_lock hold(lock_);
    ResetLocked();
    for (PartInfo& catalogue : catalogues) {
      // The found-files catalogue replaces the reserved entry in place rather than being appended
      // or filed. Its root takes the new label.
      if (catalogue.fsKind == FsKind::FoundFiles) {
        auto shared = std::make_shared<Shared>();
        shared->part = std::move(catalogue);
        entries_[kFoundFilesIndex] = std::move(shared);
        if (FileNode* root = VisibleNode(kFoundFilesIndex, kRootNodeId))
          entries_[kFoundFilesIndex]->part.table.SetName(*root, CatalogueLabelLocked(kFoundFilesIndex).value_or(""));
        continue;
      }
      // A catalogue without a valid root counts as empty. Catalogues with no files are dropped;
      // the rest are compacted and then appended in the given order.
      const uint32_t files = catalogue.table.IsValid(kRootNodeId) ? CountAndPrune(catalogue, kRootNodeId) : 0;
      catalogue.table.fileCount = static_cast<int32_t>(files);
      if (files == 0) continue;
      CompactNodeTable(catalogue);
      AddCatalogueLocked(std::move(catalogue), task);
    }
    // Listeners are told only when at least one file-system catalogue was added.
    rebuilt = entries_.size() > kReservedPartitionEntries;
  }
  if (rebuilt) Broadcast(ResultsRebuilt{kFirstFileSystemIndex});
}

void ResultSet::AddCatalogue(PartInfo catalogue, const ScanTask* task, bool notify) {
  std::optional<uint32_t> added;
  {
    std::unique_lock hold(lock_);
    // Filing writes the file counts of the view folders in entries 0 to 2.
    const auto holds = LockCatalogues();
    added = AddCatalogueLocked(std::move(catalogue), task);
  }
  if (notify && added) Broadcast(CatalogueAdded{*added});
}

size_t ResultSet::PartitionCount() const {
  std::shared_lock hold(lock_);
  return entries_.size();
}

void ResultSet::FileCatalogue(PartInfo part, ScanTask* task, bool notify) {
  AddCatalogue(std::move(part), task, notify);
}

void ResultSet::CountViewFilesLocked(const ScanTask* task) {
  // A stopped task leaves every view's count at 0.
  const bool stopped = task && task->Is(RunState::StopRequested);
  for (uint32_t v = 0; v < kViewCount; ++v) {
    ViewCatalogue& view = views_[v];
    view.fileCount = 0;
    if (stopped || !view.IsPresent(kRootNodeId)) continue;
    auto shown = [&](uint32_t id) -> FileNode* {
      const ViewEntry& entry = view.entries[id];
      if (entry.catalogueIndex >= entries_.size()) return nullptr;
      return entries_[entry.catalogueIndex]->part.table.Find(entry.nodeId);
    };
    // Counts are filled bottom-up: a file counts 1, a folder the sum of its children. A folder
    // holding two files and a subfolder with one file gets 3. Children at or beyond view.count are
    // ignored.
    std::vector<uint32_t> counts(view.count, 0);
    WalkTree(
        kRootNodeId, view.count, [&](uint32_t id) { return std::span<const uint32_t>(view.entries[id].children); },
        [&](uint32_t id) { return view.IsPresent(id) && shown(id); },
        [&](uint32_t id) {
          FileNode* node = shown(id);
          if (!node) return;
          if (node->IsFile()) {
            counts[id] = 1;
            return;
          }
          uint32_t files = 0;
          for (uint32_t child : view.entries[id].children)
            if (child != kRootNodeId && child < view.count) files += counts[child];
          counts[id] = files;
          // Only the view's own folders show this count; a file's field
          // may hold its data offset.
          if (view.entries[id].catalogueIndex < kReservedPartitionEntries) node->filesBelow = files;
        });
    view.fileCount = counts[kRootNodeId];
  }
}

uint32_t ResultSet::count() const {
  std::shared_lock hold(lock_);
  return static_cast<uint32_t>(entries_.size());
}

int32_t ResultSet::viewCode() const {
  std::shared_lock hold(lock_);
  return viewCode_;
}

void ResultSet::SetViewCode(int32_t code) {
  std::unique_lock hold(lock_);
  // A code outside kViewByPath..kViewByModified is ignored.
  if (code >= kViewByPath && code <= kViewByModified) viewCode_ = code;
}

uint32_t ResultSet::ViewFileCount(uint32_t view) const {
  std::shared_lock hold(lock_);
  return view < kViewCount ? views_[view].fileCount : 0;
}

uint64_t ResultSet::FileCount() const {
  std::shared_lock hold(lock_);
  uint64_t files = 0;
  // Reserved entries are not counted; the sum starts at the found-files catalogue.
  for (size_t index = kFoundFilesIndex; index < entries_.size(); ++index)
    files += static_cast<uint32_t>(entries_[index]->part.table.fileCount);
  return files;
}

CatalogueHandle ResultSet::Hold(uint32_t index) const {
  std::shared_lock hold(lock_);
  // The handle shares ownership of the entry, so a catalogue stays readable after a reset or
  // replace has dropped it from the set.
  return index < entries_.size() ? CatalogueHandle(entries_[index]) : CatalogueHandle();
}

std::optional<std::string> ResultSet::CatalogueLabel(uint32_t index) const {
  std::shared_lock hold(lock_);
  return CatalogueLabelLocked(index);
}

std::optional<std::string> ResultSet::CatalogueLabelLocked(uint32_t index) const {
  if (index & NodeRef::kViewBit) {
    // A view label reads as the view number, the view's name, then its file count, e.g. "01  " +
    // name + "     (12 Files)".
    const uint32_t view = index & 0xFFFF;
    static constexpr TextKey kViewKeys[] = {TextKey{"SortByFileType"}, TextKey{"SortByCreateTime"},
                                            TextKey{"SortByFixTime"}};
    if (view >= kViewCount) return std::nullopt;
    return FormatText("%02u  ", {uint64_t{view}}) + GetText(kViewKeys[view]) +
           FormatText("     (%u%s)", {uint64_t{views_[view].fileCount}, FilesWord(views_[view].fileCount)});
  }
  // The reserved entries are never shown as catalogues.
  if (index < kFoundFilesIndex || index >= entries_.size()) return std::nullopt;
  const PartInfo& part = entries_[index]->part;
  // Catalogues are numbered from found files: found files is "00", the next entry "01". After the
  // number come the volume texts, or the shown label when the partition has no mounted volume.
  // Then come the list-state word and the file count.
  std::string label = FormatText("%02u ", {uint64_t{index - kFoundFilesIndex}});
  const std::string volumes = part.realPart == 1 ? VolumeTexts(part, device_) : std::string();
  label += volumes.empty() ? ShownLabel(part) + " " : volumes;
  if (part.listState == 2) label += GetText("DelFile");
  if (part.listState == 1) label += GetText("NormalFile");
  const auto files = static_cast<uint32_t>(part.table.fileCount);
  label += FormatText(" (%u %s)", {uint64_t{files}, FilesWord(files)});
  return label;
}

const FileNode* ResultSet::VisibleNode(uint32_t catalogue, uint32_t id) const {
  if (catalogue >= entries_.size()) return nullptr;
  const FileNode* node = entries_[catalogue]->part.table.Find(id);
  // In search-result mode, a node without the match bit is treated like a missing one. Every
  // lookup and check change then passes it over.
  if (!node || (viewCode_ == kViewSearchResult && !(node->flags & FileNode::kSearchMatch))) return nullptr;
  return node;
}

FileNode* ResultSet::VisibleNode(uint32_t catalogue, uint32_t id) {
  return const_cast<FileNode*>(std::as_const(*this).VisibleNode(catalogue, id));
}

std::optional<NodeValue> ResultSet::ResolveNode(NodeRef ref) const {
  std::shared_lock hold(lock_);
  const Tree tree(*this, ref.catalogue);
  const FileNode* node = ref.nodeId != 0 ? tree.Node(ref.nodeId) : nullptr;
  if (!node) return std::nullopt;
  NodeValue copy = tree.TableOf(ref.nodeId)->ValueOf(*node);
  // The copy carries no child list.
  copy.children = {};
  return copy;
}

std::optional<NodeRef> ResultSet::CatalogueRefOf(NodeRef ref) const {
  std::shared_lock hold(lock_);
  if (ref.nodeId == 0 || !Tree(*this, ref.catalogue).Node(ref.nodeId)) return std::nullopt;
  if (!ref.IsView()) return ref;
  // Node() has already found this id in the view, so the entry exists.
  const ViewEntry* entry = views_[ref.ViewIndex()].Find(ref.nodeId);
  return NodeRef{entry->catalogueIndex, entry->nodeId};
}

std::vector<uint32_t> ResultSet::ListVisibleChildren(NodeRef ref, bool onlyWithChildren) const {
  std::shared_lock hold(lock_);
  const Tree tree(*this, ref.catalogue);
  std::vector<uint32_t> ids;
  if (!tree.Node(ref.nodeId)) return ids;
  for (uint32_t child : tree.Children(ref.nodeId)) {
    if (child == kRootNodeId || !tree.Node(child)) continue;
    // Child lists are not filtered by visibility, so a folder whose children are all hidden still
    // counts as having children.
    if (onlyWithChildren && tree.Children(child).empty()) continue;
    ids.push_back(child);
  }
  return ids;
}

std::optional<std::vector<uint32_t>> ResultSet::NodePathIds(NodeRef ref) const {
  std::shared_lock hold(lock_);
  uint32_t catalogue = ref.catalogue;
  uint32_t id = ref.nodeId;
  if (ref.IsView()) {
    const ViewEntry* entry = ref.ViewIndex() < kViewCount ? views_[ref.ViewIndex()].Find(id) : nullptr;
    if (!entry) return std::nullopt;
    catalogue = entry->catalogueIndex;
    id = entry->nodeId;
  }
  if (catalogue >= entries_.size()) return std::nullopt;
  const uint32_t bound = entries_[catalogue]->part.table.nodeCount;
  std::vector<uint32_t> ids;
  // Gives ids from the node up to the root, node first. A view reference is first turned into its
  // catalogue node, so the ids are catalogue ids. Any invisible step gives nullopt, and so does a
  // path longer than nodeCount + 1, which can only be a cycle.
  while (ids.size() <= bound) {
    const FileNode* node = VisibleNode(catalogue, id);
    if (!node) return std::nullopt;
    ids.push_back(id);
    if (id == kRootNodeId) return ids;
    id = node->parentId;
  }
  return std::nullopt;  // a parent cycle that never reaches the root
}

std::optional<NodeText> ResultSet::NodeDisplayText(NodeRef ref) const {
  std::shared_lock hold(lock_);
  const Tree tree(*this, ref.catalogue);
  const FileNode* node = tree.Node(ref.nodeId);
  if (!node) return std::nullopt;
  NodeText shown{std::string(ShownName(*node, tree.Name(ref.nodeId))), CheckStateOf(*node)};
  if (node->IsFolder())
    shown.text = FormatText("%s     (%u %s)", {shown.text, uint64_t{node->filesBelow}, FilesWord(node->filesBelow)});
  return shown;
}

bool ResultSet::OpenFolder(NodeRef ref) {
  {
    std::shared_lock hold(lock_);
    const FileNode* node = Tree(*this, ref.catalogue).Node(ref.nodeId);
    if (!node || !node->IsFolder()) return false;
  }
  // The check above and the broadcast are not atomic, so the folder may change before listeners
  // react.
  Broadcast(FolderOpened{ref});
  return true;
}

uint32_t ResultSet::FirstPictureChild(NodeRef ref, std::span<const uint32_t> ids) const {
  std::shared_lock hold(lock_);
  const Tree tree(*this, ref.catalogue);
  for (uint32_t id : ids) {
    const FileNode* node = tree.Node(id);
    if (node && node->IsFile() && HasPictureExtension(tree.Name(id))) return id;
  }
  // Falls back to the first id, whatever it is; 0 when ids is empty.
  return ids.empty() ? 0 : ids.front();
}

bool ResultSet::RenameNode(NodeRef ref, const std::string& name) {
  if (name.empty()) return false;
  {
    std::unique_lock hold(lock_);
    const auto holds = LockCatalogues();
    const Tree tree(*this, ref.catalogue);
    FileNode* node = tree.Node(ref.nodeId);
    if (!node) return false;
    tree.TableOf(ref.nodeId)->SetName(*node, name);
  }
  Broadcast(NodeRenamed{ref});
  return true;
}

bool ResultSet::ToggleCheck(NodeRef ref, const EventSink* asking) {
  {
    std::unique_lock hold(lock_);
    const auto holds = LockCatalogues();
    const Tree tree(*this, ref.catalogue);
    const FileNode* node = tree.Node(ref.nodeId);
    if (!node) return false;
    // Checked becomes Unchecked; Unchecked and PartlyChecked both become Checked. The whole
    // visible subtree takes the state, then ancestors are recomputed.
    const CheckState state = CheckStateOf(*node) == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked;
    tree.VisitBelow(ref.nodeId, [&](uint32_t id) { SetCheckState(*tree.Node(id), state); });
    tree.RecomputeAncestors(ref.nodeId);
  }
  Broadcast(CheckStatesChanged{ref}, asking);
  return true;
}

// Lists the nodes under a shared lock, then sets their states in rounds of `slice` nodes, each
// round under exclusive locks, so other operations can run between rounds. For 2500 nodes and
// slice 1000 there are three rounds; a slice of 0 acts as 1.
bool ResultSet::ToggleCheckInSlices(NodeRef ref, const EventSink* asking, size_t slice) {
  CheckState state{};
  std::vector<NodeRef> below;
  // The catalogues the nodes listed are in, as they were when listed: a
  // catalogue replaced since is passed over.
  std::vector<std::shared_ptr<Shared>> listedIn;
  {
    std::shared_lock hold(lock_);
    const Tree tree(*this, ref.catalogue);
    const FileNode* node = tree.Node(ref.nodeId);
    if (!node) return false;
    state = CheckStateOf(*node) == CheckState::Checked ? CheckState::Unchecked : CheckState::Checked;
    // Copying the shared pointers records which catalogue objects were listed. It also keeps them
    // alive until this method returns.
    listedIn = entries_;
    tree.VisitBelow(ref.nodeId, [&](uint32_t id) { below.push_back(tree.CatalogueRef(id)); });
  }
  const size_t step = std::max<size_t>(slice, 1);
  for (size_t first = 0; first < below.size(); first += step) {
    std::unique_lock hold(lock_);
    const auto holds = LockCatalogues();
    for (size_t i = first; i < std::min(below.size(), first + step); ++i) {
      const NodeRef at = below[i];
      // A node is skipped when its catalogue entry has been replaced since the listing; nodes
      // still present are rechecked for visibility.
      if (at.catalogue >= listedIn.size() || at.catalogue >= entries_.size() ||
          entries_[at.catalogue] != listedIn[at.catalogue])
        continue;
      if (FileNode* node = VisibleNode(at.catalogue, at.nodeId)) SetCheckState(*node, state);
    }
  }
  {
    std::unique_lock hold(lock_);
    const auto holds = LockCatalogues();
    const Tree tree(*this, ref.catalogue);
    // Ancestors are recomputed only if the toggled node can still be seen.
    if (tree.Node(ref.nodeId)) tree.RecomputeAncestors(ref.nodeId);
  }
  Broadcast(CheckStatesChanged{ref}, asking);
  return true;
}

std::optional<CheckState> ResultSet::GetCheckState(NodeRef ref) const {
  std::shared_lock hold(lock_);
  const FileNode* node = Tree(*this, ref.catalogue).Node(ref.nodeId);
  if (!node) return std::nullopt;
  return CheckStateOf(*node);
}

void ResultSet::RefreshCheckStates(int32_t viewCode) {
  std::unique_lock hold(lock_);
  const auto holds = LockCatalogues();
  auto refresh = [this](uint32_t catalogue) {
    const Tree tree(*this, catalogue);
    if (!tree.Node(kRootNodeId)) return;
    // Each folder takes the state its visible children give it; a node with none keeps its own.
    tree.VisitBelow(kRootNodeId, [&](uint32_t id) { tree.RecomputeFromChildren(id); });
  };
  // In path or search mode every catalogue from found files onward is refreshed. For a view code,
  // the code itself is used as the view index.
  if (viewCode == kViewByPath || viewCode == kViewSearchResult) {
    for (auto index = static_cast<uint32_t>(kFoundFilesIndex); index < entries_.size(); ++index) refresh(index);
  } else if (viewCode >= kViewByType && viewCode <= kViewByModified) {
    refresh(NodeRef::kViewBit | static_cast<uint32_t>(viewCode));
  }
}

void ResultSet::SetThumbState(NodeRef ref, ThumbState state) {
  {
    std::unique_lock hold(lock_);
    const auto holds = LockCatalogues();
    FileNode* node = Tree(*this, ref.catalogue).Node(ref.nodeId);
    if (!node) return;
    node->flags = static_cast<uint16_t>((node->flags & ~FileNode::kThumbStateMask) |
                                        (static_cast<uint16_t>(state) << kThumbShift & FileNode::kThumbStateMask));
  }
  // Only the Ready state is announced.
  if (state == ThumbState::Ready) Broadcast(ThumbnailReady{ref});
}

CheckedFiles ResultSet::CountCheckedFiles() const {
  std::shared_lock hold(lock_);
  CheckedFiles checked;
  for (const std::shared_ptr<Shared>& entry : entries_) {
    const NodeTable& table = entry->part.table;
    // Checked and PartlyChecked files both count. Every entry is scanned, reserved ones included,
    // and search visibility is ignored because Find is used rather than VisibleNode.
    for (uint32_t id = 1; id < table.nodeCount; ++id) {
      const FileNode* node = table.Find(id);
      if (!node || !node->IsFile() || CheckStateOf(*node) == CheckState::Unchecked) continue;
      ++checked.files;
      checked.bytes += node->size;
    }
  }
  return checked;
}

void ResultSet::SetSearchFilter(const SearchFilter& filter) {
  std::unique_lock hold(lock_);
  filter_ = filter;
}

SearchFilter ResultSet::searchFilter() const {
  std::shared_lock hold(lock_);
  return filter_;
}

bool ResultSet::ApplySearch() {
  std::unique_lock hold(lock_);
  const auto holds = LockCatalogues();
  return ApplySearchLocked();
}

bool ResultSet::ApplySearchLocked() {
  // Needs at least the reserved entries and found files.
  if (entries_.size() < kFirstFileSystemIndex) return false;
  const SearchMatcher matcher(filter_);
  bool anyRoot = false;
  for (auto index = static_cast<uint32_t>(kFoundFilesIndex); index < entries_.size(); ++index) {
    NodeTable& table = entries_[index]->part.table;
    for (uint32_t id = 1; id < table.nodeCount; ++id)
      if (FileNode* node = table.Find(id)) matcher.MatchNode(*node, table.Name(*node));
    if (!table.IsValid(kRootNodeId)) continue;
    // Every folder is decided from all of its children, matching or not.
    WalkNodes(
        table, kRootNodeId, [](uint32_t) { return true; },
        [&](uint32_t id) {
          FileNode& node = *table.Find(id);
          if (node.IsFile()) return;
          const std::span<const uint32_t> children = table.Children(node);
          const bool below = std::any_of(children.begin(), children.end(), [&](uint32_t child) {
            const FileNode* shown = child != kRootNodeId ? table.Find(child) : nullptr;
            return shown && (shown->flags & FileNode::kSearchMatch);
          });
          // A folder matches only when at least one child other than the root carries the match
          // bit.
          node.flags = static_cast<uint16_t>(below ? node.flags | FileNode::kSearchMatch
                                                   : node.flags & ~FileNode::kSearchMatch);
        });
    // The root was checked as valid above, so Find returns it.
    anyRoot = anyRoot || (table.Find(kRootNodeId)->flags & FileNode::kSearchMatch);
  }
  return anyRoot;
}

std::vector<uint32_t> ResultSet::MatchedCatalogues() const {
  std::shared_lock hold(lock_);
  return MatchedCataloguesLocked();
}

std::vector<uint32_t> ResultSet::MatchedCataloguesLocked() const {
  std::vector<uint32_t> matched;
  // Starts at the first file-system catalogue, so found files is never listed even when its root
  // matches.
  for (auto index = static_cast<uint32_t>(kFirstFileSystemIndex); index < entries_.size(); ++index) {
    const FileNode* root = entries_[index]->part.table.Find(kRootNodeId);
    if (root && (root->flags & FileNode::kSearchMatch)) matched.push_back(index);
  }
  return matched;
}

bool ResultSet::RunSearch(const SearchFilter& filter, UserChannel& user) {
  std::vector<uint32_t> matched;
  {
    std::unique_lock hold(lock_);
    const auto holds = LockCatalogues();
    filter_ = filter;
    // On a match, the view switches to search results. If no file-system catalogue matched, a
    // previous regular view is restored; an earlier search-result view stays as it is.
    if (ApplySearchLocked()) {
      const int32_t previous = viewCode_;
      viewCode_ = kViewSearchResult;
      matched = MatchedCataloguesLocked();
      if (matched.empty() && previous >= kViewByPath && previous <= kViewByModified) viewCode_ = previous;
    }
  }
  if (matched.empty()) {
    user.ShowMessage(GetText("NoFileFilter"));
    return false;
  }
  // Listeners are pointed at the first matching catalogue.
  Broadcast(SearchReady{matched.front()});
  return true;
}

}  // namespace vorsa
