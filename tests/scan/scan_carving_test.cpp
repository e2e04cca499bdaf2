// Carving inside the deep scan, on the raw image of real files
// (tests/fixtures/carving_image.sh): the files show while the scan runs,
// each once; the stored hits take what carving found, also for files that
// a later chunk finished; the final catalogue replaces the live one.
#include "scan/scan_carving.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "catalogue/carved_files.h"
#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "device/source_info.h"
#include "scan/scan_session.h"
#include "tests/support/fixtures.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Sectors of the files of the found-files catalogue, with how often each is listed.
std::map<uint64_t, int> ListedSectors(const PartInfo& catalogue) {
  std::map<uint64_t, int> sectors;
  for (uint32_t id = kFirstCarvedFileId; id < catalogue.table.nodeCount; ++id)
    if (const FileNode* node = catalogue.table.Find(id); node && !node->IsFolder()) ++sectors[node->locationSector];
  return sectors;
}

// Looks at the found-files catalogue each time the results say it grew.
class LiveListing : public EventSink {
 public:
  explicit LiveListing(ResultSet& results) : results_(results) {}
  void Post(Event event) override {
    if (!std::holds_alternative<FilesFound>(event)) return;
    ++growths;
    const CatalogueHandle found = results_.Hold(ResultSet::kFoundFilesIndex);
    for (const auto& [sector, times] : ListedSectors(found.Read().part()))
      if (times > 1) twice.insert(sector);
  }
  int growths = 0;
  std::set<uint64_t> twice;

 private:
  ResultSet& results_;
};

TEST(ScanCarving, ListsWhileScanningStoresOutcomesAndFilesTheFinalCatalogue) {
  const fs::path folder = test::Fixture("carving_image.sh", "carving_image");
  std::string error;
  const std::optional<DiskInfo> device = DescribeScanSource((folder / "image.img").string(), &error);
  ASSERT_TRUE(device) << error;
  ResultSet results(false);
  LiveListing live(results);
  results.AddListener(&live);
  ScanCarving carving;
  DeepScan deepScan(DeepScanOptions{false, nullptr, &carving});
  ScanHooks hooks;
  hooks.processors.fileScan = {&deepScan};
  hooks.results = &results;
  ScanSession session(std::move(hooks));
  const ScanStart start = session.StartScan(*device, RecoveryMode::DeepScan);
  ASSERT_TRUE(start);
  session.Wait();
  results.RemoveListener(&live);
  ASSERT_EQ(start.job.state(), RunState::Finished);

  // Live: the catalogue grew chunk by chunk, never listing a file twice.
  EXPECT_GT(live.growths, 1);
  EXPECT_TRUE(live.twice.empty()) << live.twice.size() << " files listed twice live, the first at " << *live.twice.begin();

  // Final: each file once, and its stored hit says what the catalogue does.
  std::map<uint64_t, SectorInfo> stored;
  size_t unfinished = 0;
  session.hits().ForEach([&](const SectorInfo& hit) {
    if (hit.kind >= kFileTypeRowCount) return;
    stored.emplace(hit.sector, hit);
    unfinished += hit.status == static_cast<uint8_t>(CarveResult::kNeedData) ? 1 : 0;
  });
  EXPECT_EQ(unfinished, 0u) << "every candidate of a readable image finishes";
  const CatalogueHandle found = results.Hold(ResultSet::kFoundFilesIndex);
  const PartInfo& catalogue = found.Read().part();
  std::ifstream manifest(folder / "manifest.tsv");
  std::map<uint64_t, uint64_t> placed;  // sector, size
  for (std::string line; std::getline(manifest, line);) {
    std::istringstream fields(line);
    std::string name;
    uint64_t offset = 0, size = 0;
    fields >> name >> offset >> size;
    placed[offset / kSectorSize] = size;
  }
  size_t sizedByRule = 0, acrossChunks = 0;
  for (uint32_t id = kFirstCarvedFileId; id < catalogue.table.nodeCount; ++id) {
    const FileNode* node = catalogue.table.Find(id);
    if (!node || node->IsFolder()) continue;
    const auto hit = stored.find(node->locationSector);
    ASSERT_NE(hit, stored.end()) << NameOf(catalogue, *node) << " has no stored hit";
    EXPECT_EQ(hit->second.kind, node->typeId) << NameOf(catalogue, *node);
    if (hit->second.status != static_cast<uint8_t>(CarveResult::kSizeKnown)) continue;
    EXPECT_EQ(hit->second.size, node->size) << NameOf(catalogue, *node);
    ++sizedByRule;
    const uint64_t lastSector = node->locationSector + (node->size - 1) / kSectorSize;
    if (placed.count(node->locationSector) && lastSector / kChunkSectors != node->locationSector / kChunkSectors)
      ++acrossChunks;
  }
  for (const auto& [sector, times] : ListedSectors(catalogue)) EXPECT_EQ(times, 1) << "sector " << sector;
  EXPECT_GT(sizedByRule, 40u);
  EXPECT_GT(acrossChunks, 0u) << "no file finished on a later chunk was checked";
}

}  // namespace
}  // namespace vorsa
