#include "persist/disk_clone.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "foundation/live_threads.h"
#include "tests/persist/clone_texts.h"
#include "tests/persist/map_text.h"
#include "tests/support/described_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/job_recorder.h"
#include "tests/support/recording_channel.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::Layout;
using test::Text;
constexpr uint64_t kChunkBytes = kChunkDataBytes;

std::string LayoutOf(const fs::path& mapFile) {
  const Parsed<RescueMap> map = ParseRescueMap(Text(mapFile));
  EXPECT_TRUE(map) << mapFile;
  return map ? Layout(*map) : "";
}

// Hands the chunks on to the clone, and can step in after a chosen one.
class Watching final : public CloneWriter {
 public:
  explicit Watching(CloneWriter& clone) : clone_(clone) {}
  void Begin(JobControl& job) override {
    task_ = &job.word();
    clone_.Begin(job);
  }
  bool WriteChunk(const ChunkData& chunk) override {
    const bool written = clone_.WriteChunk(chunk);
    if (afterChunk) afterChunk(++chunks_, *task_);
    return written;
  }
  void End(JobControl& job) override { clone_.End(job); }

  std::function<void(size_t chunk, ScanTask& task)> afterChunk;

 private:
  CloneWriter& clone_;
  ScanTask* task_ = nullptr;
  size_t chunks_ = 0;
};

class DiskCloneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::InstallCloneTexts();
    ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    InstallTexts({});
  }

  // Runs a whole clone as the command line does; `watch` may step in.
  CloneResult Clone(const CloneRequest& request, CloneOptions options = {},
                    std::function<void(size_t, ScanTask&)> watch = {}) {
    auto target = ChooseCloneTarget(request, user_);
    EXPECT_TRUE(target) << (user_.log().empty() ? "" : user_.log().back());
    if (!target) return {};
    DiskClone clone(std::move(*target), options);
    EXPECT_TRUE(clone.Prepare());
    Watching watching(clone);
    watching.afterChunk = std::move(watch);
    ScanHooks hooks = clone.Hooks();
    hooks.clone = &watching;
    ScanSession session(std::move(hooks));
    RunSession(session, clone.ScanDevice());
    EXPECT_EQ(LiveThreads().load(), 0u);
    return clone.Result();
  }

  // Runs the clone's session to its end as a front end would, keeping the
  // last figures and how it ended.
  void RunSession(ScanSession& session, const DiskInfo& device) {
    const ScanStart start = session.StartScan(device, RecoveryMode::DeepScan);
    ASSERT_TRUE(start);
    test::JobRecorder recorder;
    ASSERT_TRUE(recorder.Follow(start.job));
    session.Wait();
    const auto ended = recorder.All<CloneEnded>();
    ASSERT_EQ(ended.size(), 1u);
    lastEnded_ = ended.back();
    lastFigures_ = recorder.All<ProgressChanged>().back().progress;
  }

  test::TempDir dir_;
  test::RecordingChannel user_;
  CloneEnded lastEnded_;
  JobProgress lastFigures_;
};

TEST_F(DiskCloneTest, AnImageIsCopiedExactlyToItsOwnSizeAndTheSourceStaysAsItWas) {
  // Three chunks and a short one, and 100 bytes past the last whole sector.
  const std::vector<uint8_t> bytes = test::RandomBytes(3 * kChunkBytes + 1000 * 512 + 100, 3);
  const fs::path source = dir_ / "source.img";
  test::WriteFile(source, bytes);
  const uint64_t sectors = bytes.size() / 512;
  const std::vector<uint8_t> copied(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(sectors * 512));

  struct Case {
    const char* what;
    std::optional<SectorRange> range;
    std::string layout;
  };
  const Case cases[] = {
      {"the whole source", std::nullopt, "+" + std::to_string(sectors * 512)},
      // Across the first chunk boundary: read in pieces, never beyond the range.
      {"a range", SectorRange::Of(1000, 20000),
       "?512000 +10240000 ?" + std::to_string(sectors * 512 - 21000 * 512)},
  };
  for (const Case& c : cases) {
    const fs::path image = dir_ / (std::string(c.what) + ".img");
    const CloneResult result = Clone({test::DescribedImage(source), c.range, image, {}});
    EXPECT_EQ(result.outcome, CloneOutcome::Finished) << c.what << ": " << result.error;
    EXPECT_EQ(test::ReadFile(source), bytes) << c.what;
    const std::vector<uint8_t> got = test::ReadFile(image);
    ASSERT_EQ(got.size(), sectors * 512) << c.what;
    const SectorRange range = c.range.value_or(SectorRange::Clamped(0, sectors));
    for (uint64_t s = 0; s < sectors; ++s) {
      const auto at = static_cast<ptrdiff_t>(s * 512);
      const bool inside = range.Contains(s);
      const bool same = std::equal(got.begin() + at, got.begin() + at + 512,
                                   inside ? copied.begin() + at : std::vector<uint8_t>(512).begin());
      ASSERT_TRUE(same) << c.what << ": sector " << s << (inside ? " differs" : " is not zero");
    }
    EXPECT_EQ(LayoutOf(DefaultMapPath(image)), c.layout) << c.what;
    EXPECT_EQ(result.status.phase, ClonePhase::Finished);
    EXPECT_EQ(result.status.rescuedBytes, range.byteCount());
    EXPECT_EQ(result.status.rangeBytes, range.byteCount());
    EXPECT_EQ(result.status.badSectorBytes, 0u);
  }
  // The window's last figures are the last clone's, and its end says how
  // it went; the end is the front end's to word.
  EXPECT_EQ(lastFigures_.kind, JobKind::Clone);
  EXPECT_EQ(lastFigures_.latest, StatusKind::CloneStatistics);
  EXPECT_EQ(lastFigures_.clone.totalChunks, 2u);  // the range's: sectors 1000 to 20999 touch two chunks
  EXPECT_EQ(lastEnded_.outcome, CloneOutcome::Finished);
  EXPECT_TRUE(user_.log().empty()) << user_.log().back();
}

TEST_F(DiskCloneTest, AStoppedCloneGoesOnFromItsMapAndNeverReadsACopiedAreaAgain) {
  const std::vector<uint8_t> bytes = test::RandomBytes(10 * kChunkBytes, 5);
  const fs::path source = dir_ / "source.img";
  test::WriteFile(source, bytes);
  const fs::path image = dir_ / "clone.img";
  const fs::path map = dir_ / "clone.map";
  CloneOptions options;
  options.mapInterval = std::chrono::seconds(0);  // saved after every chunk
  std::string mapAfterThird;
  const CloneResult stopped =
      Clone({test::DescribedImage(source), std::nullopt, image, map}, options, [&](size_t chunk, ScanTask& task) {
        if (chunk != 3) return;
        // The map on disk already says what was written, as a crash would leave it.
        mapAfterThird = LayoutOf(map);
        task.Set(RunState::StopRequested);
      });
  EXPECT_EQ(stopped.outcome, CloneOutcome::Stopped);
  EXPECT_EQ(mapAfterThird, "+" + std::to_string(3 * kChunkBytes) + " ?" + std::to_string(7 * kChunkBytes));
  EXPECT_EQ(LayoutOf(map), mapAfterThird);  // the chunks read ahead were not written, so not mapped
  EXPECT_EQ(lastEnded_.outcome, CloneOutcome::Stopped);

  // What was copied is changed on the source: a clone that read it again
  // would bring the change into the image.
  std::vector<uint8_t> changed = bytes;
  std::fill(changed.begin(), changed.begin() + 3 * kChunkBytes, 0xEE);
  test::WriteFile(source, changed);
  const CloneResult resumed = Clone({test::DescribedImage(source), std::nullopt, image, map}, options);
  EXPECT_EQ(resumed.outcome, CloneOutcome::Finished) << resumed.error;
  EXPECT_EQ(test::ReadFile(image), bytes);
  EXPECT_EQ(LayoutOf(map), "+" + std::to_string(10 * kChunkBytes));
  EXPECT_EQ(resumed.status.chunksRead, 7u);
  EXPECT_EQ(resumed.status.bytesReadThisRun, 7 * kChunkBytes);
}

// A file system that fills up while the clone writes: the clone ends with
// the reason, its map says which areas are in the image, and once there is
// room the same clone goes on to the end.
TEST_F(DiskCloneTest, AFullDiskEndsTheCloneWithAMapOfWhatWasCopied) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  std::string output;
  if (test::RunCommand("mount -t tmpfs -o size=64m tmpfs '" + small.string() + "'", &output) != 0)
    GTEST_SKIP() << output;
  struct Unmount {
    fs::path path;
    ~Unmount() { test::RunCommand("umount '" + path.string() + "'"); }
  } unmount{small};

  const std::vector<uint8_t> bytes = test::RandomBytes(5 * kChunkBytes, 9);
  const fs::path source = dir_ / "source.img";
  test::WriteFile(source, bytes);
  const fs::path image = small / "clone.img";
  const CloneRequest request{test::DescribedImage(source), std::nullopt, image, {}};
  CloneResult full;
  {
    auto target = ChooseCloneTarget(request, user_);
    ASSERT_TRUE(target);  // 40 MiB and the margin fit in 64
    // Then something else takes the room: 20 MiB is left, two chunks and a half.
    test::WriteFile(small / "filler", std::vector<uint8_t>(44 << 20, 1));
    DiskClone clone(std::move(*target));
    ASSERT_TRUE(clone.Prepare());
    ScanSession session(clone.Hooks());
    RunSession(session, clone.ScanDevice());
    full = clone.Result();
  }  // the clone lets go of its files
  EXPECT_EQ(full.outcome, CloneOutcome::Failed);
  EXPECT_EQ(full.error, "write to " + image.string() + " failed: No space left on device; map " +
                            DefaultMapPath(image).string());
  EXPECT_EQ(LayoutOf(DefaultMapPath(image)), "+" + std::to_string(2 * kChunkBytes) + " ?" +
                                                 std::to_string(3 * kChunkBytes));
  EXPECT_EQ(lastEnded_.outcome, CloneOutcome::Failed);
  EXPECT_EQ(lastEnded_.error, full.error);

  fs::remove(small / "filler");
  const CloneResult resumed = Clone(request);
  EXPECT_EQ(resumed.outcome, CloneOutcome::Finished) << resumed.error;
  EXPECT_EQ(test::ReadFile(image), bytes);
  // The room kept for the map goes with the clone.
  EXPECT_FALSE(fs::exists(DefaultMapPath(image).string() + ".reserve"));
}

}  // namespace
}  // namespace vorsa
