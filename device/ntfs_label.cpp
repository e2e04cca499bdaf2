// The label of an NTFS volume: the $VOLUME_NAME attribute of file record 3
// ($Volume), found from the boot sector's MFT position. The first records
// of the MFT lie together at its start, so the record is read from there.
#include <optional>

#include "device/volume_label.h"
#include "foundation/utf16.h"
#include "layout/ntfs_boot.h"
#include "layout/ntfs_record.h"

namespace vorsa {
namespace {

// A label is kept to the longest the volume's name buffer takes.
constexpr size_t kLongestLabelUnits = 260;

}  // namespace

std::string ReadNtfsVolumeLabel(const VolumeSectors& volume, std::span<const uint8_t> boot) {
  const auto decoded = DecodeNtfsBoot(ByteView(boot.data(), boot.size()));
  // A record must cover at least one whole stride of the update sequence.
  if (!decoded || decoded->recordBytes < kFixupStride) return {};
  const uint64_t recordSectors = decoded->recordBytes / kSectorSize;
  const uint64_t sector = decoded->MftSector() + kVolumeRecord * recordSectors;
  std::vector<uint8_t> record = volume.Read(sector, recordSectors);
  if (record.empty()) return {};
  const Parsed<MftRecord> parsed = ParseMftRecord(record, volume.DeviceOffset(sector));
  if (!parsed || !parsed->volumeName) return {};
  return TruncateToUtf16Units(*parsed->volumeName, kLongestLabelUnits);
}

}  // namespace vorsa
