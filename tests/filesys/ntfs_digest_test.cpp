// Deriving a volume's start from a run of file records, with the values a
// damaged or foreign record could give. Real records are in the volume test.
#include "filesys/rebuild/ntfs_digest.h"

#include <gtest/gtest.h>

namespace vorsa {
namespace {

RecordDigest Digest(const char* name, std::vector<uint8_t> runs, uint64_t size, uint64_t allocated) {
  RecordDigest d;
  d.name = name;
  d.runList = std::move(runs);
  d.size = size;
  d.allocatedSize = allocated;
  d.recordBytes = 1024;
  return d;
}

struct DigestRun {
  std::vector<RecordDigest> digests;
  std::vector<RecordHit> hits;
  RecordRun run;
};

// `count` records from `sector`: $MFT with its first run at cluster
// `mftCluster`, $MFTMirr with `mirrorRuns` and `mirrorAllocated`, then files.
DigestRun Records(uint64_t sector, size_t count, uint8_t mftCluster, std::vector<uint8_t> mirrorRuns, uint64_t mirrorAllocated) {
  DigestRun r;
  r.digests.push_back(Digest("$MFT", {0x11, 0x40, mftCluster, 0x00}, 262144, 262144));
  r.digests.push_back(Digest("$MFTMirr", std::move(mirrorRuns), 4096, mirrorAllocated));
  while (r.digests.size() < count) r.digests.push_back(Digest("file", {}, 0, 0));
  for (size_t i = 0; i < count; ++i) r.hits.push_back({sector + 2 * i, &r.digests[i]});
  r.run = GroupRecordRuns(r.hits).front();
  return r;
}

TEST(NtfsDigestTest, TheMftOrItsMirrorGivesTheVolumeStart) {
  // 4096-byte clusters: the mirror's 4096 bytes are one cluster at 0x20.
  DigestRun mft = Records(10000 + 0x10 * 8, 12, 0x10, {0x11, 0x01, 0x20, 0x00}, 4096);
  EXPECT_EQ(mft.run.count, 12u);
  EXPECT_TRUE(mft.run.startsWithMft);
  auto start = DeriveMftStart(mft.run, mft.hits);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->partitionStart, 10000u);
  EXPECT_EQ(start->sectorsPerCluster, 8u);
  EXPECT_EQ(start->mftCluster, 0x10u);
  // Four records: the mirror, placed by its own first run.
  DigestRun mirror = Records(10000 + 0x20 * 8, 4, 0x10, {0x11, 0x01, 0x20, 0x00}, 4096);
  start = DeriveMftStart(mirror.run, mirror.hits);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->partitionStart, 10000u);
  EXPECT_EQ(start->mftCluster, 0x20u);
}

TEST(NtfsDigestTest, ValuesThatGiveNoClusterSizeOrStartAreRefused) {
  struct Case {
    const char* what;
    uint64_t sector;
    std::vector<uint8_t> mirrorRuns;
    uint64_t mirrorAllocated;
  };
  const Case cases[] = {
      {"three clusters for 4096 bytes", 100000, {0x11, 0x03, 0x20, 0x00}, 4096},
      {"no mirror clusters", 100000, {}, 4096},
      {"clusters of 256 bytes", 100000, {0x11, 0x10, 0x20, 0x00}, 4096},
      {"clusters of 3 KiB", 100000, {0x11, 0x01, 0x20, 0x00}, 3072},
      {"a start before sector 0", 8, {0x11, 0x01, 0x20, 0x00}, 4096},
  };
  for (const Case& c : cases) {
    const DigestRun r = Records(c.sector, 12, 0x10, c.mirrorRuns, c.mirrorAllocated);
    EXPECT_FALSE(DeriveMftStart(r.run, r.hits)) << c.what;
  }
  DigestRun notMft = Records(100000, 12, 0x10, {0x11, 0x01, 0x20, 0x00}, 4096);
  notMft.digests[0].name = "$MFT2";
  EXPECT_FALSE(DeriveMftStart(GroupRecordRuns(notMft.hits).front(), notMft.hits));
}

TEST(NtfsDigestTest, RunsBreakAtGapsAndAtOtherRecordSizes) {
  std::vector<RecordDigest> digests(5, Digest("f", {}, 0, 0));
  digests[4].recordBytes = 4096;
  const std::vector<RecordHit> hits = {
      {100, &digests[0]}, {102, &digests[1]}, {106, &digests[2]}, {108, &digests[3]}, {110, &digests[4]}};
  const std::vector<RecordRun> runs = GroupRecordRuns(hits);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].count, 2u);
  EXPECT_EQ(runs[1].firstSector, 106u);
  EXPECT_EQ(runs[1].count, 2u);
  EXPECT_EQ(runs[2].firstHit, 4u);
}

}  // namespace
}  // namespace vorsa
