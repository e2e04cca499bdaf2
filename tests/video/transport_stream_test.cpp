#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"
#include "video/mts_chain.h"
#include "video/mts_walker.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSector = 512;

// A device of `bytes`, walked in chunks of `chunkBytes`.
std::vector<MtsRun> Walk(const std::vector<uint8_t>& bytes, size_t chunkBytes) {
  MtsWalker walker;
  std::vector<MtsRun> runs;
  for (size_t at = 0; at < bytes.size(); at += chunkBytes) {
    const size_t length = std::min(chunkBytes, bytes.size() - at);
    walker.Walk(ByteView(bytes.data() + at, length), at, runs);
  }
  walker.End(runs);
  return runs;
}

// The bytes a rebuilt stream reads from the device.
std::vector<uint8_t> ReadBack(const std::vector<uint8_t>& device, const RebuiltStream& stream) {
  std::vector<uint8_t> data;
  for (const Extent& extent : stream.extents) {
    const auto first = static_cast<ptrdiff_t>(extent.startSector * kSector);
    const auto end = static_cast<ptrdiff_t>(std::min<uint64_t>((extent.startSector + extent.sectorCount) * kSector, device.size()));
    data.insert(data.end(), device.begin() + first, device.begin() + end);
  }
  data.erase(data.begin(), data.begin() + stream.dataOffset);
  data.resize(std::min<size_t>(data.size(), stream.size));
  return data;
}

// The file cut at the given offsets (multiples of 512), its pieces laid in
// the given order with `gap` random bytes before each, after 1 MiB of zeros.
std::vector<uint8_t> Scatter(const std::vector<uint8_t>& file, std::vector<size_t> cuts, const std::vector<size_t>& order,
                             size_t gap) {
  std::mt19937 random(5);
  cuts.insert(cuts.begin(), 0);
  cuts.push_back(file.size());
  std::vector<uint8_t> device(1 << 20, 0);
  for (const size_t piece : order) {
    for (size_t i = 0; i < gap; ++i) device.push_back(static_cast<uint8_t>(random()));
    device.resize((device.size() + kSector - 1) / kSector * kSector, 0);
    device.insert(device.end(), file.begin() + static_cast<ptrdiff_t>(cuts[piece]),
                  file.begin() + static_cast<ptrdiff_t>(cuts[piece + 1]));
  }
  device.resize((device.size() + kSector - 1) / kSector * kSector + (1 << 20), 0);
  return device;
}

const RebuiltStream* OnlyStream(const std::vector<RebuiltStream>& streams) {
  return streams.size() == 1 ? &streams.front() : nullptr;
}

// Camcorder and ffmpeg streams cut at cluster boundaries and laid out of
// order come back byte for byte, one file each; the walk sees the device
// in chunks whose seams fall inside the runs.
TEST(TransportStreams, ChainsThePiecesOfACutStream) {
  const fs::path videos = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "videos";
  struct Case {
    const char* file;
    std::vector<size_t> cuts;
    std::vector<size_t> order;
    size_t chunkBytes;
  };
  const Case cases[] = {
      {"camcorder.m2ts", {4096 * 20, 4096 * 61, 4096 * 150}, {2, 0, 3, 1}, 1 << 20},
      {"camcorder.m2ts", {32768 * 3, 32768 * 11}, {1, 2, 0}, 8 << 20},
      {"camcorder.m2ts", {}, {0}, 1 << 18},  // one piece: a whole file on a disk without a file system
      {"stream.ts", {4096 * 7, 4096 * 30, 4096 * 31, 4096 * 100, 4096 * 180}, {5, 3, 1, 0, 2, 4}, 1 << 20},
      {"stream.ts", {512 * 394}, {1, 0}, 1 << 20},  // 4 bytes into a packet: its header is cut
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = test::ReadFile(videos / c.file);
    const std::vector<uint8_t> device = Scatter(file, c.cuts, c.order, 3000);
    const std::vector<MtsRun> runs = Walk(device, c.chunkBytes);
    const std::vector<RebuiltStream> streams = ChainTransportStreams(runs, SectorRange::Clamped(0, device.size() / kSector));
    const RebuiltStream* stream = OnlyStream(streams);
    ASSERT_TRUE(stream) << c.file << " cut " << c.cuts.size() << " times: " << streams.size() << " streams";
    EXPECT_FALSE(stream->damaged()) << c.file << ": " << stream->damage;
    EXPECT_TRUE(ReadBack(device, *stream) == file) << c.file << " cut " << c.cuts.size() << " times";
  }
}

// Without its last piece a camcorder stream no longer ends on an aligned
// unit of 32 packets: it is listed, damaged. Without its first piece, what
// is left of a stream this short is too little to tell from leftovers.
TEST(TransportStreams, SaysWhatIsMissing) {
  const fs::path videos = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "videos";
  const std::vector<uint8_t> file = test::ReadFile(videos / "camcorder.m2ts");
  const std::vector<size_t> cuts = {4096 * 30, 4096 * 200 + 2048};
  const auto streams = [&](const std::vector<size_t>& order) {
    const std::vector<uint8_t> device = Scatter(file, cuts, order, 5000);
    return ChainTransportStreams(Walk(device, 1 << 20), SectorRange::Clamped(0, device.size() / kSector));
  };
  const std::vector<RebuiltStream> withoutEnd = streams({0, 1});
  ASSERT_EQ(withoutEnd.size(), 1u);
  EXPECT_TRUE(withoutEnd[0].damaged());
  EXPECT_TRUE(streams({1, 2}).empty());
}

TEST(TransportStreams, KeepsARunTheDeviceEndCuts) {
  const fs::path videos = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "videos";
  std::vector<uint8_t> device(1 << 16, 0);
  const std::vector<uint8_t> file = test::ReadFile(videos / "stream.ts");
  device.insert(device.end(), file.begin(), file.begin() + 512 * 1000);
  const std::vector<MtsRun> runs = Walk(device, 1 << 20);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0].StartsStream());
  EXPECT_EQ(runs[0].FirstByte(), 1u << 16);
  // The run holds every byte of the stream the device has, its last packet cut.
  EXPECT_EQ(runs[0].EndByte() - runs[0].FirstByte(), 512 * 1000u);
}

// Continuations by counters and by where the pieces meet on the device.
TEST(TransportStreams, ContinuesOnlyWhereCountersAndSectorsMeet) {
  MtsRun prev;
  prev.packetSize = 192;
  prev.runState = 1;
  prev.runStartSector = 100;
  prev.runBytes = 4096 + 64;  // its last packet ends 64 bytes past a cluster boundary
  prev.streams = {{0x1011, 0, 7, 10}, {0x1100, 0, 3, 5}};
  MtsRun next;
  next.packetSize = 192;
  next.runState = 2;
  next.runStartSector = 900;
  next.firstPacketOffset = 64;  // the cut packet's last 64 bytes come first
  next.streams = {{0x1011, 8, 12, 10}, {0x1100, 4, 9, 5}};
  uint64_t breakByte = 0;
  EXPECT_TRUE(RunContinues(prev, next, &breakByte));
  EXPECT_EQ(breakByte, 100 * 512 + 4096u);

  MtsRun other = next;
  other.firstPacketOffset = 128;  // the pieces do not meet at a sector boundary
  EXPECT_FALSE(RunContinues(prev, other, &breakByte));
  other = next;
  other.streams[1].firstCounter = 5;  // a counter that skips a packet
  EXPECT_FALSE(RunContinues(prev, other, &breakByte));
  other = next;
  other.streams = {{0x1011, 8, 12, 10}};  // one shared stream where both have two
  other.streams.push_back({0x0000, 0, 1, 2});
  EXPECT_FALSE(RunContinues(prev, other, &breakByte));
  other = next;
  other.packetSize = 188;
  EXPECT_FALSE(RunContinues(prev, other, &breakByte));
}

}  // namespace
}  // namespace vorsa
