// The votes and anchors that place a volume known only from its fragments:
// where cluster 2 lies and how large clusters are from FAT folders, where an
// NTFS volume began from a run of its loose records. Sector numbers beyond
// 2^32 (disks above 2 TiB) are placed as well as small ones.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "catalogue/node_table.h"
#include "filesys/rebuild/exfat_fragments.h"
#include "filesys/rebuild/fat_fragments.h"
#include "filesys/rebuild/fragment_places.h"
#include "filesys/rebuild/ntfs_loose_records.h"

namespace vorsa {
namespace {

constexpr uint64_t kBeyond32Bits = uint64_t{1} << 33;

TEST(VoteFatDataStart, PairsOfFoldersVoteForTheClusterSizeAndClusterTwo) {
  struct Row {
    const char* name;
    std::vector<FatFolderHit> hits;
    std::vector<FatDataStartVote> votes;
  };
  const Row rows[] = {
      {"clusters 10 and 12, 8 sectors apart", {{1000, 10, 0}, {1008, 12, 0}}, {{968, 4, 1}}},
      {"beyond 2^32 sectors",
       {{kBeyond32Bits + 64, 10, 0}, {kBeyond32Bits + 96, 14, 0}},
       {{kBeyond32Bits, 8, 1}}},
      {"three folders, two pairs, one place", {{968, 2, 0}, {1000, 10, 0}, {1008, 12, 0}}, {{968, 4, 2}}},
      {"distance not a power of two of clusters", {{1000, 10, 0}, {1012, 12, 0}}, {}},
      {"clusters above 128 sectors", {{1000, 10, 0}, {1512, 12, 0}}, {}},
      {"clusters falling", {{1000, 12, 0}, {1008, 10, 0}}, {}},
      {"cluster 2 would lie before sector 0", {{10, 10, 0}, {18, 12, 0}}, {}},
      {"no own cluster", {{1000, 0, 0}, {1008, 12, 0}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::vector<FatDataStartVote> votes = VoteFatDataStart(row.hits);
    ASSERT_EQ(votes.size(), row.votes.size());
    for (size_t i = 0; i < votes.size(); ++i) {
      EXPECT_EQ(votes[i].dataStart, row.votes[i].dataStart);
      EXPECT_EQ(votes[i].clusterSectors, row.votes[i].clusterSectors);
      EXPECT_EQ(votes[i].votes, row.votes[i].votes);
    }
  }
}

TEST(TopDirectoryHit, FollowsParentsAndStopsWhereTheyLoop) {
  // 0 is below 1, which is below 2; 3 and 4 name each other as parent; 5 is
  // its own parent.
  const std::vector<FatFolderHit> hits = {{100, 10, 11}, {200, 11, 12}, {300, 12, 2},
                                          {400, 20, 21}, {500, 21, 20}, {600, 30, 30}};
  EXPECT_EQ(TopDirectoryHit(hits, 0), 2u);
  EXPECT_EQ(TopDirectoryHit(hits, 2), 2u);
  EXPECT_EQ(TopDirectoryHit(hits, 3), 4u);
  EXPECT_EQ(TopDirectoryHit(hits, 4), 3u);
  EXPECT_EQ(TopDirectoryHit(hits, 5), 5u);
}

// File-record hits whose digests live as long as the list.
class Records {
 public:
  // `count` records numbered from `first`, at two sectors each from `sector`.
  void AddRun(uint32_t first, size_t count, uint64_t sector) {
    for (size_t i = 0; i < count; ++i) Add(static_cast<uint32_t>(first + i), sector + 2 * i, kDigestInUse, 0);
  }
  void Add(uint32_t number, uint64_t sector, uint8_t flags, uint64_t allocated) {
    RecordDigest& digest = digests_.emplace_back();
    digest.recordNumber = number;
    digest.recordBytes = 1024;
    digest.digestFlags = flags;
    digest.allocatedSize = allocated;
    digest.runList = {0x11, 0x01, 0x01, 0x00};
    hits.push_back({sector, &digest});
  }
  std::vector<RecordHit> hits;

 private:
  std::deque<RecordDigest> digests_;
};

TEST(NextConsistentRecordRun, TakesRunsLyingWhereTheirNumbersSay) {
  Records records;
  records.AddRun(40, 60, 0x700000 + 80);        // records 40..99 of an MFT at 0x700000
  records.AddRun(500, 30, 0x900000);            // too short
  records.AddRun(16, 70, kBeyond32Bits + 32);   // an MFT at 2^33
  size_t position = 0;
  const auto first = NextConsistentRecordRun(records.hits, position);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, 0u);
  EXPECT_EQ(first->count, 60u);
  const auto second = NextConsistentRecordRun(records.hits, position);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->first, 90u);
  EXPECT_EQ(second->count, 70u);
  EXPECT_FALSE(NextConsistentRecordRun(records.hits, position));

  const std::span<const RecordHit> hits(records.hits);
  // Where Windows puts the MFT: 0x600000 sectors into the volume.
  EXPECT_EQ(DefaultMftLayoutStart(hits.subspan(0, 60)), 0x100000u);
  EXPECT_EQ(DefaultMftLayoutStart(hits.subspan(90, 70)), kBeyond32Bits - 0x600000);
  Records low;
  low.AddRun(0, 60, 0x600000);
  EXPECT_FALSE(DefaultMftLayoutStart(low.hits));
}

TEST(ClusterSizeFromAllocations, TheLargestPowerOfTwoAllFilesShare) {
  struct Row {
    const char* name;
    std::vector<uint64_t> allocations;
    std::optional<uint64_t> clusterSectors;
  };
  const std::vector<uint64_t> some(25, 8192);
  std::vector<uint64_t> mixed(25, 12288);
  mixed[7] = 4096 * 3 + 2048;
  const Row rows[] = {
      {"25 files of 2 clusters of 4 KiB", some, 16},
      {"one file of 2 KiB more", mixed, 4},
      {"24 files are not enough", std::vector<uint64_t>(24, 4096), std::nullopt},
      {"512-byte clusters are not taken", std::vector<uint64_t>(30, 1536), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Records records;
    for (size_t i = 0; i < row.allocations.size(); ++i)
      records.Add(static_cast<uint32_t>(64 + i), 1000 + 2 * i, kDigestInUse, row.allocations[i]);
    EXPECT_EQ(ClusterSizeFromAllocations(records.hits), row.clusterSectors);
  }
}

TEST(ExfatFolderRuns, GroupedSpacedAndAligned) {
  const std::vector<uint64_t> sectors = {100, 101, 102, 102, 108, 200};
  const std::vector<SectorRun> runs = GroupConsecutiveSectors(sectors);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].start, 100u);
  EXPECT_EQ(runs[0].count, 3u);
  EXPECT_EQ(runs[2].start, 200u);

  struct Row {
    const char* name;
    std::vector<uint64_t> gaps;  // between run starts, from 2^33
    std::optional<uint64_t> clusterSectors;
  };
  const Row rows[] = {
      {"20 folders 8 clusters of 8 sectors apart", std::vector<uint64_t>(19, 64), 64},
      {"spaced by 8, 24 and 40 sectors", {8, 24, 40, 8, 24, 40, 8, 24, 40, 8, 24, 40, 8, 24, 40, 8, 24, 40, 8}, 8},
      {"19 folders are too few", std::vector<uint64_t>(18, 64), std::nullopt},
      {"no even distance", std::vector<uint64_t>(19, 63), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SectorRun> spaced{{kBeyond32Bits, 1}};
    for (const uint64_t gap : row.gaps) spaced.push_back({spaced.back().start + gap, 1});
    EXPECT_EQ(EstimateClusterSize(spaced), row.clusterSectors);
  }

  // Ten runs on 8-sector clusters and one between them: 10 of 11 are aligned.
  std::vector<SectorRun> mixed;
  for (uint64_t i = 0; i < 10; ++i) mixed.push_back({1000 + 8 * i, 1});
  mixed.insert(mixed.begin() + 3, SectorRun{1019, 1});
  const auto selected = SelectAlignedRuns(mixed, 8);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->size(), 10u);
  mixed.resize(4);  // 3 of 4 aligned: not enough
  EXPECT_FALSE(SelectAlignedRuns(mixed, 8));
  EXPECT_FALSE(SelectAlignedRuns(mixed, 0));
}

// Without a table a file is read as one run from its first cluster: never
// past the device's end, and not at all from a cluster that is not on it.
TEST(FragmentNode, DataIsOneRunOnTheDevice) {
  struct Row {
    const char* name;
    uint32_t cluster;
    uint64_t size;
    uint64_t location;
    uint64_t keptSize;
    bool whole;
  };
  // Cluster 2 at sector 1000, 8-sector clusters, a device of 1100 sectors:
  // cluster 14 holds its last 4 sectors.
  const Row rows[] = {
      {"inside", 3, 4096, 1008, 4096, true},
      {"up to the last sector", 14, 2048, 1096, 2048, true},
      {"cut at the device's end", 14, 4096, 1096, 2048, false},
      {"cluster past the end", 15, 10, 0, 0, false},
      {"cluster 0 of an empty file", 0, 0, 0, 0, true},
      {"cluster 1", 1, 10, 0, 0, false},
  };
  const FragmentHeap heap{1000, 8, 1100};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    bool whole = true;
    const FileNode node = FragmentNode({"a.bin", kRootNodeId, row.cluster, row.size, false, false, 0, 0}, heap, whole);
    EXPECT_EQ(node.locationSector, row.location);
    EXPECT_EQ(node.size, row.keptSize);
    EXPECT_EQ(whole, row.whole);
  }
}

}  // namespace
}  // namespace vorsa
