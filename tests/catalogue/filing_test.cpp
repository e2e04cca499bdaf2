/*
 * Checks how AddPartitionByMode turns one catalogue into the catalogues a recovery mode and a
 * device kind ask for, and how AddCatalogueToResults passes catalogues with files on to a sink.
 * VolumeCatalogue builds a fixed sample volume. Filed runs a fresh copy of it through
 * AddPartitionByMode and reduces each catalogue that comes out to its TreePaths listing, so the
 * tests compare ordered lists of string sets. The fixture installs English texts before each test.
 * One test installs other texts after building its catalogues, to show that the bin and lost-files
 * names come from the texts installed when the names are shown.
 */
#include "catalogue/filing.h"

#include <gtest/gtest.h>

#include "tests/catalogue/catalogue_builder.h"

namespace vorsa {
namespace {

using test::Add;
using test::NewCatalogue;
using test::TreePaths;
using Paths = std::set<std::string>;

class FilingTest : public test::CatalogueTest {
 protected:
  const std::string bin_ = std::string(test::kRecycleName) + "*/";
  const std::string lost_ = std::string(test::kLostName) + "*/";
};

// A volume with D:/Photos/2019 holding an in-use and a deleted photo, another
// year, a recycle bin and a lost file.
PartInfo VolumeCatalogue() {
  PartInfo part = NewCatalogue();
  part.displayName = "Data";
  const uint32_t photos = Add(part, kRootNodeId, "Photos", NodeKind::Folder);
  const uint32_t y2019 = Add(part, photos, "2019", NodeKind::Folder);
  Add(part, y2019, "x.jpg", NodeKind::File);
  Add(part, y2019, "old.jpg", NodeKind::DeletedFile);
  const uint32_t y2018 = Add(part, photos, "2018", NodeKind::Folder);
  Add(part, y2018, "z.jpg", NodeKind::File);
  const uint32_t bin = test::AddRecycleBin(part);
  Add(part, bin, "r.doc", NodeKind::File);
  Add(part, kLostNodeId, "l.jpg", NodeKind::DeletedFile);
  // Add stores nodes with linking off, so the child lists that TreePaths walks are built here in
  // one pass.
  LinkTree(part);
  return part;
}

// Each call consumes its own catalogue, taken by value and moved in. AddPartitionByMode appends
// zero or more catalogues to list, and the result keeps their order. Every catalogue must keep the
// display name "Data".
std::vector<Paths> Filed(RecoveryMode mode, DeviceKind kind, const std::string& folder,
                         PartInfo catalogue = VolumeCatalogue()) {
  DiskInfo device;
  device.deviceKind = kind;
  device.sourcePath = folder;
  std::vector<PartInfo> list;
  AddPartitionByMode(std::move(catalogue), mode, device, list);
  std::vector<Paths> trees;
  for (const PartInfo& part : list) {
    EXPECT_EQ(part.displayName, "Data");
    trees.push_back(TreePaths(part));
  }
  return trees;
}

TEST_F(FilingTest, VolumeCataloguesAreFiledAsTheModeAsks) {
  // The two-catalogue modes give the in-use half first and the deleted half second. Photos/2018
  // holds only the in-use z.jpg, so it is absent from the deleted half, while Photos/2019 appears
  // there as the path to old.jpg.
  const Paths normal{"Photos/", "Photos/2019/", "Photos/2019/x.jpg", "Photos/2018/", "Photos/2018/z.jpg"};
  const Paths deleted{"Photos/", "Photos/2019/", "Photos/2019/old.jpg*", bin_, bin_ + "r.doc", lost_, lost_ + "l.jpg*"};
  const Paths recycled{bin_, bin_ + "r.doc", lost_, lost_ + "l.jpg*"};
  EXPECT_EQ(Filed(RecoveryMode::DeepScan, DeviceKind::Volume, ""), (std::vector<Paths>{normal, deleted}));
  EXPECT_EQ(Filed(RecoveryMode::Formatted, DeviceKind::Volume, ""), (std::vector<Paths>{normal, deleted}));
  EXPECT_EQ(Filed(RecoveryMode::DeletedFiles, DeviceKind::Volume, ""), (std::vector<Paths>{deleted}));
  EXPECT_EQ(Filed(RecoveryMode::RecycleBin, DeviceKind::Volume, ""), (std::vector<Paths>{recycled}));
}

TEST_F(FilingTest, AFolderDeviceKeepsOnlyItsFolderAndTheBinAndLostFiles) {
  const Paths normal{"Photos/", "Photos/2019/", "Photos/2019/x.jpg"};
  const Paths deleted{"Photos/", "Photos/2019/", "Photos/2019/old.jpg*", bin_, bin_ + "r.doc", lost_, lost_ + "l.jpg*"};
  const Paths binAndLost{bin_, bin_ + "r.doc", lost_, lost_ + "l.jpg*"};
  // With "Photos/2019" as the folder, the in-use half loses Photos/2018. The deleted half is
  // unchanged, because the only deleted photo already lies in 2019. On this device, RecycleBin
  // mode yields the full deleted half rather than just the bin and the lost files.
  EXPECT_EQ(Filed(RecoveryMode::DeepScan, DeviceKind::Folder, "Photos/2019"), (std::vector<Paths>{normal, deleted}));
  EXPECT_EQ(Filed(RecoveryMode::DeletedFiles, DeviceKind::Folder, "Photos/2019"), (std::vector<Paths>{deleted}));
  EXPECT_EQ(Filed(RecoveryMode::RecycleBin, DeviceKind::Folder, "Photos/2019"), (std::vector<Paths>{deleted}));
  // A folder named in another letter case keeps nothing of the volume's own
  // folders; the deleted half still offers the bin and the lost files.
  EXPECT_EQ(Filed(RecoveryMode::DeepScan, DeviceKind::Folder, "photos/2019"), (std::vector<Paths>{binAndLost}));
}

// The bin and the lost files are found by their marks and named by the
// language installed when they are shown: a change of language after the
// catalogue was made must not lose them, nor make a user's folder that
// happens to carry the new name count as the bin.
TEST_F(FilingTest, TheBinAndTheLostFilesAreFoundAfterAChangeOfLanguage) {
  // Each Filed call consumes a catalogue, so two are built. Both are built before the texts
  // change. The decoy is a deleted root folder carrying the new bin name, but it has no bin mark,
  // so neither expected set lists it.
  auto volume = [] {
    PartInfo part = VolumeCatalogue();
    const uint32_t decoy = Add(part, kRootNodeId, "Papierkorb", NodeKind::DeletedFolder);
    Add(part, decoy, "mine.doc", NodeKind::DeletedFile);
    LinkTree(part);
    return part;
  };
  PartInfo forVolume = volume();
  PartInfo forFolder = volume();
  // This replaces the texts installed by SetUp, after both catalogues already exist.
  InstallTexts({{"FileLost", "Verlorene Dateien"}, {"RecycleBin", "Papierkorb"}});
  const std::string bin = "Papierkorb*/";
  const std::string lost = "Verlorene Dateien*/";
  const Paths recycled{bin, bin + "r.doc", lost, lost + "l.jpg*"};
  const Paths deleted{"Photos/", "Photos/2019/", "Photos/2019/old.jpg*", bin, bin + "r.doc", lost, lost + "l.jpg*"};
  EXPECT_EQ(Filed(RecoveryMode::RecycleBin, DeviceKind::Volume, "", std::move(forVolume)),
            (std::vector<Paths>{recycled}));
  EXPECT_EQ(Filed(RecoveryMode::DeletedFiles, DeviceKind::Folder, "Photos/2019", std::move(forFolder)),
            (std::vector<Paths>{deleted}));
}

// The folder holds only an in-use file, so in DeletedFiles mode nothing is left to file and list
// stays empty.
TEST_F(FilingTest, AFolderDeviceDropsCataloguesWithoutFiles) {
  PartInfo part = NewCatalogue();
  const uint32_t docs = Add(part, kRootNodeId, "Docs", NodeKind::Folder);
  Add(part, docs, "a.txt", NodeKind::File);
  LinkTree(part);
  DiskInfo device;
  device.deviceKind = DeviceKind::Folder;
  device.sourcePath = "Docs";
  std::vector<PartInfo> list;
  AddPartitionByMode(std::move(part), RecoveryMode::DeletedFiles, device, list);
  EXPECT_TRUE(list.empty());
}

// FakeResults reports a fixed PartitionCount and records every catalogue handed to it, together
// with the last notify flag.
class FakeResults : public CatalogueSink {
 public:
  explicit FakeResults(size_t entries) : entries_(entries) {}
  size_t PartitionCount() const override { return entries_; }
  void FileCatalogue(PartInfo part, ScanTask*, bool notify) override {
    filed.push_back(std::move(part));
    notified = notify;
  }
  std::vector<PartInfo> filed;
  bool notified = false;

 private:
  size_t entries_;
};

TEST_F(FilingTest, OnlyCataloguesWithFilesReachTheResults) {
  FakeResults results(3);
  PartInfo empty = NewCatalogue();
  Add(empty, kRootNodeId, "Nothing", NodeKind::Folder);
  LinkTree(empty);
  // The catalogue holds only an empty folder, so the call returns false and nothing is filed.
  EXPECT_FALSE(AddCatalogueToResults(std::move(empty), results, nullptr, true));

  ScanTask task;
  EXPECT_TRUE(AddCatalogueToResults(VolumeCatalogue(), results, &task, true));
  ASSERT_EQ(results.filed.size(), 1u);
  EXPECT_TRUE(results.notified);
  // The five files are x.jpg, old.jpg, z.jpg, r.doc and l.jpg, so deleted files and those in the
  // bin and the lost folder all count.
  EXPECT_EQ(results.filed[0].table.fileCount, 5);

  FakeResults unready(2);  // the reserved entries are not there yet
  // The sink now reports 2 entries instead of 3. The same catalogue that was filed above is now
  // refused, and nothing is recorded.
  EXPECT_FALSE(AddCatalogueToResults(VolumeCatalogue(), unready, nullptr, false));
  EXPECT_TRUE(unready.filed.empty());
}

}  // namespace
}  // namespace vorsa
