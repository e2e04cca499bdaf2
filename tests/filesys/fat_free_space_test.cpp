#include "filesys/fat/fat_free_space.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "layout/exfat_boot.h"
#include "layout/fat_boot.h"
#include "tests/filesys/volume_check.h"
#include "tests/support/fixtures.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

DiskInfo ImageVolume(const fs::path& image) {
  const PartInfo part = test::ImagePartition(image);
  DiskInfo volume;
  volume.openPath = image.string();
  volume.firstSector = part.firstSector;
  volume.sectorCount = part.sectorCount;
  volume.diskSectorCount = part.sectorCount;
  volume.bootSector = part.bootSector;
  volume.fsKind = part.fsKind;
  return volume;
}

// The sectors The Sleuth Kit reports unallocated ("addr|f" lines of blkls).
std::set<uint64_t> FreeShownByBlkls(const fs::path& image) {
  std::string output;
  EXPECT_EQ(test::RunCommand("blkls -l -A '" + image.string() + "'", &output), 0);
  std::set<uint64_t> sectors;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);)
    if (line.ends_with("|f")) sectors.insert(std::stoull(line));
  return sectors;
}

TEST(FatFreeSpaceTest, FreeSectorsAndChunksAsTheSleuthKitSeesThem) {
  struct Case {
    fs::path image;
    bool exfat;
  };
  const fs::path fat = test::Fixture("fat_volumes.sh", "fat_volumes");
  const Case cases[] = {{fat / "floppy.img", false}, {fat / "fat16.img", false}, {fat / "fat32.img", false},
                        {test::Fixture("exfat_volumes.sh", "exfat_volumes") / "exfat.img", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image.filename().string());
    const DiskInfo volume = ImageVolume(c.image);
    const std::optional<FreeClusterMap> map = c.exfat ? LoadExfatForFreeSpace(volume) : LoadFatForFreeSpace(volume);
    ASSERT_TRUE(map.has_value());
    const std::set<uint64_t> unallocated = FreeShownByBlkls(c.image);
    ASSERT_FALSE(unallocated.empty());
    // From the first sector blkls reports: before it lie the boot sectors
    // and tables, which are never free.
    const uint64_t first = *unallocated.begin();
    EXPECT_FALSE(map->IsFreeSector(0, false));
    size_t mismatches = 0;
    // Up to the file system's end: blkls knows nothing of the sectors after
    // it (there are some: mkfs rounds to whole tracks), which hold no file.
    const ByteView boot(volume.bootSector.data(), volume.bootSector.size());
    const uint64_t end = c.exfat ? DecodeExfatBoot(boot)->VolumeSectors() : DecodeFatBoot(boot)->VolumeSectors();
    for (uint64_t s = end; s < volume.sectorCount; ++s) EXPECT_TRUE(map->IsFreeSector(s, false));
    for (uint64_t s = first; s < end; ++s) mismatches += map->IsFreeSector(s, false) != unallocated.contains(s);
    EXPECT_EQ(mismatches, 0u);

    constexpr uint32_t kChunk = 64;
    std::set<uint64_t> wanted;
    for (uint64_t s : unallocated) wanted.insert(s - s % kChunk);
    const std::vector<uint64_t> chunks = map->FreeChunks(kChunk);
    for (uint64_t chunk : chunks) EXPECT_TRUE(wanted.contains(chunk) || chunk < first || chunk + kChunk >= end) << chunk;
    for (uint64_t chunk : wanted) EXPECT_TRUE(std::binary_search(chunks.begin(), chunks.end(), chunk)) << chunk;
  }
}

}  // namespace
}  // namespace vorsa
