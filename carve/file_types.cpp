/*
 * Turns the written rows into lookup tables: a type vector indexed by id, category rows with
 * sorted members, short names for ids 0..236, and a lower-case map from primary extension to id.
 * The tables are built once on first use and never resized, so returned references stay valid.
 * Out-of-range ids get fixed fallback rows or names. Only the user's choices change afterwards:
 * the settings window copies rows, edits them and hands them back, while a scan takes a
 * WantedTypes snapshot, and one mutex covers these steps.
 */
#include "carve/file_types.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>

#include "carve/file_type_rows.h"

namespace vorsa {
namespace {

struct FileTypeTables {
  std::vector<FileCategory> categories;
  std::vector<FileTypeInfo> types;
  std::vector<std::string> typeNames;
  std::vector<TypeId> photoTypes;
  std::vector<TypeId> videoTypes;
  // Extensions in lower case, each with the first row that has it.
  std::unordered_map<std::string, TypeId> byExtension;
  // Length of the longest key, six for "sldprt"; a longer extension cannot match, so the lookup
  // rejects it before making a lower-case copy.
  size_t longestExtension = 0;
};

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool InRange(int64_t value, int64_t first, int64_t end) { return value >= first && value < end; }

// Guards the user's choices in the tables (the types' `enabled`, the
// categories' `checked`): the settings window writes them while scans run.
std::mutex& ChoicesLock() {
  static std::mutex lock;
  return lock;
}

FileTypeTables MakeTables() {
  FileTypeTables tables;
  tables.categories.resize(kCategoryRowCount);
  for (const CategorySpec& entry : CategorySpecs()) {
    FileCategory& category = tables.categories[entry.id];
    category.id = entry.id;
    category.name = entry.name.name;
  }

  tables.types.resize(kFileTypeRowCount);
  for (const FileTypeRowSpec& entry : FileTypeRowSpecs()) {
    FileTypeInfo& row = tables.types[entry.typeId];
    row.category = entry.category;
    row.typeId = entry.typeId;
    row.description = entry.description;
    row.extension = entry.extension;
    row.extensionList = entry.extensionList.empty() ? entry.extension : entry.extensionList;
    row.enabled = 1;
    tables.categories[entry.category].members.push_back(entry.typeId);
  }
  // Members were pushed in row order. Sorting puts Document's 147 and 148 before 161, for example,
  // so the Photo and Video lists copied below come out ascending.
  for (FileCategory& category : tables.categories) std::sort(category.members.begin(), category.members.end());
  tables.photoTypes = tables.categories[kCategoryPhoto].members;
  tables.videoTypes = tables.categories[kCategoryVideo].members;

  // Placeholder rows carry typeId 0, so their "XXX" lands on entry 0.
  tables.typeNames.assign(kTypeNameCount, "***");
  for (TypeId id = kFirstFileType; id < kFileTypeRowCount; ++id)
    tables.typeNames[tables.types[id].typeId] = tables.types[id].extension;
  for (const SectorKindSpec& entry : SectorKindSpecs()) tables.typeNames[entry.typeId] = entry.name;
  for (TypeId id = kFirstFileType; id < kFileTypeRowCount; ++id) {
    std::string extension = tables.types[id].extension;
    std::transform(extension.begin(), extension.end(), extension.begin(), AsciiLower);
    tables.longestExtension = std::max(tables.longestExtension, extension.size());
    // emplace keeps the first id given for a key and the loop runs by id, so the placeholders add
    // "xxx" only once, from id 115, mapped to typeId 0.
    tables.byExtension.emplace(std::move(extension), tables.types[id].typeId);
  }
  return tables;
}

FileTypeTables& Tables() {
  static FileTypeTables tables = MakeTables();
  return tables;
}

bool Contains(const std::vector<TypeId>& list, TypeId typeId) {
  return std::find(list.begin(), list.end(), typeId) != list.end();
}

}  // namespace

void BuildFileTypeTable() { Tables(); }

const FileTypeInfo& FileTypeRow(TypeId typeId) {
  static const FileTypeInfo kUnknown{0, kNoTypeId, {}, "", "", 0};
  const auto& types = Tables().types;
  return InRange(typeId, 0, static_cast<int64_t>(types.size())) ? types[typeId] : kUnknown;
}

const FileCategory& CategoryRow(int32_t id) {
  static const FileCategory kPlaceholder;
  const auto& categories = Tables().categories;
  return InRange(id, 0, static_cast<int64_t>(categories.size())) ? categories[id] : kPlaceholder;
}

bool IsFileType(TypeId typeId) { return FileTypeRow(typeId).category != 0; }

void CopyFileTypeRows(std::vector<FileTypeInfo>& destination, bool allRows) {
  const auto& types = Tables().types;
  std::lock_guard hold(ChoicesLock());
  // Without allRows the copy starts at id 36, so a copy's index no longer equals its id;
  // ApplyFileTypeChoices goes by each row's typeId instead.
  destination.assign(types.begin() + (allRows ? 0 : kFirstFileType), types.end());
}

void CopyCategoryRows(std::vector<FileCategory>& destination, bool allRows) {
  const auto& categories = Tables().categories;
  std::lock_guard hold(ChoicesLock());
  destination.assign(categories.begin() + (allRows ? 0 : kFirstCategory), categories.end());
}

void ApplyFileTypeChoices(std::span<const FileTypeInfo> types, std::span<const FileCategory> categories) {
  FileTypeTables& tables = Tables();
  std::lock_guard hold(ChoicesLock());
  // Placeholder and unknown ids fail IsFileType and are skipped, so their enabled stays 0. Any
  // non-zero enabled is stored as 1, while checked is stored as given.
  for (const FileTypeInfo& edited : types)
    if (IsFileType(edited.typeId)) tables.types[edited.typeId].enabled = edited.enabled != 0 ? 1 : 0;
  for (const FileCategory& edited : categories)
    if (InRange(edited.id, kFirstCategory, kCategoryRowCount)) tables.categories[edited.id].checked = edited.checked;
}

int32_t CategoryCheckState(const FileCategory& category, std::span<const FileTypeInfo> types) {
  size_t members = 0;
  size_t enabled = 0;
  for (const FileTypeInfo& row : types) {
    // Counts the rows passed, not category.members, so the result reflects unsaved edits in a
    // copy.
    if (row.category != category.id || row.typeId == 0) continue;
    ++members;
    if (row.enabled != 0) ++enabled;
  }
  // Tested before zero, so a category with no members gives 1; Audio with 13 members and 4 enabled
  // gives 2.
  if (enabled == members) return 1;
  return enabled == 0 ? 0 : 2;
}

bool IsTypeWanted(TypeId typeId) { return TakeWantedTypes().Contains(typeId); }

bool WantedTypes::Contains(TypeId typeId) const {
  // Ids outside 36..171, such as sector kinds or 238, are always wanted. Placeholder ids inside
  // the range, such as 115, start with enabled 0, which ApplyFileTypeChoices never changes, so
  // they are never wanted.
  return !InRange(typeId, kFirstFileType, kFileTypeRowCount) || !disabled_.test(static_cast<size_t>(typeId));
}

WantedTypes TakeWantedTypes() {
  const auto& types = Tables().types;
  WantedTypes wanted;
  std::lock_guard hold(ChoicesLock());
  for (TypeId id = kFirstFileType; id < kFileTypeRowCount; ++id)
    if (types[id].enabled == 0) wanted.disabled_.set(static_cast<size_t>(id));
  return wanted;
}

TypeId TypeIdFromFileName(std::string_view name) {
  const size_t dot = name.rfind('.');
  // No dot, or only a leading one as in ".zip", gives no type; "a.tar.gz" uses "gz" and gives 151.
  if (dot == std::string_view::npos || dot == 0) return kNoTypeId;
  const std::string_view extension = name.substr(dot + 1);
  const FileTypeTables& tables = Tables();
  if (extension.size() > tables.longestExtension) return kNoTypeId;
  std::string lower(extension);
  std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
  const auto it = tables.byExtension.find(lower);
  return it == tables.byExtension.end() ? kNoTypeId : it->second;
}

const std::string& TypeName(TypeId typeId) {
  static const std::string kNone = "***";
  const auto& names = Tables().typeNames;
  return InRange(typeId, 0, static_cast<int64_t>(names.size())) ? names[typeId] : kNone;
}

const std::vector<TypeId>& PhotoTypes() { return Tables().photoTypes; }
const std::vector<TypeId>& VideoTypes() { return Tables().videoTypes; }
bool IsPhotoType(TypeId typeId) { return Contains(PhotoTypes(), typeId); }
bool IsVideoType(TypeId typeId) { return Contains(VideoTypes(), typeId); }

// These ids are fixed here rather than read from the rows: 79 html, 147 csv, 148 log, 161 txt, 163
// xml, and 165..171 h, c, cpp, java, php, js, css. rtf at 164 is not among them.
bool IsTextType(TypeId typeId) {
  return typeId == 79 || typeId == 147 || typeId == 148 || typeId == 161 || typeId == 163 ||
         (typeId >= 165 && typeId <= 171);
}

}  // namespace vorsa
