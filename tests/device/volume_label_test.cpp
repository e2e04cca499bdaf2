/*
 * Tests volume identification and label reading on images made by formatting tools in a fixture
 * script. Results are checked against expected values and against what blkid prints for the same
 * image. Most tests copy a made image, apply one byte edit through an Edit, and wrap the result as
 * an in-memory device with MemoryVolume. IdentifyVolume then runs on the first sector and the
 * whole volume, and ExpectLabels checks either the label or the refused field that names why the
 * boot sector was not accepted. Find, Put, Put32, Text and Utf16 locate and write byte patterns,
 * so most edits land where the tools actually put each structure. The remaining tests cover UTF-16
 * conversion and the bounds that VolumeSectors::Read enforces.
 */
#include "device/volume_label.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/byte_view.h"
#include "tests/support/fake_sources.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Images come from a shared fixture directory built by labelled_volumes.sh, so every test reads
// the same tool-made bytes.
fs::path MadeVolume(const std::string& name) { return test::Fixture("labelled_volumes.sh", "labelled_volumes") / name; }

// Sector 0 serves as the boot sector and the volume spans sectors [0, sectors). The mount name is
// empty, so a kind the readers do not recognise gets an empty fsName.
VolumeIdentity IdentifyWhole(const DeviceHandle& device, uint64_t sectors) {
  std::array<uint8_t, 512> boot{};
  ReadSectors(device, boot.data(), 0, 1);
  return IdentifyVolume(VolumeSectors(device, 0, sectors), boot, "");
}

// An image held in memory as a device, the volume filling it unless told
// otherwise.
struct MemoryVolume {
  // A volumeSectors of 0 means the whole image, in whole sectors: 64 * 512 bytes gives 64. The
  // device's last sector is sectors - 1, so the device ends where the volume does.
  explicit MemoryVolume(std::vector<uint8_t> bytes, uint64_t volumeSectors = 0)
      : sectors(volumeSectors ? volumeSectors : bytes.size() / 512),
        device(OpenSource(std::make_shared<test::MemorySource>(std::move(bytes)), "image", sectors - 1)) {}
  VolumeIdentity Identify() const { return IdentifyWhole(device, sectors); }
  VolumeSectors Sectors() const { return VolumeSectors(device, 0, sectors); }

  // This must stay declared before device, because the device's initializer reads it. The
  // initializer also runs before bytes is moved away.
  uint64_t sectors;
  DeviceHandle device;
};

// What blkid reports as the label: an oracle that reads the image itself.
std::string LabelShownByBlkid(const fs::path& image) {
  std::string output;
  // -p probes the image file directly, and -s LABEL -o value prints only the label's text. An
  // unlabelled image prints nothing, which compares equal to an empty label.
  test::RunCommand("LC_ALL=C.UTF-8 blkid -p -s LABEL -o value '" + image.string() + "'", &output);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

// Where `bytes` first occur in `image`, searching from `from`.
size_t Find(const std::vector<uint8_t>& image, const std::vector<uint8_t>& bytes, size_t from = 0) {
  // A pattern that is missing fails the calling test but still returns 0. An edit after a miss
  // therefore writes at the image's start instead of stopping.
  const auto at = std::search(image.begin() + static_cast<std::ptrdiff_t>(from), image.end(), bytes.begin(),
                              bytes.end());
  EXPECT_NE(at, image.end()) << "pattern not in the image";
  return at == image.end() ? 0 : static_cast<size_t>(at - image.begin());
}

// Little-endian code units with no terminator: u"Ab" gives 41 00 62 00. Surrogate pairs pass
// through as two units.
std::vector<uint8_t> Utf16(std::u16string_view text) {
  std::vector<uint8_t> out;
  for (char16_t unit : text) {
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

// The bytes of the text only, with no terminating zero, so Put writes exactly the characters
// given.
std::vector<uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

void Put(std::vector<uint8_t>& image, size_t offset, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}
// Writes value little-endian at offset. Like Put, the caller must keep the bytes inside the image.
void Put32(std::vector<uint8_t>& image, size_t offset, uint32_t value) { ByteStore(image).Le32(offset, value); }

TEST(VolumeLabelTest, VolumesMadeByTheToolsAreNamedAndLabelledAsBlkidReadsThem) {
  struct Case {
    const char* file;
    FsKind kind;
    const char* fsName;
    const char* label;
  };
  const Case cases[] = {
      {"fat12", FsKind::Fat16, "FAT", "SMALL FAT"},  // FAT12 goes with FAT16
      {"fat16", FsKind::Fat16, "FAT", "FAT VOL"},
      {"fat32", FsKind::Fat32, "FAT32", "THIRTY TWO"},
      {"fat16-unnamed", FsKind::Fat16, "FAT", ""},
      {"exfat", FsKind::Exfat, "exFAT", "Photos 2024"},
      {"exfat-unicode", FsKind::Exfat, "exFAT", "Ünï€😀"},
      {"ntfs-unicode", FsKind::Ntfs, "NTFS", "Fotos 😀 ÄÖ€"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path image = MadeVolume(c.file);
    auto device = OpenByPath(image.string());
    ASSERT_TRUE(device.has_value());
    // The volume is the whole file, in sectors. Each case is also checked against blkid, so a
    // disagreement shows up even when the expected value is wrong.
    const VolumeIdentity identity = IdentifyWhole(*device, fs::file_size(image) / 512);
    EXPECT_EQ(identity.kind, c.kind);
    EXPECT_EQ(identity.fsName, c.fsName);
    EXPECT_EQ(identity.label, c.label);
    EXPECT_EQ(identity.label, LabelShownByBlkid(image));
  }
}

// A volume whose kind is not recognised gets only the mount's file system name, with no label.
// Without a mount name it gets no name at all.
TEST(VolumeLabelTest, AnyOtherFileSystemIsNamedByItsMountAlone) {
  MemoryVolume blank(std::vector<uint8_t>(64 * 512));
  std::array<uint8_t, 512> boot{};
  const VolumeIdentity mounted = IdentifyVolume(blank.Sectors(), boot, "ext4");
  EXPECT_EQ(mounted.kind, FsKind::Unknown);
  EXPECT_EQ(mounted.fsName, "ext4");
  EXPECT_EQ(mounted.label, "");
  const VolumeIdentity unmounted = blank.Identify();
  EXPECT_EQ(unmounted.fsName, "");
  EXPECT_EQ(unmounted.kind, FsKind::Unknown);
}

// A change to a tool-made image and the label it must then give, or the
// field for which the volume is no longer taken for its kind.
struct Edit {
  // Shown through SCOPED_TRACE, so a failure names the edit.
  const char* what;
  std::function<void(std::vector<uint8_t>&)> apply;
  const char* label;
  uint64_t volumeSectors = 0;   // 0: the whole image
  // When set, the edited volume must be refused as its kind, and the refusal's field must equal
  // this text. The label is then not checked.
  const char* refused = nullptr;
};

// Each edit starts from a fresh copy of the made image, so edits never add up across cases.
void ExpectLabels(const char* file, FsKind kind, const std::vector<Edit>& edits) {
  const std::vector<uint8_t> made = test::ReadFile(MadeVolume(file));
  ASSERT_GT(made.size(), 512u);
  for (const Edit& edit : edits) {
    SCOPED_TRACE(edit.what);
    std::vector<uint8_t> image = made;
    edit.apply(image);
    const VolumeIdentity identity = MemoryVolume(std::move(image), edit.volumeSectors).Identify();
    // A refused volume must report Unknown and name the field that broke. Describe() is streamed
    // for a readable failure.
    if (edit.refused) {
      EXPECT_EQ(identity.kind, FsKind::Unknown);
      ASSERT_TRUE(identity.refused.has_value());
      EXPECT_EQ(identity.refused->field, edit.refused) << identity.refused->Describe();
      continue;
    }
    EXPECT_EQ(identity.kind, kind);
    EXPECT_EQ(identity.label, edit.label);
    EXPECT_FALSE(identity.refused.has_value()) << identity.refused->Describe();
  }
}

// Offsets of the 11-byte label copy in a FAT12/16 boot sector and in a FAT32 one.
constexpr size_t kFat16BootLabel = 43;
constexpr size_t kFat32BootLabel = 71;

TEST(VolumeLabelTest, FatPrefersTheRootDirectoryEntryToTheBootSectorCopy) {
  // The label entry: its 11 name bytes, then the volume attribute.
  const auto entryOf = [](std::vector<uint8_t>& image, const char* name) {
    // The 11 name bytes are padded with spaces, as FAT stores them. The search starts after the
    // boot sector, so its own label copy, which is not followed by the attribute byte, is never
    // matched.
    return Find(image, Text(std::string(name) + std::string(11 - std::strlen(name), ' ') + "\x08"), 512);
  };
  ExpectLabels("fat16", FsKind::Fat16,
               {{"as made", [](auto&) {}, "FAT VOL"},
                {"a stale boot sector copy",
                 [](auto& image) { Put(image, kFat16BootLabel, Text("OLD LABEL  ")); }, "FAT VOL"},
                {"the entry deleted",
                 [&](auto& image) {
                   // Marks the entry deleted. The label must then come from the boot sector copy,
                   // which is changed so the two sources can be told apart.
                   image[entryOf(image, "FAT VOL")] = 0xE5;
                   Put(image, kFat16BootLabel, Text("OLD LABEL  "));
                 },
                 "OLD LABEL"},
                {"the entry deleted, the boot sector saying NO NAME",
                 [&](auto& image) {
                   // "NO NAME" in the boot sector copy reads as no label at all, not as a label
                   // with that text.
                   image[entryOf(image, "FAT VOL")] = 0xE5;
                   Put(image, kFat16BootLabel, Text("NO NAME    "));
                 },
                 ""},
                {"a long-name entry before it is skipped",
                 [&](auto& image) {
                   const size_t entry = entryOf(image, "FAT VOL");
                   // Moves the label entry one slot later, then writes a long-name entry in its
                   // old slot. The reader must step over that entry to find the label.
                   std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(entry), 32,
                               image.begin() + static_cast<std::ptrdiff_t>(entry + 32));
                   Put(image, entry, Text("LONG NAME  \x0F"));
                 },
                 "FAT VOL"},
                {"a byte of the formatting system's code page",
                 [&](auto& image) { image[entryOf(image, "FAT VOL") + 1] = 0x8E; }, "F嶵 VOL"},
                {"no extended boot signature for the copy",
                 [&](auto& image) {
                   image[entryOf(image, "FAT VOL")] = 0xE5;
                   // Clears the extended boot signature byte. Without it the boot sector copy is
                   // ignored, so with the entry deleted as well no label remains.
                   image[38] = 0;
                 },
                 ""}});
  ExpectLabels("fat32", FsKind::Fat32,
               {{"as made", [](auto&) {}, "THIRTY TWO"},
                {"a damaged label entry: the boot sector copy",
                 [&](auto& image) {
                   // Clears the entry's attribute byte, so it is no longer a label entry and the
                   // boot sector copy at offset 71 is used.
                   image[entryOf(image, "THIRTY TWO") + 11] = 0;
                   Put(image, kFat32BootLabel, Text("BOOT COPY  "));
                 },
                 "BOOT COPY"}});
}

TEST(VolumeLabelTest, DamagedExfatStructuresGiveNoLabel) {
  // The pattern is a label entry with 11 characters, followed by the first UTF-16 units of "Photos
  // 2024".
  const auto labelEntry = [](std::vector<uint8_t>& image) { return Find(image, {0x83, 11, 'P', 0, 'h', 0}, 512); };
  ExpectLabels("exfat", FsKind::Exfat,
               {{"as made", [](auto&) {}, "Photos 2024"},
                {"a label of twelve characters", [&](auto& image) { image[labelEntry(image) + 1] = 12; }, ""},
                {"the entry's type cleared: no label", [&](auto& image) { image[labelEntry(image)] = 0x03; }, ""},
                // The root directory lies past a volume cut to its first 1024 sectors.
                {"the volume smaller than the boot sector says", [](auto&) {}, "", 1024}});

  // The boot-sector test refuses a cluster shift of 30; the reader must too
  // when called on its own.
  std::vector<uint8_t> image = test::ReadFile(MadeVolume("exfat"));
  // Writes the cluster shift at offset 109 of the boot sector.
  image[109] = 30;
  const MemoryVolume volume(image);
  // The reader is called directly with the edited boot sector, skipping IdentifyVolume's checks.
  // It must still return no label.
  EXPECT_EQ(ReadExfatVolumeLabel(volume.Sectors(), std::span(image).first(512)), "");
}

TEST(VolumeLabelTest, DamagedNtfsRecordsGiveNoLabel) {
  // The $VOLUME_NAME content, whose resident header lies 24 bytes before it
  // in record 3, which starts on a 1024-byte boundary.
  const auto nameAttribute = [](std::vector<uint8_t>& image) {
    // The search starts past the boot sector, so only the attribute content in the MFT is found.
    const size_t content = Find(image, Utf16(u"Fotos "), 512);
    const size_t attribute = content - 24;
    // Guards the 24-byte step: if the layout differs, this fails instead of letting edits land on
    // other bytes.
    EXPECT_EQ(ByteView(image).U32(attribute), 0x60u);
    return attribute;
  };
  // Rounds down to the record's start. For example, an attribute at 13400 gives 13 * 1024 = 13312.
  const auto recordOf = [&](std::vector<uint8_t>& image) { return nameAttribute(image) / 1024 * 1024; };
  ExpectLabels("ntfs-unicode", FsKind::Ntfs,
               {{"as made", [](auto&) {}, "Fotos 😀 ÄÖ€"},
                {"a sector end without the update sequence number",
                 [&](auto& image) { image[recordOf(image) + 510] ^= 0xFF; }, ""},
                {"an update sequence of the wrong length",
                 [&](auto& image) { image[recordOf(image) + 6] = 5; }, ""},
                {"no FILE signature", [&](auto& image) { image[recordOf(image)] = 'B'; }, ""},
                {"an attribute running past the record",
                 [&](auto& image) { Put32(image, nameAttribute(image) + 4, 0x1000); }, ""},
                {"an attribute of length 0", [&](auto& image) { Put32(image, nameAttribute(image) + 4, 0); }, ""},
                {"content running past its attribute",
                 [&](auto& image) { Put32(image, nameAttribute(image) + 16, 0x200); }, ""},
                {"a non-resident name", [&](auto& image) { image[nameAttribute(image) + 8] = 1; }, ""}});
}

// A boot sector is taken for its kind when what it points to is there; one
// copy of two damaged is what the second copy is for.
TEST(VolumeLabelTest, AVolumeIsRecognisedByWhatItsBootSectorPointsTo) {
  // Reserved sectors (offset 14) plus copy times sectors per FAT (offset 22), in bytes. With 4 and
  // 32, copy 1 starts at (4 + 32) * 512 = 18432.
  const auto fatSector = [](std::vector<uint8_t>& image, uint32_t copy) {
    const ByteView boot(image);
    return (boot.U16(14) + size_t{copy} * boot.U16(22)) * 512;
  };
  ExpectLabels("fat16", FsKind::Fat16,
               {{"the first FAT's media entry damaged", [&](auto& image) { image[fatSector(image, 0)] = 0xF0; },
                 "FAT VOL"},
                {"both FATs' media entries damaged",
                 [&](auto& image) {
                   image[fatSector(image, 0)] = 0xF0;
                   image[fatSector(image, 1)] = 0xF0;
                 },
                 "", 0, "first entry"},
                {"the boot sector's media byte no longer the FAT's", [](auto& image) { image[21] = 0xF0; }, "", 0,
                 "first entry"},
                {"the FATs overwritten by other data",
                 [&](auto& image) {
                   // Bytes 0 to 3 stay as they are, so the media entry still matches. The rest of
                   // each FAT's first sector becomes a pattern that does not read as FAT entries.
                   for (uint32_t copy : {0u, 1u})
                     for (size_t i = 4; i < 512; ++i) image[fatSector(image, copy) + i] = static_cast<uint8_t>(i * 7);
                 },
                 "", 0, "entries"}});
  ExpectLabels("fat32", FsKind::Fat32,
               {{"the root cluster beyond the volume", [](auto& image) { Put32(image, 44, 0x0FFFFFF0); }, "", 0,
                 "root cluster"}});
  // The cluster number at clusterField, times sectors per cluster (offset 13), times 512. Offset
  // 48 holds the MFT and offset 56 its mirror. With cluster 4 and 8 sectors per cluster, this
  // gives 16384.
  const auto mftAt = [](std::vector<uint8_t>& image, size_t clusterField) {
    const ByteView boot(image);
    return static_cast<size_t>(boot.U64(clusterField) * boot.U8(13) * 512);
  };
  ExpectLabels("ntfs-unicode", FsKind::Ntfs,
               {{"the MFT's first record gone, its mirror kept", [&](auto& image) { image[mftAt(image, 48)] = 'X'; },
                 "Fotos 😀 ÄÖ€"},
                {"both copies of the first record gone",
                 [&](auto& image) {
                   image[mftAt(image, 48)] = 'X';
                   image[mftAt(image, 56)] = 'X';
                 },
                 "", 0, "signature"},
                {"the MFT beyond the volume", [](auto& image) { Put32(image, 52, 0x10); }, "", 0, "MFT cluster"}});
  // The boot region's checksum sector is its twelfth; the backup region follows.
  ExpectLabels("exfat", FsKind::Exfat,
               {{"the main boot region's checksum damaged", [](auto& image) { image[11 * 512] ^= 1; }, "Photos 2024"},
                {"a byte the checksum covers changed in both regions",
                 [](auto& image) {
                   // The same byte in sector 2 of the main region and sector 14 of the backup,
                   // which starts 12 sectors later. Both copies fail their checksum.
                   image[2 * 512 + 5] ^= 1;
                   image[14 * 512 + 5] ^= 1;
                 },
                 "", 0, "boot checksum"},
                {"the root cluster beyond the cluster count", [](auto& image) { Put32(image, 96, 0x7FFFFFFF); }, "", 0,
                 "root directory cluster"},
                {"the root cluster below the heap", [](auto& image) { Put32(image, 96, 1); }, "", 0,
                 "root directory cluster"}});
}

TEST(VolumeLabelTest, Utf16TextBecomesUtf8) {
  struct Case {
    std::vector<uint8_t> in;
    std::string out;
  };
  const Case cases[] = {
      {Utf16(u"Ab€"), "Ab€"},
      {Utf16(u"\U0001F600!"), "\U0001F600!"},
      {{0x3D, 0xD8, 'x', 0}, "\uFFFDx"},         // a high surrogate before a plain character
      {{0x00, 0xDE, 'y', 0}, "\uFFFDy"},         // a low surrogate on its own
      {{'z', 0, 0x3D, 0xD8}, "z\uFFFD"},         // a high surrogate at the very end
      {{'a', 0, 0, 0, 'b', 0}, "a"},             // a zero unit ends the text
      {{'a', 0, 'b'}, "a"},                      // an odd byte at the end is no unit
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16LabelToUtf8(c.in), c.out);
}

TEST(VolumeLabelTest, ReadsStayInsideTheVolumeAndItsSizeLimit) {
  // A 2048-sector image holding a 1024-sector volume, so reads past the volume would still find
  // bytes on the device.
  const MemoryVolume volume(std::vector<uint8_t>(2048 * 512, 0xAB), 1024);
  const VolumeSectors sectors = volume.Sectors();
  EXPECT_EQ(sectors.Read(0, 1).size(), 512u);
  EXPECT_EQ(sectors.Read(1023, 1).size(), 512u);
  EXPECT_TRUE(sectors.Read(1023, 2).empty());  // runs past the volume's end
  EXPECT_TRUE(sectors.Read(1024, 1).empty());
  // A start this large must not wrap around into a read near sector 0.
  EXPECT_TRUE(sectors.Read(UINT64_MAX, 1).empty());
  EXPECT_TRUE(sectors.Read(0, 0).empty());
  // A single read may cover at most kLabelReadSectors sectors. One more is refused whole, not cut
  // short.
  EXPECT_EQ(sectors.Read(0, kLabelReadSectors).size(), kLabelReadSectors * 512u);
  EXPECT_TRUE(sectors.Read(0, kLabelReadSectors + 1).empty());
}

}  // namespace
}  // namespace vorsa
