// Run lists and the layout of a stream's data: tiny hand-made mapping pairs
// for the faults no tool writes.
#include "filesys/ntfs/ntfs_runs.h"

#include <gtest/gtest.h>

#include "filesys/ntfs/ntfs_data.h"

namespace vorsa {
namespace {

Parsed<std::vector<DataRun>> Decode(std::vector<uint8_t> pairs, uint64_t firstVcn = 0) {
  return DecodeRunList(ByteView(pairs), firstVcn, 0);
}

TEST(NtfsRunsTest, RunsDecodeWithHolesAndNegativeOffsets) {
  // 16 clusters at 0x100, a hole of 8, 4 clusters 0x10 before the first run.
  auto runs = Decode({0x21, 0x10, 0x00, 0x01, 0x01, 0x08, 0x11, 0x04, 0xF0, 0x00}, 32);
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 3u);
  EXPECT_EQ((*runs)[0].vcn, 32u);
  EXPECT_EQ((*runs)[0].lcn, 0x100u);
  EXPECT_TRUE((*runs)[1].sparse);
  EXPECT_EQ((*runs)[1].vcn, 48u);
  EXPECT_EQ((*runs)[2].lcn, 0xF0u);  // from the last stored run, not the hole
  EXPECT_EQ((*runs)[2].EndVcn(), 60u);
  EXPECT_TRUE(EncodeRunList(*runs) == (std::vector<uint8_t>{0x21, 0x10, 0x00, 0x01, 0x01, 0x08, 0x11, 0x04, 0xF0, 0x00}));
}

TEST(NtfsRunsTest, ARunThatDoesNotHoldUpIsRefusedByItsField) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pairs;
    const char* field;
  };
  const Case cases[] = {
      {"length bytes past the end", {0x08, 1, 2}, "run header"},
      {"offset bytes past the end", {0x31, 0x01, 0x00}, "run header"},
      {"length of no bytes", {0x10, 0x05}, "run header"},
      {"field wider than 8 bytes", {0x19, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "run header"},
      {"no clusters", {0x11, 0x00, 0x05}, "run length"},
      {"length beyond any volume", {0x08, 0, 0, 0, 0, 0, 0, 0, 0x80}, "run length"},
      {"before the volume", {0x11, 0x01, 0x05, 0x11, 0x01, 0xF0}, "run offset"},
      {"beyond any volume", {0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x40}, "run offset"},
  };
  for (const Case& c : cases) {
    auto runs = Decode(c.pairs);
    ASSERT_TRUE(runs.damaged()) << c.what;
    EXPECT_EQ(runs.damage().field, c.field) << c.what;
  }
  EXPECT_TRUE(Decode({}).value().empty());
}

TEST(NtfsRunsTest, RunsAreResolvedOnlyInsideTheVolume) {
  const NtfsGeometry geometry{2048, 8, 200};
  auto runs = Decode({0x11, 0x10, 0x20, 0x01, 0x04, 0x11, 0x04, 0x50});
  ASSERT_TRUE(runs);
  EXPECT_FALSE(ResolveRunSectors(runs.value(), geometry, 0));
  EXPECT_EQ((*runs)[0].startSector, 2048u + 0x20 * 8);
  EXPECT_EQ((*runs)[0].sectorCount, 16u * 8);
  EXPECT_EQ((*runs)[1].startSector, 0u);  // a hole
  EXPECT_EQ((*runs)[2].startSector, 2048u + 0x70 * 8);
  auto past = Decode({0x21, 0x10, 0xC0, 0x00});  // clusters 192 to 207 of 200
  ASSERT_TRUE(past);
  EXPECT_EQ(ResolveRunSectors(past.value(), geometry, 0)->field, "run offset");
}

std::vector<DataRun> Resolved(std::vector<uint8_t> pairs) {
  auto runs = Decode(std::move(pairs));
  EXPECT_TRUE(runs);
  EXPECT_FALSE(ResolveRunSectors(runs.value(), {0, 8, 1 << 20}, 0));
  return runs.value();
}

// Units of 16 clusters: all stored is raw, none stored is zeros, stored
// clusters followed by a hole hold LZNT1 chunks.
TEST(NtfsRunsTest, CompressedUnitsAreToldApartByTheirHoles) {
  const auto runs = Resolved({0x11, 0x10, 0x40, 0x01, 0x10, 0x11, 0x03, 0x40, 0x01, 0x0D});
  Parsed<NtfsDataLayout> layout = LayOutRuns(runs, 3 * 65536 - 100, 3 * 65536, 4, 8);
  ASSERT_TRUE(layout);
  using Kind = NtfsDataPiece::Kind;
  ASSERT_EQ(layout->pieces.size(), 3u);
  EXPECT_EQ(layout->pieces[0].kind, Kind::Stored);
  EXPECT_EQ(layout->pieces[0].dataLength, 65536u);
  EXPECT_EQ(layout->pieces[1].kind, Kind::Zeros);
  EXPECT_EQ(layout->pieces[2].kind, Kind::Compressed);
  EXPECT_EQ(layout->pieces[2].dataLength, 65536u - 100);
  EXPECT_EQ(layout->pieces[2].unitBytes, 65536u);
  EXPECT_EQ(layout->ranges[layout->pieces[2].firstRange].startSector, 0x80u * 8);
}

TEST(NtfsRunsTest, PlainStreamsJoinNeighbouringRunsAndReadZerosPastTheWrittenPart) {
  // Two runs that follow each other on disk, then a hole, then one more.
  const auto runs = Resolved({0x11, 0x02, 0x10, 0x11, 0x02, 0x02, 0x01, 0x02, 0x11, 0x02, 0x10});
  Parsed<NtfsDataLayout> layout = LayOutRuns(runs, 8 * 4096 - 10, 5 * 4096, 0, 8);
  ASSERT_TRUE(layout);
  using Kind = NtfsDataPiece::Kind;
  ASSERT_EQ(layout->pieces.size(), 2u);
  EXPECT_EQ(layout->pieces[0].kind, Kind::Stored);
  EXPECT_EQ(layout->pieces[0].dataLength, 4u * 4096);
  EXPECT_EQ(layout->pieces[1].kind, Kind::Zeros);  // the hole and all past the initialized size
  EXPECT_EQ(layout->pieces[1].dataOffset + layout->pieces[1].dataLength, 8u * 4096 - 10);
  EXPECT_EQ(LayOutRuns(runs, 9 * 4096, 9 * 4096, 0, 8).damage().field, "runs");
  EXPECT_EQ(LayOutRuns(runs, 4096, 4096, 8, 8).damage().field, "compression unit");  // 1 MiB units
}

}  // namespace
}  // namespace vorsa
