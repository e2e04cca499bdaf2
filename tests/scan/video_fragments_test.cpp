// The video reassembly in a scan session, on the raw image of fragmented
// videos (tests/fixtures/fragmented_videos.sh): in the deep scan's pass it
// stores its hits beside the file scan's, shows the movies it meets while
// the scan runs, files the "VideoFile" catalogue, and the carved files list
// no piece of a video it rebuilt; alone, it lists the photos beside the
// videos. The result message counts what was rebuilt whole.
#include "scan/video_fragments.h"

#include <gtest/gtest.h>

#include <map>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "device/source_info.h"
#include "foundation/events.h"
#include "scan/scan_carving.h"
#include "scan/scan_session.h"
#include "tests/support/fixtures.h"
#include "tests/support/recording_channel.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// The reassembled videos' catalogue, once the scan has filed it.
std::optional<uint32_t> VideoCatalogue(const ResultSet& results) {
  for (uint32_t index = ResultSet::kFirstFileSystemIndex; index < results.count(); ++index) {
    const CatalogueHandle handle = results.Hold(index);
    if (handle && handle.Read().part().fsKind == FsKind::FoundFiles) return index;
  }
  return std::nullopt;
}

struct Listed {
  std::map<std::string, int> byExtension;  // of the files listed
  int damaged = 0;
  std::vector<Extent> extents;
};

Listed ListedFiles(const PartInfo& part) {
  Listed listed;
  for (uint32_t id = kFirstCarvedFileId; id < part.table.nodeCount; ++id) {
    const FileNode* node = part.table.Find(id);
    if (!node || node->IsFolder()) continue;
    const std::string_view name = part.table.Name(*node);
    ++listed.byExtension[std::string(name.substr(name.rfind('.') + 1))];
    listed.damaged += (node->flags & FileNode::kDamaged) != 0;
    for (const Extent& extent : ExplicitExtents(part, *node)) listed.extents.push_back(extent);
  }
  return listed;
}

// Counts how often the reassembled videos' catalogue grew while the scan ran.
class Growth : public EventSink {
 public:
  void Post(Event event) override { growths += std::holds_alternative<FilesFound>(event); }
  std::atomic<int> growths{0};
};

class VideoScan : public ::testing::Test {
 protected:
  void Scan(ScanHooks hooks) {
    const fs::path image = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "raw.img";
    std::string error;
    const std::optional<DiskInfo> device = DescribeScanSource(image.string(), &error);
    ASSERT_TRUE(device) << error;
    hooks.results = &results;
    ScanSession session(std::move(hooks));
    const ScanStart start = session.StartScan(*device, RecoveryMode::DeepScan);
    ASSERT_TRUE(start);
    session.Wait();
    ASSERT_EQ(start.job.state(), RunState::Finished);
    session.hits().ForEach([&](const SectorInfo& hit) {
      if (IsVideoHitKind(hit.kind)) ++hitKinds[hit.kind];
      if (hit.kind == kVideoMoov && hit.status == 4 && hit.moov()) ++movies;
    });
  }

  ResultSet results{false};
  std::map<uint8_t, int> hitKinds;
  int movies = 0;
};

TEST_F(VideoScan, RebuildsInTheDeepScansPassAndTellsWhatItRebuilt) {
  Growth growth;
  results.AddListener(&growth);
  ScanCarving carving;
  DeepScan deepScan(DeepScanOptions{false, nullptr, &carving});
  VideoFragments videos;
  ScanHooks hooks;
  hooks.processors.fileScan = {&deepScan, &videos};
  Scan(std::move(hooks));
  results.RemoveListener(&growth);

  // The seven movies' moovs, their ftyps and sample starts; the streams' runs.
  EXPECT_EQ(movies, 7);
  for (const uint8_t kind : {kVideoFtyp, kVideoMoov, kVideoMdat, kVideoSample01, kVideoSampleNal, kVideoMtsHead, kVideoMtsPart})
    EXPECT_GT(hitKinds[kind], 0) << VideoHitKindName(kind);
  EXPECT_GT(growth.growths, 0);

  const std::optional<uint32_t> index = VideoCatalogue(results);
  ASSERT_TRUE(index);
  const Listed listed = ListedFiles(results.Hold(*index).Read().part());
  EXPECT_EQ(listed.byExtension.at("mp4"), 6);  // broken.mp4 among them
  EXPECT_EQ(listed.byExtension.at("mov"), 1);
  EXPECT_EQ(listed.byExtension.at("mts"), 2);  // broken.m2ts among them
  EXPECT_EQ(listed.byExtension.at("ts"), 1);
  EXPECT_EQ(listed.damaged, 2);
  EXPECT_EQ(videos.summary().movies, 6u);
  EXPECT_EQ(videos.summary().damagedMovies, 1u);

  // No carved video starts inside a rebuilt one.
  const PartInfo& found = results.Hold(ResultSet::kFoundFilesIndex).Read().part();
  for (uint32_t id = kFirstCarvedFileId; id < found.table.nodeCount; ++id) {
    const FileNode* node = found.table.Find(id);
    if (!node || node->IsFolder() || !IsVideoType(node->typeId)) continue;
    for (const Extent& extent : listed.extents)
      EXPECT_FALSE(node->locationSector >= extent.startSector && node->locationSector < extent.startSector + extent.sectorCount)
          << found.table.Name(*node);
  }

  std::vector<std::string> events;
  InstallEventSink([&](uint32_t code, std::string_view text, bool) {
    if (code == kEventVideoRebuilt) events.emplace_back(text);
  });
  test::RecordingChannel user;
  EXPECT_EQ(TellRebuiltVideos(results, user), 8u);
  InstallEventSink(nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"Rebuild mov: 6", "Rebuild mts: 2"}));
  const std::vector<std::string> log = user.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "message 成功重组6个视频文件！"), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "message 成功重组2个MTS视频文件！"), log.end());
}

// The fragment-only mode: only the movies, with the photos the scan found.
TEST_F(VideoScan, AloneListsThePhotosBesideTheMovies) {
  VideoFragmentOptions options;
  options.streams = false;
  options.photos = true;
  VideoFragments videos(options);
  ScanHooks hooks;
  hooks.processors.movFragments = {&videos};
  hooks.handlers.movFragRecovery = true;
  Scan(std::move(hooks));
  EXPECT_EQ(hitKinds[kVideoMtsHead] + hitKinds[kVideoMtsPart], 0);
  const std::optional<uint32_t> index = VideoCatalogue(results);
  ASSERT_TRUE(index);
  const Listed listed = ListedFiles(results.Hold(*index).Read().part());
  EXPECT_EQ(listed.byExtension.at("mp4") + listed.byExtension.at("mov"), 7);
  EXPECT_EQ(listed.byExtension.count("mts"), 0u);
  EXPECT_EQ(listed.byExtension.at("jpg"), 12);  // the photos between the pieces
}

}  // namespace
}  // namespace vorsa
