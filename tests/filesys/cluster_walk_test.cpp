// Walking a folder's clusters over a device with bad sectors.
#include <gtest/gtest.h>

#include <vector>

#include "filesys/fat/cluster_chain.h"
#include "tests/support/fake_sources.h"

namespace vorsa {
namespace {

// A cluster that cannot be read costs only itself: the clusters after it,
// read together with it at first, are each read again and visited.
TEST(ClusterWalk, AnUnreadableClusterIsPassedOverAndTheWalkGoesOn) {
  const ClusterGeometry g{10, 2, 20};  // cluster 2 at sector 10, two sectors each
  auto source = std::make_shared<test::PatternSource>(64);
  source->FailSectors(g.SectorOf(4) + 1, 1);
  const DeviceHandle device = OpenSource(source, "pattern", 63);
  const std::vector<uint32_t> clusters = {2, 3, 4, 5, 7};
  std::vector<uint8_t> buffer(8 * g.ClusterBytes());
  std::vector<uint8_t> visited;
  const bool whole = VisitClusters(device, g, clusters, buffer, ParseJob{}, "FAT directory", [&](const ByteView& c) {
    visited.push_back(c.U8(0));
    return true;
  });
  EXPECT_FALSE(whole);
  std::vector<uint8_t> expected;
  for (uint32_t cluster : {2, 3, 5, 7}) expected.push_back(test::PatternByte(g.SectorOf(cluster)));
  EXPECT_EQ(visited, expected);
}

}  // namespace
}  // namespace vorsa
