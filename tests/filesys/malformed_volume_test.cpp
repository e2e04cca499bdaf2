// Volumes made by the tools, then damaged one field at a time: every parse
// ends, lists what it can and locates files within their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "filesys/fat/exfat_volume.h"
#include "filesys/fat/fat_file_data.h"
#include "filesys/fat/fat_volume.h"
#include "foundation/byte_view.h"
#include "tests/filesys/volume_check.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// The tool-made volume as parsed, for finding what to damage.
struct Original {
  // The fixture image's bytes as read; each row of RunTable damages its own copy of them, so one
  // row's damage never carries into the next.
  std::vector<uint8_t> image;
  PartInfo part;
  test::Listing listing;

  // Parses with a default ParseJob and records a failure if the undamaged volume does not parse,
  // because every row's damage is found from this listing.
  explicit Original(const fs::path& path) : image(test::ReadFile(path)), part(test::ImagePartition(path)) {
    const bool parsed = part.fsKind == FsKind::Exfat ? ParseExfatVolume(part, ParseJob{}) : ParseFatVolume(part, ParseJob{});
    EXPECT_TRUE(parsed);
    listing = test::ListCatalogue(part);
  }
  // Returns the node's dataRef, the first cluster of the file or folder at `path`; when the path
  // is not listed it records a failure and returns 0 instead of dereferencing the end iterator.
  uint32_t Cluster(const std::string& path) const {
    const auto it = listing.live.find(path);
    EXPECT_NE(it, listing.live.end()) << path;
    return it == listing.live.end() ? 0 : part.table.Find(it->second)->dataRef;
  }
};

struct Outcome {
  bool parsed = false;
  PartInfo part;
  test::Listing listing;
  // How many items the parse's diagnostics counted as skipped; rows use it to check that a refusal
  // or a depth cut was recorded and not silently dropped.
  size_t skipped = 0;
};

// One row: `apply` edits a copy of the image in place, with the parsed original at hand to find
// offsets, and `expect` checks the reparse.
struct Damage {
  const char* what;
  std::function<void(std::vector<uint8_t>&, const Original&)> apply;
  std::function<void(const Outcome&)> expect;
};

void RunTable(const fs::path& volume, const std::vector<Damage>& rows) {
  const Original original(volume);
  const test::TempDir dir;
  for (const Damage& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<uint8_t> image = original.image;
    row.apply(image, original);
    test::WriteFile(dir / "damaged.img", image);
    Outcome outcome;
    outcome.part = test::ImagePartition(dir / "damaged.img");
    // The kind is taken from the original, so damage to the boot sector cannot change which parser
    // runs.
    outcome.part.fsKind = original.part.fsKind;
    ParseDiagnostics diagnostics;
    ParseJob job;
    job.diagnostics = &diagnostics;
    outcome.parsed = outcome.part.fsKind == FsKind::Exfat ? ParseExfatVolume(outcome.part, job)
                                                          : ParseFatVolume(outcome.part, job);
    outcome.skipped = diagnostics.skippedCount();
    outcome.listing = test::ListCatalogue(outcome.part);
    // Whatever was listed lies within the volume as made.
    for (uint32_t id = kRootNodeId + 1; id < outcome.part.table.nodeCount; ++id) {
      const Parsed<FileDataExtents> data = LocateFatFileData(outcome.part, id);
      if (!data) continue;
      for (const Extent& e : data->extents) EXPECT_LE(e.startSector + e.sectorCount, original.image.size() / 512);
    }
    row.expect(outcome);
  }
}

// Sets entry `cluster` of every FAT of a FAT16 or FAT32 volume.
void SetFatEntry(std::vector<uint8_t>& image, const Original& o, uint32_t cluster, uint32_t value) {
  const Parsed<FatVolume> v = DescribeFatVolume(o.part.bootSector, 0);
  ASSERT_TRUE(v.valid());
  // Only 16-bit and 32-bit entries are handled, so this helper is not meant for a FAT12 volume.
  const size_t width = v->IsFat32() ? 4 : 2;
  for (uint32_t copy = 0; copy < v->boot.fatCount; ++copy) {
    // With fatStart 1, fatSectors 32, copy 1, cluster 5 and 2-byte entries, the entry is at (1 +
    // 32) * 512 + 10 = 16906.
    const size_t at = (v->fatStart + copy * v->fatSectors) * 512 + cluster * width;
    // A FAT16 entry keeps only the low 16 bits of `value`, so 0xFFFF and 0xFFF0 are written as
    // given.
    width == 4 ? ByteStore(image).Le32(at, value) : ByteStore(image).Le16(at, static_cast<uint16_t>(value));
  }
}

// The offset of the short entry whose 11-byte name is `name11` in the
// directory that starts at `directoryCluster`; 0 when there is none.
size_t ShortEntry(const std::vector<uint8_t>& image, const Original& o, uint32_t directoryCluster,
                  std::string_view name11) {
  // Only the first cluster of the directory is searched, in 32-byte steps, comparing the 11 name
  // bytes at the start of each entry. Offset 0 is the boot sector, so it never matches a directory
  // entry and can serve as the not-found result.
  const Parsed<FatVolume> v = DescribeFatVolume(o.part.bootSector, 0);
  const size_t start = v->geometry.SectorOf(directoryCluster) * 512;
  for (size_t at = start; at < start + v->geometry.ClusterBytes(); at += 32)
    if (std::equal(name11.begin(), name11.end(), image.begin() + static_cast<std::ptrdiff_t>(at))) return at;
  ADD_FAILURE() << "no entry " << name11;
  return 0;
}

// Sets the first cluster of a short entry (ShortEntry).
void SetEntryCluster(std::vector<uint8_t>& image, const Original& o, uint32_t directoryCluster,
                     std::string_view name11, uint32_t cluster) {
  if (const size_t at = ShortEntry(image, o, directoryCluster, name11); at != 0) {
    // The cluster is split across the entry: high 16 bits at byte 20, low 16 bits at byte 26.
    ByteStore(image).Le16(at + 20, static_cast<uint16_t>(cluster >> 16));
    ByteStore(image).Le16(at + 26, static_cast<uint16_t>(cluster));
  }
}

fs::path FatVolumes() { return test::Fixture("fat_volumes.sh", "fat_volumes"); }

// Checks that the parse succeeded and that `path` is listed exactly once, so a loop did not list
// it twice and damage elsewhere did not lose it.
auto ListsOnce(const char* path) {
  return [path](const Outcome& o) {
    EXPECT_TRUE(o.parsed);
    EXPECT_EQ(o.listing.live.count(path), 1u);
  };
}

// The data of the file at `path` is what its clusters give, `clusters` of
// them, and is marked damaged for a reason that says `why`.
auto DataCutShort(const char* path, uint64_t clusters, const char* why) {
  // Locating must succeed yet carry a damage reason containing `why`; the extents and the reported
  // size must both equal `clusters` whole clusters. With 2048-byte clusters and clusters = 1, the
  // extents must total 4 sectors and the size 2048.
  return [=](const Outcome& o) {
    EXPECT_TRUE(o.parsed);
    const Parsed<FileDataExtents> data = LocateFatFileData(o.part, o.listing.live.at(path));
    ASSERT_TRUE(data.valid()) << data.damage().Describe();
    EXPECT_NE(data->damage.find(why), std::string::npos) << data->damage;
    // The cluster size comes from the boot sector through the descriptor matching the volume's
    // kind.
    const uint64_t clusterBytes = o.part.fsKind == FsKind::Exfat
                                      ? DescribeExfatVolume(o.part.bootSector, 0)->geometry.ClusterBytes()
                                      : DescribeFatVolume(o.part.bootSector, 0)->geometry.ClusterBytes();
    uint64_t sectors = 0;
    for (const Extent& e : data->extents) sectors += e.sectorCount;
    EXPECT_EQ(sectors * 512, clusters * clusterBytes);
    EXPECT_EQ(data->size, clusters * clusterBytes);
  };
}

// The data of the file at `path` is refused for the named field.
auto DataRefused(const char* path, const char* field) {
  // Here locating must fail outright, and the failure must name `field`.
  return [path, field](const Outcome& o) {
    EXPECT_TRUE(o.parsed);
    const Parsed<FileDataExtents> data = LocateFatFileData(o.part, o.listing.live.at(path));
    ASSERT_TRUE(data.damaged());
    EXPECT_EQ(data.damage().field, field) << data.damage().Describe();
  };
}

TEST(MalformedVolumeTest, FatVolumesEndWithoutCrashOrHang) {
  const std::vector<Damage> rows = {
      {"a file's first cluster past the volume",
       [](auto& image, const Original& o) {
         // 0xFFF0 fits the 16-bit low word and the high word is written as 0, so only the
         // first-cluster check can reject it.
         SetEntryCluster(image, o, o.Cluster("Documents/"), "README  TXT", 0xFFF0);
       },
       DataRefused("Documents/README.TXT", "first cluster")},
      {"a file whose clusters reach the volume's end before its size",
       [](auto& image, const Original& o) {
         // Clusters are numbered from 2, so clusterCount + 1 is the last one; a chain starting
         // there has one cluster before the volume's end.
         const uint32_t last = DescribeFatVolume(o.part.bootSector, 0)->geometry.clusterCount + 1;
         SetEntryCluster(image, o, o.Cluster("Documents/"), "REPORT~1DOC", last);
       },
       DataCutShort("Documents/Report 2024.docx", 1, "reach the volume's end")},
      {"a file's chain loops back on itself",
       [](auto& image, const Original& o) {
         const uint32_t c = o.Cluster("Fragmented/big1.bin");
         // Pointing entry c + 1 back at c gives c, c + 1, c again, so the expected cut is two
         // clusters, assuming the file's chain runs c then c + 1.
         SetFatEntry(image, o, c + 1, c);
       },
       DataCutShort("Fragmented/big1.bin", 2, "comes back to cluster")},
      {"a file's chain loops to the cluster it is",
       [](auto& image, const Original& o) {
         const uint32_t c = o.Cluster("Fragmented/big1.bin");
         SetFatEntry(image, o, c, c);
       },
       DataCutShort("Fragmented/big1.bin", 1, "comes back to cluster")},
      {"a file larger than its volume: its chain to the end mark",
       [](auto& image, const Original& o) {
         const uint32_t c = o.Cluster("Fragmented/big1.bin");
         // An end mark at c + 2 closes the chain after three clusters, while the size written at
         // byte 28 of the entry claims 0xFFFFFF00 bytes.
         SetFatEntry(image, o, c + 2, 0xFFFF);
         ByteStore(image).Le32(ShortEntry(image, o, o.Cluster("Fragmented/"), "BIG1    BIN") + 28, 0xFFFFFF00);
       },
       DataCutShort("Fragmented/big1.bin", 3, "more than the volume")},
      {"a deleted file larger than its volume",
       [](auto& image, const Original& o) {
         // The size is written first because the next line overwrites the name's first byte with
         // 0xE5, after which "BIG1    BIN" would no longer be found.
         ByteStore(image).Le32(ShortEntry(image, o, o.Cluster("Fragmented/"), "BIG1    BIN") + 28, 0xFFFFFF00);
         // ShortEntry is evaluated before the assignment, so the lookup still sees the intact
         // name.
         image[ShortEntry(image, o, o.Cluster("Fragmented/"), "BIG1    BIN")] = 0xE5;
       },
       [](const Outcome& o) {
         int found = 0;
         for (const auto& [path, id] : o.listing.deleted) {
           std::string lower = path;
           std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
           // A deleted entry's first character is lost, so the match is made on lowercased text,
           // ignoring that letter.
           if (!lower.starts_with("fragmented/") || !lower.ends_with("ig1.bin")) continue;
           ++found;
           EXPECT_TRUE(LocateFatFileData(o.part, id).damaged()) << path;
         }
         // Exactly one deleted file must match, and its data must be refused rather than located.
         EXPECT_EQ(found, 1);
       }},
      {"a folder's chain loops back on itself",
       [](auto& image, const Original& o) {
         const uint32_t c = o.Cluster("Documents/");
         SetFatEntry(image, o, c, c);
       },
       ListsOnce("Documents/Reports/")},
      {"a folder that holds its parent",
       [](auto& image, const Original& o) {
         // REPORTS is pointed at its own parent's cluster, a cycle; the parent's file must be
         // listed once and never again under the cycle's path.
         SetEntryCluster(image, o, o.Cluster("Documents/"), "REPORTS    ", o.Cluster("Documents/"));
       },
       [](const Outcome& o) {
         ListsOnce("Documents/Report 2024.docx")(o);
         EXPECT_EQ(o.listing.live.count("Documents/Reports/Report 2024.docx"), 0u);
       }},
      {"a chain into clusters past the volume",
       [](auto& image, const Original& o) { SetFatEntry(image, o, o.Cluster("Documents/"), 0xFFF0); },
       ListsOnce("Documents/Reports/")},
      {"a FAT shorter than its cluster count",
       [](auto& image, const Original&) { ByteStore(image).Le16(22, 4); },
       [](const Outcome&) {}},
      {"zero sectors per cluster", [](auto& image, const Original&) { image[13] = 0; },
       [](const Outcome& o) {
         EXPECT_FALSE(o.parsed);
         // Zero sectors per cluster must refuse the volume and count one skip.
         EXPECT_EQ(o.skipped, 1u);
       }},
      {"the most root entries there can be", [](auto& image, const Original&) { ByteStore(image).Le16(17, 0xFFFF); },
       [](const Outcome&) {}},
      {"a root area of garbage",
       [](auto& image, const Original& o) {
         const Parsed<FatVolume> v = DescribeFatVolume(o.part.bootSector, 0);
         // Seed 7 gives the same noise on every run, so a failure repeats.
         const std::vector<uint8_t> noise = test::RandomBytes(v->rootSectors * 512, 7);
         std::copy(noise.begin(), noise.end(), image.begin() + static_cast<std::ptrdiff_t>(v->rootStart * 512));
       },
       [](const Outcome&) {}},
      {"folders nested 300 deep",
       [](auto& image, const Original& o) {
         const Parsed<FatVolume> v = DescribeFatVolume(o.part.bootSector, 0);
         // The nested folders take the last 300 clusters, first through clusterCount.
         const uint32_t first = v->geometry.clusterCount + 1 - 300;
         auto put = [&](size_t at, std::string_view name11, uint32_t cluster) {
           std::copy(name11.begin(), name11.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
           // Attribute byte 11 is set to 0x10, the directory bit, so each entry is walked as a
           // folder.
           image[at + 11] = 0x10;
           ByteStore(image).Le16(at + 26, static_cast<uint16_t>(cluster));
         };
         size_t slot = v->rootStart * 512;
         while (image[slot] != 0) slot += 32;
         put(slot, "DEEP       ", first);
         for (uint32_t i = 0; i < 300; ++i) {
           const uint32_t c = first + i;
           const size_t at = v->geometry.SectorOf(c) * 512;
           std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(at), v->geometry.ClusterBytes(), 0);
           put(at, ".          ", c);
           // The top folder's ".." points to cluster 0, the root; each deeper one points to the
           // cluster above it.
           put(at + 32, "..         ", i == 0 ? 0 : c - 1);
           // The 300th folder has no child entry, which ends the chain of folders.
           if (i + 1 < 300) put(at + 64, "D          ", c + 1);
           // Each folder is one cluster, marked as the end of its chain.
           SetFatEntry(image, o, c, 0xFFFF);
         }
       },
       [](const Outcome& o) {
         EXPECT_TRUE(o.parsed);
         size_t deepest = 0;
         for (const auto& [path, id] : o.listing.live) deepest = std::max<size_t>(deepest, std::count(path.begin(), path.end(), '/'));
         // The walk must stop short of the 300 levels built and record at least one skip for it.
         EXPECT_EQ(deepest, 257u);  // DEEP and 256 folders below it
         EXPECT_GE(o.skipped, 1u);
       }},
      {"a volume larger than its image",
       [](auto& image, const Original&) { image.resize(image.size() / 2); },
       [](const Outcome& o) { EXPECT_TRUE(o.parsed); }},
  };
  RunTable(FatVolumes() / "fat16.img", rows);
}

TEST(MalformedVolumeTest, Fat32VolumesEndWithoutCrashOrHang) {
  const std::vector<Damage> rows = {
      {"the root chain loops back on itself",
       [](auto& image, const Original& o) {
         const uint32_t root = DescribeFatVolume(o.part.bootSector, 0)->boot.rootCluster;
         // The root's chain loops onto its own first cluster, and the parse must still succeed.
         SetFatEntry(image, o, root, root);
       },
       [](const Outcome& o) { EXPECT_TRUE(o.parsed); }},
      {"a folder that holds the root",
       [](auto& image, const Original& o) {
         // SUB is pointed at the root cluster; Case/Sub/ must still be listed once.
         SetEntryCluster(image, o, o.Cluster("Case/"), "SUB        ",
                         DescribeFatVolume(o.part.bootSector, 0)->boot.rootCluster);
       },
       ListsOnce("Case/Sub/")},
      {"a root cluster past the FAT", [](auto& image, const Original&) { ByteStore(image).Le32(44, 0x0FFFFFF0); },
       [](const Outcome& o) { EXPECT_FALSE(o.parsed); }},
  };
  RunTable(FatVolumes() / "fat32.img", rows);
}

fs::path ExfatVolumes() { return test::Fixture("exfat_volumes.sh", "exfat_volumes"); }

// The offset in the image of the root directory's entry of type `type`.
size_t RootEntry(const std::vector<uint8_t>& image, const Original& o, uint8_t type) {
  const Parsed<ExfatVolume> v = DescribeExfatVolume(o.part.bootSector, 0);
  const size_t start = v->geometry.SectorOf(v->boot.rootCluster) * 512;
  for (size_t at = start; at < start + v->geometry.ClusterBytes(); at += 32)
    if (image[at] == type) return at;
  ADD_FAILURE() << "no root entry of type " << int{type};
  return 0;
}

void SetExfatFatEntry(std::vector<uint8_t>& image, const Original& o, uint32_t cluster, uint32_t value) {
  // exFAT entries are 4 bytes, and only the FAT at fatStart is written.
  ByteStore(image).Le32(DescribeExfatVolume(o.part.bootSector, 0)->fatStart * 512 + cluster * 4, value);
}

TEST(MalformedVolumeTest, ExfatVolumesEndWithoutCrashOrHang) {
  const std::vector<Damage> rows = {
      {"a cluster shift of 30", [](auto& image, const Original&) { image[109] = 30; },
       [](const Outcome& o) {
         EXPECT_FALSE(o.parsed);
         EXPECT_EQ(o.skipped, 1u);
       }},
      {"a bitmap past the volume",
       [](auto& image, const Original& o) { ByteStore(image).Le32(RootEntry(image, o, 0x81) + 20, 0xFFFFFF00); },
       ListsOnce("Documents/Reports/")},
      {"a bitmap longer than the volume",
       [](auto& image, const Original& o) { ByteStore(image).Le64(RootEntry(image, o, 0x81) + 24, 1ull << 40); },
       ListsOnce("Documents/Reports/")},
      {"the root chain loops back on itself",
       [](auto& image, const Original& o) {
         const uint32_t root = DescribeExfatVolume(o.part.bootSector, 0)->boot.rootCluster;
         SetExfatFatEntry(image, o, root, root);
       },
       [](const Outcome& o) { EXPECT_TRUE(o.parsed); }},
      {"a file's chain loops back on itself",
       [](auto& image, const Original& o) {
         const uint32_t c = o.Cluster("Fragmented/big1.bin");
         SetExfatFatEntry(image, o, c, c);
       },
       DataCutShort("Fragmented/big1.bin", 1, "comes back to cluster")},
      {"a FAT longer than the volume", [](auto& image, const Original&) { ByteStore(image).Le32(84, 0xFFFFFFF0); },
       [](const Outcome& o) { EXPECT_FALSE(o.parsed); }},
  };
  // Each table runs its rows against its own fixture image.
  RunTable(ExfatVolumes() / "exfat.img", rows);
}

}  // namespace
}  // namespace vorsa
