// The label of an exFAT volume: the volume-label entry of its root directory.
#include <algorithm>

#include "device/volume_label.h"
#include "foundation/byte_view.h"
#include "layout/exfat_boot.h"

namespace vorsa {
namespace {

constexpr size_t kEntrySize = 32;
constexpr uint8_t kEndOfDirectory = 0x00;
constexpr uint8_t kVolumeLabel = 0x83;
constexpr uint8_t kLongestLabel = 11;  // characters

}  // namespace

std::string ReadExfatVolumeLabel(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto decoded = DecodeExfatBoot(ByteView(boot.data(), boot.size()));
  if (!decoded || !decoded->IsValidCluster(decoded->rootCluster)) return {};
  const uint64_t count = std::min<uint64_t>(decoded->ClusterSectors(), kLabelReadSectors);
  const std::vector<uint8_t> bytes = volume.Read(decoded->ClusterSector(decoded->rootCluster), count);
  const ByteView directory(bytes.data(), bytes.size());
  for (size_t offset = 0; directory.Has(offset, kEntrySize); offset += kEntrySize) {
    const uint8_t type = directory.U8(offset);
    if (type == kEndOfDirectory) break;
    if (type != kVolumeLabel) continue;
    const uint8_t characters = directory.U8(offset + 1);
    if (characters > kLongestLabel) return {};
    return Utf16LabelToUtf8(directory.Bytes(offset + 2, size_t{characters} * 2));
  }
  return {};
}

}  // namespace vorsa
