/*
 * Checks the stsc, stsz and stco/co64 decoders and BuildSampleTable on boxes built by hand. Each
 * sample's offset is its chunk's offset plus the sizes of the samples before it in that chunk,
 * with stsc runs deciding how many samples each chunk holds. Decoders refuse boxes whose counts
 * their bytes cannot hold, and BuildSampleTable refuses runs out of order or past the last chunk.
 * The Damage they return names the field or the reason.
 */
#include "video/sample_tables.h"

#include <gtest/gtest.h>

#include "tests/video/box_builder.h"

namespace vorsa {
namespace {

using test::Box;
using test::FullBox;

ByteView View(const std::vector<uint8_t>& bytes) { return ByteView(bytes.data(), bytes.size()); }

// Trace: chunk 1 at 1000 holds 10 and 20, giving 1000 and 1010. Chunk 2 at 2000 holds 30 and 40,
// giving 2000 and 2030. Chunk 3 at far holds 50. Chunk 4 is left without a sample, since only five
// samples exist.
TEST(SampleTables, GiveEverySampleItsOffsetFromItsChunk) {
  // Two samples in each of chunks 1 and 2, then one a chunk from chunk 3 on.
  const auto stsc = FullBox("stsc").U32(2).U32s({1, 2, 1}).U32s({3, 1, 1}).Bytes();
  const auto stsz = FullBox("stsz").U32(0).U32(5).U32s({10, 20, 30, 40, 50}).Bytes();
  // co64 keeps offsets past 4 GiB whole.
  const uint64_t far = 0x100000000ULL;
  const auto co64 = FullBox("co64").U32(4).U64(1000).U64(2000).U64(far).U64(far + 4000).Bytes();
  const auto entries = DecodeStsc(View(stsc), 0);
  const auto sizes = DecodeStsz(View(stsz), 0);
  const auto chunks = DecodeChunkOffsets(View(co64), true, 0);
  ASSERT_TRUE(entries && sizes && chunks);
  const Parsed<SampleTable> table = BuildSampleTable(*entries, *sizes, *chunks);
  ASSERT_TRUE(table) << table.damage().Describe();
  EXPECT_EQ(table->offsets, (std::vector<uint64_t>{1000, 1010, 2000, 2030, far}));
  EXPECT_EQ(table->sizes, (std::vector<uint32_t>{10, 20, 30, 40, 50}));
}

TEST(SampleTables, UniformSizeRepeatsForTheSamplesTheChunksHold) {
  const auto stsc = FullBox("stsc").U32(1).U32s({1, 3, 1}).Bytes();
  // A nonzero size (100) with count 5 gives five 100-byte samples and no listed sizes.
  const auto stsz = FullBox("stsz").U32(100).U32(5).Bytes();
  const auto stco = FullBox("stco").U32(2).U32s({512, 4096}).Bytes();
  const Parsed<SampleTable> table =
      BuildSampleTable(*DecodeStsc(View(stsc), 0), *DecodeStsz(View(stsz), 0), *DecodeChunkOffsets(View(stco), false, 0));
  ASSERT_TRUE(table);
  // Three samples per chunk fill the chunk at 512 (512, 612, 712). Only two remain for the chunk
  // at 4096 (4096, 4196).
  EXPECT_EQ(table->offsets, (std::vector<uint64_t>{512, 612, 712, 4096, 4196}));
}

// Each row breaks one field; the damage names it.
TEST(SampleTables, RefuseCountsTheirBoxCannotHoldAndRunsThatGoBackwards) {
  struct Case {
    const char* what;
    std::vector<uint8_t> box;
    const char* field;
  };
  const Case cases[] = {
      {"stsc claims more entries than it holds", FullBox("stsc").U32(3).U32s({1, 1, 1}).Bytes(), "entry count"},
      {"stsc numbers a chunk 0", FullBox("stsc").U32(1).U32s({0, 1, 1}).Bytes(), "first chunk"},
      {"stsz lists fewer sizes than its count", FullBox("stsz").U32(0).U32(4).U32s({1, 2}).Bytes(), "sample count"},
      {"stsz repeats one size 2^32 - 1 times", FullBox("stsz").U32(8).U32(0xFFFFFFFF).Bytes(), "sample count"},
      {"stco claims more offsets than it holds", FullBox("stco").U32(1000).U32(1).Bytes(), "entry count"},
      {"co64 cut inside an offset", FullBox("co64").U32(1).U32(7).Bytes(), "entry count"},
      {"a box too short for its count", FullBox("stco").Bytes(), "entry count"},
  };
  for (const Case& c : cases) {
    const ByteView view = View(c.box);
    // The box's type, at bytes 4 to 7, picks which decoder reads it.
    const std::string type(reinterpret_cast<const char*>(c.box.data() + 4), 4);
    Damage damage;
    if (type == "stsc") damage = DecodeStsc(view, 0).damage();
    else if (type == "stsz") damage = DecodeStsz(view, 0).damage();
    else damage = DecodeChunkOffsets(view, type == "co64", 0).damage();
    EXPECT_EQ(damage.field, c.field) << c.what << ": " << damage.Describe();
  }
}

TEST(SampleTables, RefuseRunsThatDoNotFollowOrPassTheLastChunk) {
  const SampleSizes sizes{0, 4, {1, 2, 3, 4}};
  const std::vector<uint64_t> chunks{100, 200, 300};
  // Here an entry's first chunk counts from 0. The second entry starts at the same chunk as the
  // first, so it does not follow it.
  EXPECT_EQ(BuildSampleTable({{1, 1}, {1, 1}}, sizes, chunks).damage().reason, "does not follow the entry before");
  // Chunk index 3 names a fourth chunk, but only three offsets exist.
  EXPECT_EQ(BuildSampleTable({{0, 1}, {3, 1}}, sizes, chunks).damage().reason, "past the last chunk");
  EXPECT_EQ(BuildSampleTable({}, sizes, chunks).damage().field, "stsc");
  EXPECT_EQ(BuildSampleTable({{0, 1}}, sizes, {}).damage().field, "chunk offsets");
  // A chunk offset whose samples would run past 2^63.
  EXPECT_EQ(BuildSampleTable({{0, 4}}, sizes, {0x7FFFFFFFFFFFFFFEULL}).damage().reason, "the samples run past 2^63");
}

}  // namespace
}  // namespace vorsa
