// The label of a FAT12/16/32 volume: the volume entry of its root directory,
// which the system keeps current, else the copy in the boot sector.
#include <algorithm>
#include <optional>

#include "device/volume_label.h"
#include "foundation/byte_view.h"
#include "layout/fat_boot.h"
#include "layout/fat_directory.h"

namespace vorsa {
namespace {

struct DirectoryArea {
  uint64_t first;  // 512-byte sector within the volume
  uint64_t count;
};

// The fixed root area of FAT12/16, or the first cluster of the FAT32 root
// chain, which is where the system puts the label entry; at most the first
// kLabelReadSectors of either. None when the root cluster is damaged.
std::optional<DirectoryArea> RootArea(const FatBoot& b) {
  if (b.width != FatWidth::Fat32)
    return DirectoryArea{b.RootDirSector(), std::min<uint64_t>(b.rootDirSectors * b.Unit(), kLabelReadSectors)};
  if (!b.IsValidCluster(b.rootCluster)) return std::nullopt;
  return DirectoryArea{b.ClusterSector(b.rootCluster), std::min<uint64_t>(b.ClusterSectors(), kLabelReadSectors)};
}

std::optional<std::string> RootDirectoryLabel(const ByteView& directory, bool fat32) {
  FatEntryDecoder decoder(fat32);
  FatDirEntry entry;
  for (size_t offset = 0; directory.Has(offset, kFatEntryBytes); offset += kFatEntryBytes) {
    switch (decoder.Feed(directory.Sub(offset, kFatEntryBytes), entry)) {
      case FatEntryDecoder::Result::Label: return entry.name;
      case FatEntryDecoder::Result::End: return std::nullopt;
      default: break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string ReadFatVolumeLabel(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto decoded = DecodeFatBoot(ByteView(boot.data(), boot.size()));
  if (!decoded) return {};
  if (const auto area = RootArea(*decoded)) {
    const std::vector<uint8_t> directory = volume.Read(area->first, area->count);
    const auto label = RootDirectoryLabel(ByteView(directory.data(), directory.size()),
                                          decoded->width == FatWidth::Fat32);
    if (label && !label->empty()) return *label;
  }
  return decoded->label;
}

}  // namespace vorsa
