/*
 * Checks WalkMoov in two ways: on MP4 and MOV files from the fixture script, by comparing every
 * video sample's position and size with the packets ffprobe lists, and on moov atoms built with
 * Box, by checking which track it takes, the duration and creation time, the five-sample minimum
 * and the nesting depth limit. For real files the moov is cut out of the file and its file offset
 * is passed as the walk's position, so the offsets it returns are file positions and can be
 * compared with ffprobe's directly.
 */
#include "video/moov_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/video/box_builder.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::Box;
using test::FullBox;

ByteView View(const std::vector<uint8_t>& bytes) { return ByteView(bytes.data(), bytes.size()); }

// The moov of an MP4 file, found by walking its top-level atoms.
std::vector<uint8_t> MoovOf(const std::vector<uint8_t>& file, uint64_t* at) {
  const ByteView view = View(file);
  for (size_t offset = 0; view.Has(offset, 8);) {
    // A 32-bit size of 1 means the real size is the 64-bit field after the type, at offset 8.
    const uint64_t size = view.Be32(offset) == 1 ? view.Be64(offset + 8) : view.Be32(offset);
    if (view.Matches(offset + 4, std::string_view("moov"))) {
      *at = offset;
      return std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(offset),
                                  file.begin() + static_cast<ptrdiff_t>(offset + size));
    }
    // A size under 8, including 0 (an atom running to the end of the file), would not move the
    // walk forward, so it stops and an empty vector is returned.
    if (size < 8) break;
    offset += static_cast<size_t>(size);
  }
  return {};
}

// ffprobe's positions and sizes of the first video stream's packets.
std::vector<std::pair<uint64_t, uint32_t>> ProbedPackets(const fs::path& file) {
  std::string output;
  // With csv=p=0 each packet prints as one "size,pos" line with no section name.
  const int status = test::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 '" + file.string() + "'", &output);
  EXPECT_EQ(status, 0) << output;
  std::vector<std::pair<uint64_t, uint32_t>> packets;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    // ffprobe writes the size before the position.
    packets.emplace_back(std::stoull(line.substr(comma + 1)), static_cast<uint32_t>(std::stoul(line.substr(0, comma))));
  }
  // Sorted by position, to match the sorted (offset, size) pairs built from the walk, so table
  // order does not matter.
  std::sort(packets.begin(), packets.end());
  return packets;
}

// ffmpeg's own files: every video sample where ffprobe reads its packet.
TEST(MoovWalk, FindsTheSamplesFfprobeReads) {
  const fs::path videos = test::Fixture("fragmented_videos.sh", "fragmented_videos") / "videos";
  for (const char* name : {"plain.mp4", "faststart.mp4", "delimited.mp4", "camera.mov", "part2.mp4", "silent.mp4"}) {
    const std::vector<uint8_t> file = test::ReadFile(videos / name);
    uint64_t at = 0;
    const std::vector<uint8_t> moov = MoovOf(file, &at);
    ASSERT_FALSE(moov.empty()) << name;
    const Parsed<MovieSummary> movie = WalkMoov(View(moov), at);
    ASSERT_TRUE(movie) << name;
    std::vector<std::pair<uint64_t, uint32_t>> samples;
    for (size_t i = 0; i < movie->video.offsets.size(); ++i)
      samples.emplace_back(movie->video.offsets[i], movie->video.sizes[i]);
    std::sort(samples.begin(), samples.end());
    EXPECT_EQ(samples, ProbedPackets(videos / name)) << name;
    const bool part2 = std::string(name) == "part2.mp4";
    // Every file is expected to give 4-byte NAL lengths except part2.mp4, which is expected to
    // give 0.
    EXPECT_EQ(movie->nalLengthSize, part2 ? 0 : 4) << name;
  }
}

// Builds a trak with a "vide" handler, an avc1 sample entry carrying avcC, and one chunk at 4096
// holding every sample, sample i being 100 + i bytes.
Box VideoTrack(uint32_t samples, uint8_t lengthSizeMinusOne) {
  Box avcC("avcC");
  avcC.U8(1).U8(100).U8(0).U8(31).U8(static_cast<uint8_t>(0xFC | lengthSizeMinusOne));
  Box avc1("avc1");
  // 78 zero bytes fill the visual sample entry's fields ahead of its avcC child.
  avc1.Zeros(78).Add(avcC);
  Box stsz = FullBox("stsz");
  stsz.U32(0).U32(samples);
  for (uint32_t i = 0; i < samples; ++i) stsz.U32(100 + i);
  Box stbl("stbl");
  // One stsc entry (first chunk 1, all samples per chunk, description 1) and one stco offset put
  // the samples back to back from 4096.
  stbl.Add(FullBox("stsd").U32(1).Add(avc1))
      .Add(FullBox("stsc").U32(1).U32s({1, samples, 1}))
      .Add(stsz)
      .Add(FullBox("stco").U32(1).U32(4096));
  Box minf("minf");
  minf.Add(stbl);
  Box mdia("mdia");
  // hdlr holds a zero word, then the handler type, then twelve zero bytes.
  mdia.Add(FullBox("hdlr").U32(0).U32(0x76696465 /* vide */).Zeros(12)).Add(minf);
  Box trak("trak");
  trak.Add(mdia);
  return trak;
}

TEST(MoovWalk, TakesTheVideoTrackAndItsTimes) {
  // 2024-05-01 10:12:00 UTC in seconds from 1904.
  const uint64_t may2024 = 1714558320ULL + 2082844800ULL;
  Box moov("moov");
  // The expected duration of 10 s is mdhd's 250 / 25, not mvhd's 5000 / 1000 = 5 s. The creation
  // time is also expected from mdhd, since mvhd's time is zero.
  moov.Add(FullBox("mvhd").U32(0).U32(0).U32(1000).U32(5000).Zeros(80))  // no date: a camera without a clock
      .Add(FullBox("mdhd", 1).U64(may2024).U64(may2024).U32(25).U64(250).Zeros(4))
      .Add(VideoTrack(6, 3));
  const std::vector<uint8_t> bytes = moov.Bytes();
  const Parsed<MovieSummary> movie = WalkMoov(View(bytes), 0);
  ASSERT_TRUE(movie);
  EXPECT_EQ(movie->video.offsets.size(), 6u);
  // Sample 1 follows sample 0, which is 100 bytes, in the chunk at 4096.
  EXPECT_EQ(movie->video.offsets[1], 4096u + 100u);
  EXPECT_EQ(movie->nalLengthSize, 4);
  EXPECT_EQ(movie->codec, 0x61766331u);  // avc1
  EXPECT_EQ(movie->durationSeconds, 10u);
  EXPECT_EQ(movie->creationTime, MovieTimeToPacked(may2024));
  EXPECT_NE(movie->creationTime, 0u);
}

TEST(MoovWalk, NoDateIsUnknownNot1904) {
  // Both a zero time and the Unix epoch are expected to pack to 0, meaning unknown.
  EXPECT_EQ(MovieTimeToPacked(0), 0u);
  EXPECT_EQ(MovieTimeToPacked(2082844800ULL), 0u);  // 1970-01-01: before any camera
}

TEST(MoovWalk, IsNoMovieWithoutFiveVideoSamples) {
  Box moov("moov");
  // Four samples, one below the minimum, so the walk must answer notThis rather than return a
  // movie.
  moov.Add(VideoTrack(4, 3));
  const std::vector<uint8_t> bytes = moov.Bytes();
  EXPECT_TRUE(WalkMoov(View(bytes), 0).notThis());
}

// Containers nested far deeper than any movie: walked to the depth limit
// and no further, without running out of stack.
TEST(MoovWalk, StopsAtTheDepthLimit) {
  Box inner = VideoTrack(8, 3);
  // Wraps the track in 200 nested udta boxes. It then lies past the walk's depth limit, so no
  // video track is found and the result is notThis.
  for (int depth = 0; depth < 200; ++depth) {
    Box outer("udta");
    outer.Add(inner);
    inner = outer;
  }
  Box moov("moov");
  moov.Add(inner);
  const std::vector<uint8_t> bytes = moov.Bytes();
  EXPECT_TRUE(WalkMoov(View(bytes), 0).notThis());
}

}  // namespace
}  // namespace vorsa
