/*
 * Checks the file type table against the lookups built on it. It covers names mapped to a type by
 * their primary extension, categories and the rows they own, placeholder rows, ids outside the
 * table, display names for types and sector kinds, and the photo, video and text lists. The
 * FileTypeChoices fixture copies every row and category before each test and applies the copies
 * back afterwards. That matters because the table is shared state that ApplyFileTypeChoices
 * changes.
 */
#include "carve/file_types.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>

namespace vorsa {
namespace {

// Only the part after the last dot counts, and case is ignored: "a.b.mp4" gives 72 and "фото.Jpg"
// gives 46. A name with nothing before its only dot (".doc"), no extension, an empty name or a
// trailing dot gives kNoTypeId. An extension listed only in a row's extensionList ("jpeg", "wps")
// gives kNoTypeId too.
TEST(FileTypeTable, NamesGiveTheTypeOfTheirPrimaryExtension) {
  struct Case {
    const char* name;
    TypeId expected;
  };
  const Case cases[] = {
      {"photo.JPG", 46},       {"a.b.mp4", 72},        {"README", kNoTypeId},    {".doc", kNoTypeId},
      {"x.jpeg", kNoTypeId},   {"letter.wps", kNoTypeId},  // in an extension list only
      {"clip.m2ts", kNoTypeId}, {"song.rm", kNoTypeId},     {"y.Xxx", 0},         // a placeholder's extension
      {"page.html", 79},       {"ARCHIVE.7Z", 60},     {"trailing.", kNoTypeId}, {"", kNoTypeId},
      {"фото.Jpg", 46},        {"x.jp\xC3\xA9", kNoTypeId},  {"dir.d/file", kNoTypeId},
      {"model.SLDPRT", 139},   {"view.m2t", 143},      {"show.mts", 88},          {"main.c", 166},
      {"main.cc", kNoTypeId},  {".hidden.png", 44},
  };
  // Streaming the name makes a failure show which case broke.
  for (const Case& c : cases) EXPECT_EQ(TypeIdFromFileName(c.name), c.expected) << c.name;
}

// The seven categories must hold 26, 14, 34, 13, 18, 8 and 11 rows, and each member must point
// back to its category, be enabled and carry a description name.
TEST(FileTypeTable, EveryCategoryHoldsItsRowsAndNoOther) {
  const std::map<int32_t, std::pair<const char*, size_t>> expected = {
      {kCategoryDocument, {"Document", 26}}, {kCategoryPhoto, {"Photo", 14}},  {kCategoryImage, {"Image", 34}},
      {kCategoryAudio, {"Audio", 13}},       {kCategoryVideo, {"Video", 18}},  {kCategoryZipFile, {"ZipFile", 8}},
      {kCategoryOther, {"Other", 11}},
  };
  std::set<TypeId> seen;
  for (const auto& [id, nameAndCount] : expected) {
    const FileCategory& category = CategoryRow(id);
    EXPECT_EQ(category.id, id);
    EXPECT_EQ(category.name, nameAndCount.first);
    EXPECT_EQ(category.members.size(), nameAndCount.second) << category.name;
    for (TypeId member : category.members) {
      // The shared set catches a type listed under two categories, since insert reports false for
      // an id already seen.
      EXPECT_TRUE(seen.insert(member).second) << member << " is in two categories";
      const FileTypeInfo& row = FileTypeRow(member);
      EXPECT_EQ(row.typeId, member);
      EXPECT_EQ(row.category, id);
      EXPECT_EQ(row.enabled, 1);
      EXPECT_FALSE(row.description.name.empty()) << member;
      // rfind(x, 0) == 0 is a prefix test, so the list must begin with the primary extension, as
      // "pdf;ai" does for row 40.
      EXPECT_EQ(row.extensionList.rfind(row.extension, 0), 0u) << member << " lists " << row.extensionList;
    }
  }
  // Across the whole table, IsFileType holds exactly for ids some category owns, so placeholders
  // and uncategorised rows answer false.
  for (TypeId id = 0; id < kFileTypeRowCount; ++id)
    EXPECT_EQ(IsFileType(id), seen.count(id) == 1) << id;
  // Category 3 is a placeholder named "XXX" with no members.
  EXPECT_EQ(CategoryRow(3).name, "XXX");
  EXPECT_TRUE(CategoryRow(3).members.empty());
}

// Extension lists are separated by ';'. Placeholder rows all carry typeId 0, category 0, extension
// "XXX" and an empty description, whatever their position.
TEST(FileTypeTable, RowsCarryTheirExtensionsAndPlaceholdersStayEmpty) {
  EXPECT_EQ(FileTypeRow(40).extensionList, "pdf;ai");
  EXPECT_EQ(FileTypeRow(82).extensionList, "mpg;mpeg;vob;m2v;h264");
  EXPECT_EQ(FileTypeRow(37).extensionList, "docx");
  // Row 79 (html) sits in Other even though it counts as a text type in the test below.
  EXPECT_EQ(FileTypeRow(79).category, kCategoryOther);
  for (TypeId placeholder : {0, 35, 115, 146, 149, 160}) {
    const FileTypeInfo& row = FileTypeRow(placeholder);
    EXPECT_EQ(row.typeId, 0) << placeholder;
    EXPECT_EQ(row.category, 0) << placeholder;
    EXPECT_EQ(row.extension, "XXX") << placeholder;
    EXPECT_TRUE(row.description.name.empty()) << placeholder;
  }
}

// Ids also come from disk data and saved scans: any value must be safe.
TEST(FileTypeTable, IdsOutsideTheTableAnswerAsNoType) {
  // The ids cover negatives, 172 (just past the row count), the gap before the sector kinds, ids
  // past them and the int limits.
  for (TypeId id : {-1, INT_MIN, 172, 200, 236, 237, 238, 255, INT_MAX}) {
    const FileTypeInfo* row = nullptr;
    // FileTypeRow must hand back a row, not throw, for any id.
    ASSERT_NO_THROW(row = &FileTypeRow(id));
    EXPECT_EQ(row->typeId, kNoTypeId) << id;
    EXPECT_EQ(row->category, 0) << id;
    EXPECT_FALSE(IsFileType(id)) << id;
    EXPECT_FALSE(IsPhotoType(id) || IsVideoType(id) || IsTextType(id)) << id;
    // Unknown ids stay wanted, so a scan keeps them rather than dropping them.
    EXPECT_TRUE(IsTypeWanted(id)) << id;
  }
  // 13 is one past the last category, since the full copy below holds 13 categories.
  for (int32_t id : {-1, 13, INT_MAX}) {
    EXPECT_EQ(CategoryRow(id).id, 0) << id;
    EXPECT_TRUE(CategoryRow(id).members.empty()) << id;
  }
  for (TypeId id : {-7, 237, 238, INT_MAX}) EXPECT_EQ(TypeName(id), "***") << id;
}

// Type rows give their extension, placeholder 0 gives "XXX" but placeholder 35 gives "***", the
// gap 200–208 gives "***", and 221–235 name disk structures rather than file types.
TEST(FileTypeTable, TypeNamesCoverTypesAndSectorKinds) {
  const std::map<TypeId, std::string> expected = {
      {0, "XXX"},    {35, "***"},          {46, "jpg"},          {115, "***"},       {171, "css"},
      {200, "***"},  {201, "***"},         {208, "***"},         {221, "MBR"},       {224, "FILE RECORD"},
      {229, "FAT32 FAT Table"},            {235, "Exfat dir entry"},                 {236, "***"},
  };
  for (const auto& [id, name] : expected) EXPECT_EQ(TypeName(id), name) << id;
}

TEST(FileTypeTable, PhotoVideoAndTextListsFollowTheCategories) {
  // The photo and video lists are the category member lists themselves, compared in order.
  EXPECT_EQ(PhotoTypes(), CategoryRow(kCategoryPhoto).members);
  EXPECT_EQ(VideoTypes(), CategoryRow(kCategoryVideo).members);
  EXPECT_TRUE(IsPhotoType(46) && IsPhotoType(144) && IsPhotoType(49));
  EXPECT_FALSE(IsPhotoType(44));  // PNG is an Image, not a Photo
  EXPECT_TRUE(IsVideoType(72) && IsVideoType(143) && IsVideoType(88));
  EXPECT_FALSE(IsVideoType(53));
  for (TypeId id = 0; id < kFileTypeRowCount; ++id) {
    // The text types are html (79), 147, 148, 161, 163 and the source-code ids 165–171. Checking
    // every row proves that no other id counts as text.
    const bool text = id == 79 || id == 147 || id == 148 || id == 161 || id == 163 || (id >= 165 && id <= 171);
    EXPECT_EQ(IsTextType(id), text) << id;
  }
}

// The settings window edits copies and hands back only the user's choices.
class FileTypeChoices : public testing::Test {
 protected:
  void SetUp() override {
    // Passing true copies the whole table (172 rows and 13 categories), so TearDown can put back
    // every enabled flag and checked state a test changes.
    CopyFileTypeRows(savedTypes_, true);
    CopyCategoryRows(savedCategories_, true);
  }
  // Without this restore, a type disabled in one test would stay unwanted in the tests that run
  // after it.
  void TearDown() override { ApplyFileTypeChoices(savedTypes_, savedCategories_); }

  std::vector<FileTypeInfo> savedTypes_;
  std::vector<FileCategory> savedCategories_;
};

TEST_F(FileTypeChoices, CopiesHoldTheRequestedRows) {
  // The vector is seeded with one row to show that the copy replaces its contents rather than
  // appending.
  std::vector<FileTypeInfo> types = {FileTypeInfo{}};
  CopyFileTypeRows(types, false);
  // With false the copy holds ids 36 through 171, and 171 − 36 + 1 = 136. Placeholders inside that
  // range are kept.
  ASSERT_EQ(types.size(), 136u);
  EXPECT_EQ(types.front().typeId, 36);
  EXPECT_EQ(types.back().typeId, 171);
  EXPECT_EQ(savedTypes_.size(), 172u);

  std::vector<FileCategory> categories;
  CopyCategoryRows(categories, false);
  ASSERT_EQ(categories.size(), 7u);
  EXPECT_EQ(categories.front().name, "Document");
  EXPECT_EQ(savedCategories_.size(), 13u);
}

TEST_F(FileTypeChoices, CategoryStateFollowsItsMembers) {
  std::vector<FileTypeInfo> types;
  CopyFileTypeRows(types, false);
  const FileCategory& audio = CategoryRow(kCategoryAudio);
  // A category answers 1 when all its members are enabled, 2 when only some are, and 0 when none
  // are.
  EXPECT_EQ(CategoryCheckState(audio, types), 1);
  for (FileTypeInfo& row : types)
    if (row.typeId == 54) row.enabled = 0;
  EXPECT_EQ(CategoryCheckState(audio, types), 2);
  for (FileTypeInfo& row : types)
    if (row.category == kCategoryAudio) row.enabled = 0;
  EXPECT_EQ(CategoryCheckState(audio, types), 0);
  EXPECT_EQ(CategoryCheckState(CategoryRow(kCategoryOther), types), 1);  // html stays with Other
  // A category with no members answers 1, as if all were enabled.
  EXPECT_EQ(CategoryCheckState(CategoryRow(2), types), 1);               // no members
}

TEST_F(FileTypeChoices, OnlyDisabledTypesAreUnwanted) {
  std::vector<FileTypeInfo> types;
  CopyFileTypeRows(types, false);
  for (FileTypeInfo& row : types)
    if (row.typeId == 46) row.enabled = 0;
  // A row whose id the table does not know changes nothing.
  FileTypeInfo stray;
  // 9999 matches no row, so applying it must neither fail nor change any row.
  stray.typeId = 9999;
  types.push_back(stray);
  std::vector<FileCategory> categories;
  CopyCategoryRows(categories, false);
  // The category copy starts at kFirstCategory, so an id minus kFirstCategory is its index in the
  // vector.
  categories[kCategoryPhoto - kFirstCategory].checked = 2;
  ApplyFileTypeChoices(types, categories);

  EXPECT_FALSE(IsTypeWanted(46));
  EXPECT_EQ(FileTypeRow(46).enabled, 0);
  EXPECT_EQ(CategoryRow(kCategoryPhoto).checked, 2);
  // Only the type disabled above becomes unwanted. Sector kind 221 and id 238, past every row,
  // remain wanted.
  for (TypeId id : {36, 44, 49, 72, 171, 221, 238}) EXPECT_TRUE(IsTypeWanted(id)) << id;
  EXPECT_EQ(FileTypeRow(46).extension, "jpg");  // choices never touch the rows' texts
}

}  // namespace
}  // namespace vorsa
