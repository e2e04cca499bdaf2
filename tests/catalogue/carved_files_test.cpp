/*
 * Checks how carved records become the found-files catalogue. ListCarvedHits files each listed
 * record under a folder for its type, inside a folder for its category, below the root.
 * HideKnownFiles marks as kNotValid records that a file system's catalogue already lists.
 * BuildFoundFilesCatalogue drops files nested inside another, and ListCarvedLive adds records to
 * the result set's found-files catalogue as they come.
 */
#include "catalogue/carved_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"

namespace vorsa {
namespace {

// Records default to kSizeKnown with no name.
CarvedRecord File(TypeId kind, uint64_t sector, uint64_t size, CarveResult status = CarveResult::kSizeKnown,
                  std::string name = {}) {
  return CarvedRecord{kind, status, sector, size, std::move(name)};
}

std::vector<std::string> FileNames(const PartInfo& part) {
  std::vector<std::string> names;
  // Ids from kFirstCarvedFileId up hold the carved files; folder nodes sit below it and are
  // skipped by the IsFile check.
  for (uint32_t id = kFirstCarvedFileId; id < part.table.nodeCount; ++id)
    if (const FileNode* node = part.table.Find(id); node && node->IsFile()) names.emplace_back(NameOf(part, *node));
  return names;
}

TEST(CarvedFiles, ListsFilesBelowTheirTypeAndCategory) {
  PartInfo part = NewFoundFilesCatalogue("disk.img");
  // Names are the start sector in hex plus the type's extension: 0x2000 gives "2000.jpg" and
  // 0x100002000 gives "1_2000.jpg". A given name comes first, as in "Harbour notes_3000.doc".
  // kNoRule is still listed, while kNotValid and sector kind 224 are not.
  ListCarvedHits({{File(46, 0x2000, 5000), File(46, 0x100002000, 100, CarveResult::kNoRule),
                   File(36, 0x3000, 9000, CarveResult::kSizeKnown, "Harbour notes"),
                   File(90, 0x4000, 9000, CarveResult::kSizeKnown, "Slides"),  // presentations keep their number
                   File(44, 0x5000, 10, CarveResult::kNotValid), File(224, 0x6000, 0)}},
                 part);
  EXPECT_EQ(part.fsKind, FsKind::FoundFiles);
  EXPECT_EQ(FileNames(part), (std::vector<std::string>{"2000.jpg", "1_2000.jpg", "Harbour notes_3000.doc", "4000.ppt"}));
  const FileNode* jpeg = part.table.Find(kFirstCarvedFileId);
  ASSERT_TRUE(jpeg);
  // A type folder's node id equals its type id, and its parent is the node whose id is the
  // category id.
  EXPECT_EQ(jpeg->parentId, 46u);
  EXPECT_EQ(jpeg->typeId, 46);
  EXPECT_EQ(jpeg->locationSector, 0x2000u);
  EXPECT_EQ(jpeg->size, 5000u);
  EXPECT_TRUE(jpeg->InUse());
  EXPECT_EQ(part.table.Find(46)->parentId, static_cast<uint32_t>(kCategoryPhoto));
  EXPECT_EQ(part.table.Find(kCategoryPhoto)->parentId, kRootNodeId);
  EXPECT_FALSE(part.table.Find(44)) << "a rejected file makes no folder";
  EXPECT_EQ(part.table.fileCount, 4);
}

TEST(CarvedFiles, HidesFilesTheFileSystemsList) {
  PartInfo known;
  CreateRootAndLostFolders(known);
  // Twelve known files sit at sectors 100 through 111, enough for the hiding rule to apply.
  for (uint32_t i = 0; i < 12; ++i) {
    NodeValue node = MakeNode(kRootNodeId, "f" + std::to_string(i) + ".jpg", NodeKind::File);
    node.locationSector = 100 + i;
    StoreNode(known, std::move(node), true);
  }
  const PartInfo* catalogues[] = {&known};
  std::vector<CarvedRecord> records = {File(46, 100, 10), File(44, 101, 10), File(46, 102, 10), File(46, 500, 10)};
  // Only a record of the same type at a listed sector is hidden: the jpg records at 100 and 102
  // are hidden, but the png at 101 and the jpg at 500 are kept.
  HideKnownFiles(records, catalogues);
  EXPECT_EQ(records[0].status, CarveResult::kNotValid);
  EXPECT_EQ(records[1].status, CarveResult::kSizeKnown) << "another type at a known sector is listed";
  EXPECT_EQ(records[2].status, CarveResult::kNotValid);
  EXPECT_EQ(records[3].status, CarveResult::kSizeKnown);

  // Too few nodes to go by.
  PartInfo few;
  // With only the root and lost folders there is nothing to compare against, so nothing is hidden.
  CreateRootAndLostFolders(few);
  const PartInfo* small[] = {&few};
  std::vector<CarvedRecord> kept = {File(46, 100, 10)};
  HideKnownFiles(kept, small);
  EXPECT_EQ(kept[0].status, CarveResult::kSizeKnown);
}

// A text run where a listed file of any type starts is that file; one inside
// a listed file's data (taken as one run) is text the file holds.
TEST(CarvedFiles, HidesTextRunsInsideOrAtFilesTheFileSystemsList) {
  PartInfo known;
  CreateRootAndLostFolders(known);
  for (uint32_t i = 0; i < 12; ++i) {
    NodeValue node = MakeNode(kRootNodeId, "f" + std::to_string(i) + ".md", NodeKind::File);
    // Each known file spans 10 sectors: 1000–1009, 1100–1109, and so on up to 2100–2109.
    node.locationSector = 1000 + 100 * i;
    node.size = 10 * 512;
    StoreNode(known, std::move(node), true);
  }
  const PartInfo* catalogues[] = {&known};
  // 1105 lies inside the file at 1100, while 1110 is just past its 10 sectors. The picture at 1205
  // lies inside the file at 1200, and 5000 is inside no file.
  std::vector<CarvedRecord> records = {File(161, 1000, 900), File(147, 1105, 512), File(161, 1110, 512),
                                       File(46, 1205, 512), File(161, 5000, 512)};
  HideKnownFiles(records, catalogues);
  EXPECT_EQ(records[0].status, CarveResult::kNotValid) << "a listed file of another name";
  EXPECT_EQ(records[1].status, CarveResult::kNotValid) << "text inside a listed file";
  EXPECT_EQ(records[2].status, CarveResult::kSizeKnown) << "past the file's size";
  EXPECT_EQ(records[3].status, CarveResult::kSizeKnown) << "a picture inside is no text";
  EXPECT_EQ(records[4].status, CarveResult::kSizeKnown);
}

TEST(CarvedFiles, TheFinalCatalogueDropsNestedFiles) {
  // The first jpg covers sectors 100–199, so the jpg at 110 inside it is dropped, but the png at
  // 120 is kept. Sectors 100 and 120 appear in hex as 64 and 78.
  const PartInfo part =
      BuildFoundFilesCatalogue({File(46, 100, 100 * 512), File(46, 110, 512), File(44, 120, 512)}, {}, false, "disk.img");
  EXPECT_EQ(FileNames(part), (std::vector<std::string>{"64.jpg", "78.png"}));
}

TEST(CarvedFiles, LiveListingGrowsTheResultSetsFoundFiles) {
  ResultSet results(false);
  results.ResetResults(false);
  ListCarvedLive(results, std::vector<CarvedRecord>{File(46, 100, 512), File(61, 200, 512)});
  // A second call adds to the first instead of replacing it, so the found-files catalogue ends
  // with three files.
  ListCarvedLive(results, std::vector<CarvedRecord>{File(46, 300, 512)});
  const CatalogueHandle found = results.Hold(ResultSet::kFoundFilesIndex);
  ASSERT_TRUE(found);
  EXPECT_EQ(found.Read().part().table.fileCount, 3);
}

}  // namespace
}  // namespace vorsa
