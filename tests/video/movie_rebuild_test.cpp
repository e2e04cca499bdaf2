#include "video/movie_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "tests/support/fake_sources.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"
#include "video/moov_walk.h"
#include "video/sample_chains.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSector = 512;
constexpr size_t kChunk = 8 << 20;

struct Layout {
  std::vector<size_t> cuts;   // file offsets, multiples of 4096
  std::vector<size_t> order;  // of the pieces on the device
  bool zeroGaps = false;      // what lies between the pieces: zeros, else random bytes
  std::vector<size_t> lost;   // pieces left out
};

std::vector<uint8_t> Scatter(const std::vector<uint8_t>& file, Layout layout) {
  std::mt19937 random(11);
  layout.cuts.insert(layout.cuts.begin(), 0);
  layout.cuts.push_back(file.size());
  std::vector<uint8_t> device(1 << 20, 0);
  for (const size_t piece : layout.order) {
    if (std::find(layout.lost.begin(), layout.lost.end(), piece) != layout.lost.end()) continue;
    const size_t gap = 4096 * (1 + random() % 8);
    for (size_t i = 0; i < gap; ++i) device.push_back(layout.zeroGaps ? 0 : static_cast<uint8_t>(random()));
    device.insert(device.end(), file.begin() + static_cast<ptrdiff_t>(layout.cuts[piece]),
                  file.begin() + static_cast<ptrdiff_t>(layout.cuts[piece + 1]));
    device.resize((device.size() + 4095) / 4096 * 4096, 0);
  }
  device.resize(device.size() + (1 << 20), 0);
  return device;
}

// What a scan would store of the device: the atom pass over it chunk by
// chunk, the moovs walked, the chains followed.
MovieTraces TracesOf(const std::vector<uint8_t>& device) {
  MovieTraces traces;
  SampleChainFinder chains;
  std::vector<ChunkChains> found;
  for (size_t at = 0; at < device.size(); at += kChunk) {
    const ByteView chunk(device.data() + at, std::min(kChunk, device.size() - at));
    ChunkAtoms atoms;
    FindAtomsAndSampleStarts(chunk, chunk.size(), at, SampleStartSwitches{}, atoms);
    for (const FoundAtom& atom : atoms.atoms) {
      if (atom.kind == kVideoFtyp) traces.ftyps.push_back(atom);
      if (atom.kind != kVideoMoov) continue;
      const Parsed<MovieSummary> movie =
          WalkMoov(ByteView(device.data(), device.size()).Sub(atom.position, atom.size), atom.position);
      if (!movie) continue;
      MoovInfo moov{atom.position, static_cast<uint32_t>(atom.size), movie->creationTime, movie->durationSeconds,
                    movie->video.offsets, movie->video.sizes, movie->codec, movie->nalLengthSize,
                    movie->sound.offsets};
      traces.moovs.push_back(std::move(moov));
    }
    for (const uint32_t offset : atoms.sample01) traces.sample01.push_back(at + offset);
    for (const uint32_t offset : atoms.sample02) traces.sample02.push_back(at + offset);
    for (const uint32_t offset : atoms.sample20) traces.sample20.push_back(at + offset);
    for (const uint32_t offset : atoms.sampleNal) traces.sampleNal.push_back(at + offset);
    chains.Chunk(chunk, at, atoms.chainSeeds, found);
  }
  chains.End(found);
  for (const ChunkChains& chain : found)
    for (const uint32_t offset : chain.unitStarts) traces.sampleChains.push_back(chain.chunkFirstByte + offset);
  std::sort(traces.sampleChains.begin(), traces.sampleChains.end());
  return traces;
}

std::vector<uint8_t> ReadBack(const std::vector<uint8_t>& device, const RebuiltMovie& movie) {
  std::vector<uint8_t> data;
  for (const Extent& extent : movie.extents)
    data.insert(data.end(), device.begin() + static_cast<ptrdiff_t>(extent.startSector * kSector),
                device.begin() + static_cast<ptrdiff_t>((extent.startSector + extent.sectorCount) * kSector));
  data.resize(std::min<size_t>(data.size(), movie.size));
  return data;
}

std::vector<RebuiltMovie> Rebuild(const std::vector<uint8_t>& device) {
  const DeviceHandle handle =
      OpenSource(std::make_shared<test::MemorySource>(device), "memory", device.size() / kSector - 1);
  DeviceByteReader bytes(handle, SectorRange::Clamped(0, device.size() / kSector));
  return RebuildMovies(TracesOf(device), bytes);
}

// ffmpeg's files cut at cluster boundaries and laid out of order, with what
// a card holds around a file's clusters between them (the zeros of cluster
// slack, the start of another file): each comes back byte for byte.
TEST(MovieRebuild, PutsThePiecesBackTogether) {
  const fs::path videos = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "videos";
  struct Case {
    const char* file;
    Layout layout;
  };
  const Case cases[] = {
      {"plain.mp4", {{4096 * 30, 4096 * 70}, {1, 0, 2}, true}},
      {"plain.mp4", {{4096 * 2, 4096 * 50, 4096 * 53, 4096 * 100}, {4, 2, 0, 3, 1}, true}},
      {"faststart.mp4", {{4096 * 40}, {1, 0}, true}},
      {"delimited.mp4", {{4096 * 12, 4096 * 90}, {2, 1, 0}, true}},
      {"camera.mov", {{4096 * 40, 4096 * 72}, {0, 2, 1}, true}},
      {"part2.mp4", {{4096 * 33, 4096 * 140}, {1, 2, 0}, true}},
      {"silent.mp4", {{4096 * 60, 4096 * 120}, {2, 0, 1}, true}},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = test::ReadFile(videos / c.file);
    const std::vector<uint8_t> device = Scatter(file, c.layout);
    const std::vector<RebuiltMovie> movies = Rebuild(device);
    ASSERT_EQ(movies.size(), 1u) << c.file;
    EXPECT_FALSE(movies[0].damaged()) << c.file << ": " << movies[0].damage;
    EXPECT_EQ(movies[0].breaks, c.layout.cuts.size()) << c.file;
    EXPECT_TRUE(ReadBack(device, movies[0]) == file)
        << c.file << " cut " << c.layout.cuts.size() << " times, " << movies[0].guessedBreaks << " ends guessed";
  }
}

// Random bytes on both sides of a fragment's end inside a large frame
// leave several cluster boundaries where it may lie: every frame still
// starts where it must, and the movie says how many ends it guessed.
TEST(MovieRebuild, GuessesOnlyWhereTheEvidenceLeavesAChoice) {
  const fs::path videos = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "videos";
  const std::vector<uint8_t> file = test::ReadFile(videos / "silent.mp4");
  const std::vector<uint8_t> device = Scatter(file, {{4096 * 60, 4096 * 120}, {2, 0, 1}, false});
  const std::vector<RebuiltMovie> movies = Rebuild(device);
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_FALSE(movies[0].damaged());
  EXPECT_EQ(movies[0].breaks, 2u);
  EXPECT_GT(movies[0].guessedBreaks, 0u);
  const std::vector<uint8_t> back = ReadBack(device, movies[0]);
  ASSERT_EQ(back.size(), file.size());
  uint64_t at = 0;
  // Every frame's length field is where the file has it.
  for (size_t offset = 48; offset + 4 < file.size() && offset < 4096 * 200;) {
    const uint32_t length = uint32_t{file[offset]} << 24 | uint32_t{file[offset + 1]} << 16 |
                            uint32_t{file[offset + 2]} << 8 | file[offset + 3];
    if (length == 0 || length > file.size()) break;
    EXPECT_TRUE(std::equal(file.begin() + static_cast<ptrdiff_t>(offset), file.begin() + static_cast<ptrdiff_t>(offset + 5),
                           back.begin() + static_cast<ptrdiff_t>(offset)))
        << "the frame at " << offset;
    offset += 4 + length;
    ++at;
  }
  EXPECT_GT(at, 20u);
}

// A piece the device no longer holds: the movie is listed, and damaged.
TEST(MovieRebuild, IsDamagedWithoutOneOfItsPieces) {
  const fs::path videos = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "videos";
  for (const char* name : {"plain.mp4", "faststart.mp4"}) {
    const std::vector<uint8_t> file = test::ReadFile(videos / name);
    const std::vector<uint8_t> device = Scatter(file, {{4096 * 30, 4096 * 60, 4096 * 100}, {0, 1, 2, 3}, false, {2}});
    const std::vector<RebuiltMovie> movies = Rebuild(device);
    ASSERT_EQ(movies.size(), 1u) << name;
    EXPECT_TRUE(movies[0].damaged()) << name;
    EXPECT_GT(movies[0].missingSamples, 0u) << name;
  }
}

}  // namespace
}  // namespace vorsa
