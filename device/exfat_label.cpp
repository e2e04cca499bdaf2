// The label of an exFAT volume: the volume-label entry of its root directory.
#include <algorithm>

#include "device/volume_label.h"
#include "foundation/byte_view.h"
#include "layout/exfat_boot.h"
#include "layout/exfat_entry_set.h"

namespace vorsa {

std::string ReadExfatVolumeLabel(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto decoded = DecodeExfatBoot(ByteView(boot.data(), boot.size()));
  if (!decoded || !decoded->IsValidCluster(decoded->rootCluster)) return {};
  const uint64_t count = std::min<uint64_t>(decoded->ClusterSectors(), kLabelReadSectors);
  const std::vector<uint8_t> bytes = volume.Read(decoded->ClusterSector(decoded->rootCluster), count);
  const ByteView directory(bytes.data(), bytes.size());
  for (size_t offset = 0; directory.Has(offset, kExfatEntryBytes); offset += kExfatEntryBytes) {
    const ByteView entry = directory.Sub(offset, kExfatEntryBytes);
    if (entry.U8(0) == 0) break;  // the end of the directory
    if (entry.U8(0) != kExfatLabelEntry) continue;
    return DecodeExfatLabel(entry).value_or(std::string());
  }
  return {};
}

}  // namespace vorsa
