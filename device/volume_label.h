// What file system a volume holds and what it is called, read from the
// volume's own structures. Every byte comes through the sector reader, so a
// disk that stops answering costs the listing one read deadline, no more.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"

namespace vorsa {

// Longest single read a label reader makes: 256 KiB.
inline constexpr uint32_t kLabelReadSectors = 512;

// The sectors of one volume on its device. Reads are refused unless they lie
// wholly inside the volume and are at most kLabelReadSectors long.
class VolumeSectors {
 public:
  VolumeSectors(const DeviceHandle& device, uint64_t firstSector, uint64_t sectorCount)
      : device_(device), sectors_(SectorRange::Clamped(firstSector, sectorCount)) {}

  // `count` sectors from sector `sector` of the volume; empty when refused or
  // when the read fails.
  std::vector<uint8_t> Read(uint64_t sector, uint64_t count) const;
  uint64_t sectorCount() const { return sectors_.count(); }
  // The byte offset on the device of sector `sector` of the volume, for
  // placing what was read there in a damage report.
  uint64_t DeviceOffset(uint64_t sector) const { return (sectors_.first() + sector) * kSectorSize; }

 private:
  const DeviceHandle& device_;
  SectorRange sectors_;
};

struct VolumeIdentity {
  FsKind kind = FsKind::Unknown;
  std::string fsName;  // "NTFS", "FAT" (FAT12 and FAT16), "FAT32", "exFAT", a mount's type, or empty
  std::string label;   // UTF-8; empty when the volume has none or it cannot be read
  // A boot sector of a kind the program reads whose volume did not hold up:
  // the field and the reason. Unset for a volume recognised or of any other kind.
  std::optional<Damage> refused;
};

// The kind of file system of `volume`, whose first sector is `boot`: its
// boot sector passes its kind's test, and what it points to is there (a FAT
// whose first entry repeats the media byte, a file record at the MFT or at
// its mirror, an exFAT boot region whose checksum holds). NotThis for a
// volume of any other kind; damaged, with the reason, for one that claims a
// kind the program reads but does not hold up.
Parsed<FsKind> RecogniseVolume(const VolumeSectors& volume, std::span<const uint8_t> boot);

// The kind of `volume` (RecogniseVolume) and the label of that kind. A
// volume of any other kind is named by `mountedFsType` (empty when not
// mounted) and gets no label.
VolumeIdentity IdentifyVolume(const VolumeSectors& volume, std::span<const uint8_t> boot,
                              std::string_view mountedFsType);

// The name a volume of the kind goes by: "NTFS", "FAT" (FAT12 and FAT16),
// "FAT32", "exFAT"; empty for another kind.
std::string_view FileSystemName(FsKind kind);

// The label readers, each given a boot sector its kind's test accepted. Empty
// when there is no label or the structures that hold it are damaged.
//
// FAT: the label entry of the root directory, else the boot sector's copy.
// Bytes above 0x7F are in the formatting system's code page, which the volume
// does not record: they are read as names are (OemText).
std::string ReadFatVolumeLabel(const VolumeSectors& volume, std::span<const uint8_t> boot);
// exFAT: the label entry of the root directory's first cluster.
std::string ReadExfatVolumeLabel(const VolumeSectors& volume, std::span<const uint8_t> boot);
// NTFS: the $VOLUME_NAME attribute of file record 3.
std::string ReadNtfsVolumeLabel(const VolumeSectors& volume, std::span<const uint8_t> boot);

// A label stored as UTF-16LE, as UTF-8, ending at the first zero unit; an unpaired
// surrogate becomes U+FFFD.
std::string Utf16LabelToUtf8(std::span<const uint8_t> bytes);

}  // namespace vorsa
