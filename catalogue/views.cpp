/*
 * Builds the by-type and by-date view catalogues, which list a catalogue's files under fixed
 * folders. MakeViewCatalogue starts a view with its folder ids reserved, and StoreViewEntry files
 * an entry and links it to its parent. AddToViews walks a partition's table, makes any missing
 * category, type, year, month or day folder (EnsureTypeEntries, EnsureDateEntries), then files
 * each file below them. Day folder ids are laid out 31 to a month, which DayFolderOf and
 * DateFoldersAbove convert to and from. BuildTypeFolderTree and BuildDateFolders make the same
 * folders as nodes of a PartInfo.
 */
#include "catalogue/views.h"

#include <algorithm>

#include "carve/file_types.h"
#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "foundation/status_slot.h"
#include "foundation/texts.h"

namespace vorsa {
namespace {

constexpr uint32_t kProgressEvery = 1879;

// Folder entries are few and filed once each, so a sorted insert costs
// little and keeps years, months and days in calendar order.
void StoreSortedFolderEntry(ViewCatalogue& view, uint32_t id, uint32_t parentId, uint32_t catalogueIndex) {
  // StoreViewEntry has just appended the id to its parent's list, so it is popped and reinserted
  // at its sorted place; nothing is moved when the entry could not be stored.
  if (StoreViewEntry(view, ViewEntry{id, parentId, {}, catalogueIndex, id}) == 0) return;
  ViewEntry* parent = view.Find(parentId);
  if (!parent || parent->children.empty()) return;
  std::vector<uint32_t>& siblings = parent->children;
  siblings.pop_back();
  siblings.insert(std::lower_bound(siblings.begin(), siblings.end(), id), id);
}

}  // namespace

ViewCatalogue MakeViewCatalogue(ViewKind view) {
  ViewCatalogue catalogue;
  // Ids below the reserved bound belong to folder entries with fixed ids; files, stored with id 0,
  // are numbered from the bound upward because count starts there. The root's catalogue index
  // holds the view kind.
  const uint32_t reserved = view == ViewKind::ByType ? kFirstTypeViewFileId : kFirstDateViewFileId;
  catalogue.entries.resize(reserved);
  catalogue.entries[kRootNodeId] = ViewEntry{kRootNodeId, kRootNodeId, {}, static_cast<uint32_t>(view), kRootNodeId};
  catalogue.count = reserved;
  return catalogue;
}

uint32_t StoreViewEntry(ViewCatalogue& view, ViewEntry entry) {
  // An id of 0 asks for the next free id. The result is 0 when the id reaches kNodeIdCeiling or
  // the list cannot grow, and the parent link is added only for a present parent other than the
  // entry itself.
  const uint32_t id = entry.id != 0 ? entry.id : view.count;
  if (id >= kNodeIdCeiling) return 0;
  if (id >= view.entries.size() && !GrowEntries(view.entries, id + 1, kNodeIdCeiling)) return 0;
  entry.id = id;
  view.entries[id] = std::move(entry);
  view.count = std::max(view.count, id + 1);
  const uint32_t parentId = view.entries[id].parentId;
  if (parentId != id && view.IsPresent(parentId)) view.entries[parentId].children.push_back(id);
  return id;
}

std::optional<uint32_t> DayFolderOf(PackedTime time) {
  const CivilTime date = DecodePackedTime(time);
  if (date.year >= static_cast<int>(kFirstYear + kYearCount) || date.month < 1 || date.month > 12 || date.day < 1 ||
      date.day > 31)
    return std::nullopt;
  return DayFolderId(static_cast<uint32_t>(date.year), static_cast<uint32_t>(date.month),
                     static_cast<uint32_t>(date.day));
}

std::optional<DateFolderIds> DateFoldersAbove(uint32_t dayId) {
  if (dayId < kFirstDayId || dayId > kLastDayId) return std::nullopt;
  // Day ids run 31 to a month: dayId = kFirstDayId + 31*13 + 4 gives monthIndex 13, so year
  // kFirstYear + 1 and month 13 % 12 + 1 = 2.
  const uint32_t monthIndex = (dayId - kFirstDayId) / 31;  // months since January 1980
  const uint32_t year = kFirstYear + monthIndex / 12;
  return DateFolderIds{YearFolderId(year), MonthFolderId(year, monthIndex % 12 + 1)};
}

void BuildTypeFolderTree(PartInfo& part) {
  std::vector<FileCategory> categories;
  CopyCategoryRows(categories, false);
  for (const FileCategory& category : categories)
    StoreNode(part, MakeProgramFolder(kRootNodeId, static_cast<uint32_t>(category.id), NodeKind::Folder), false);
  std::vector<FileTypeInfo> types;
  CopyFileTypeRows(types, false);
  for (const FileTypeInfo& type : types)
    if (IsFileType(type.typeId))
      StoreNode(part,
                MakeNode(static_cast<uint32_t>(type.category), type.extension, NodeKind::Folder,
                         static_cast<uint32_t>(type.typeId)),
                false);
}

void BuildDateFolders(PartInfo& part) {
  // The texts are formats of their own; each is used with its number only.
  const std::string yearFormat = "%u " + GetText("Year");
  const std::string monthFormat = "%02u " + GetText("Month");
  const std::string dayFormat = "%02u " + GetText("Day");
  auto store = [&](uint32_t id, uint32_t parentId, const std::string& format, uint32_t number) {
    StoreNode(part, MakeNode(parentId, FormatText(format, {uint64_t{number}}), NodeKind::Folder, id), false);
  };
  // Every month gets 31 day folders, short months included, to match the fixed 31-day id layout
  // that DateFoldersAbove reads back.
  for (uint32_t year = kFirstYear; year < kFirstYear + kYearCount; ++year) {
    store(YearFolderId(year), kRootNodeId, yearFormat, year);
    for (uint32_t month = 1; month <= 12; ++month) {
      store(MonthFolderId(year, month), YearFolderId(year), monthFormat, month);
      for (uint32_t day = 1; day <= 31; ++day)
        store(DayFolderId(year, month, day), MonthFolderId(year, month), dayFormat, day);
    }
  }
}

void EnsureTypeEntries(ViewCatalogue& view, uint32_t typeId) {
  // Ids at or past kNoTypeId and types already filed are skipped; a missing category entry is made
  // below the root before the type entry below it.
  if (typeId >= static_cast<uint32_t>(kNoTypeId) || view.IsPresent(typeId)) return;
  if (!IsFileType(static_cast<TypeId>(typeId))) return;
  const auto categoryId = static_cast<uint32_t>(FileTypeRow(static_cast<TypeId>(typeId)).category);
  if (!view.IsPresent(categoryId)) StoreViewEntry(view, ViewEntry{categoryId, kRootNodeId, {}, 0, categoryId});
  StoreViewEntry(view, ViewEntry{typeId, categoryId, {}, 0, typeId});
}

void EnsureDateEntries(ViewCatalogue& view, uint32_t dayId, uint32_t viewNumber) {
  const std::optional<DateFolderIds> above = DateFoldersAbove(dayId);
  if (!above || view.IsPresent(dayId)) return;
  // The year is checked only when the month is missing, since this function files a month only
  // together with its year.
  if (!view.IsPresent(above->month)) {
    if (!view.IsPresent(above->year)) StoreSortedFolderEntry(view, above->year, kRootNodeId, viewNumber);
    StoreSortedFolderEntry(view, above->month, above->year, viewNumber);
  }
  StoreSortedFolderEntry(view, dayId, above->month, viewNumber);
}

void AddToViews(const PartInfo& part, uint32_t catalogueIndex, ViewCatalogue (&views)[kViewCount],
                const ScanTask* task) {
  const NodeTable& table = part.table;
  const uint32_t count = table.nodeCount;
  // Ids start at the lost-files node. A stop request returns at once and leaves the views partly
  // filled. Only files are filed, under their type folder in the by-type view and under their day
  // folder in each date view.
  for (uint32_t id = kLostNodeId; id < count; ++id) {
    if (task && task->Is(RunState::StopRequested)) return;
    if (id % kProgressEvery == 0) Status().PostStatus(ViewFilingStatus{id, count});
    const FileNode* node = table.Find(id);
    if (!node || !node->IsFile()) continue;
    if (IsFileType(node->typeId)) {
      ViewCatalogue& byType = views[static_cast<uint32_t>(ViewKind::ByType)];
      EnsureTypeEntries(byType, node->typeId);
      StoreViewEntry(byType, ViewEntry{0, node->typeId, {}, catalogueIndex, id});
    }
    const PackedTime times[] = {node->created, node->modified};
    // View 1 files by creation time and view 2 by modification time; a zero time leaves the file
    // out of that view.
    for (uint32_t viewNumber = 1; viewNumber < kViewCount; ++viewNumber) {
      const PackedTime time = times[viewNumber - 1];
      if (time == 0) continue;
      // A date without a folder would hang the file under whatever folder
      // its key happens to name, so the file is left out of that view.
      const std::optional<uint32_t> day = DayFolderOf(time);
      if (!day) continue;
      ViewCatalogue& byDate = views[viewNumber];
      EnsureDateEntries(byDate, *day, viewNumber);
      StoreViewEntry(byDate, ViewEntry{0, *day, {}, catalogueIndex, id});
    }
  }
}

}  // namespace vorsa
