/*
 * Checks the partition-table walker and ReadDeviceTable against what sfdisk and blkid report for
 * prepared images, and against hand-made damage. Each test opens an image or an in-memory disk as
 * a source and calls WalkPartitionTable or ReadDeviceTable. It then flattens the resulting
 * partitions and skipped Damage records into Listed, Refusal or plain pairs, so that gtest can
 * compare them with expected lists. PatchedImage overlays byte patches and one unreadable sector
 * on an image file, and EditPrimaryGpt recomputes both GPT CRCs after an edit. LongChain builds
 * extended-boot-record chains of any length in memory. Tests that shell out to sfdisk or blkid go
 * through test::RunCommand.
 */
#include "device/table_partitions.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "foundation/crc32.h"
#include "foundation/texts.h"
#include "layout/volume_boot.h"
#include "tests/support/fake_sources.h"
#include "tests/support/fixtures.h"
#include "tests/support/described_image.h"
#include "tests/support/partition_images.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::DescribedImage;
using test::TableImage;

// A partition as the test compares it: its number, place, type and name.
struct Listed {
  uint32_t number = 0;
  uint64_t start = 0;
  uint64_t size = 0;
  std::string type;  // MBR type in hex as sfdisk writes it, or the GPT type GUID
  bool bootable = false;
  std::string name;  // GPT only

  // Memberwise equality, so a vector comparison fails on any differing field, bootable and name
  // included, and also on a different order.
  bool operator==(const Listed&) const = default;
};

// Lets gtest print mismatches readably: partition 1 at 2048 of 4096 sectors, type c, bootable,
// prints as {1 2048+4096 c boot ''}.
std::ostream& operator<<(std::ostream& out, const Listed& p) {
  return out << "{" << p.number << " " << p.start << "+" << p.size << " " << p.type << (p.bootable ? " boot" : "")
             << " '" << p.name << "'}";
}

// Prints lowercase hex without leading zeros, as sfdisk does: 0x0C gives "c" and 0x83 gives "83".
// The int{} widening makes the stream print a number rather than the byte as a character.
std::string HexType(uint8_t type) {
  std::ostringstream text;
  text << std::hex << int{type};
  return text.str();
}

Listed FromWalk(const TablePartition& p) {
  // A zero MBR type is read as a GPT entry, whose type is compared as GUID text instead.
  const bool gpt = p.mbrType == 0;
  return {p.number, p.firstSector, p.sectorCount, gpt ? GuidText(p.gptType) : HexType(p.mbrType), p.bootable,
          p.gptName};
}

// Keeps the walk's order, so comparing with sfdisk's list also checks the numbering order.
std::vector<Listed> FromWalk(const PartitionTableWalk& walk) {
  std::vector<Listed> listed;
  for (const TablePartition& p : walk.partitions) listed.push_back(FromWalk(p));
  return listed;
}

// `text` with sfdisk's and blkid's escapes (\xHH, "\ ") undone.
std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Needs both hex digits present: for "a\x20b" at i=1, the digits "20" give a space, and i
    // jumps to the last digit so the loop resumes at 'b'.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// The partitions `sfdisk -d` lists, extended containers left out: they hold
// a chain of tables, never a file system.
std::vector<Listed> ListedBySfdisk(const fs::path& image) {
  std::string output;
  // Partition lines of the dump look like "<path>1 : start=2048, size=..., type=c, bootable".
  // Stderr is dropped so that only the dump is parsed.
  test::RunCommand("sfdisk -d '" + image.string() + "' 2>/dev/null", &output);
  std::vector<Listed> listed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(" : ");
    // Header lines such as the label or unit lines either lack " : " or do not begin with the
    // image path, so they are skipped.
    if (colon == std::string::npos || line.rfind(image.string(), 0) != 0) continue;
    std::string number = line.substr(image.string().size(), colon - image.string().size());
    // sfdisk puts a 'p' between the path and the number when the path ends in a digit. It is
    // removed so that only the number is left.
    if (!number.empty() && number[0] == 'p') number.erase(0, 1);
    Listed p;
    p.number = static_cast<uint32_t>(std::stoul(number));
    std::istringstream fields(line.substr(colon + 3));
    for (std::string field; std::getline(fields, field, ',');) {
      // Fields after the first are preceded by a space, because they are split on the comma alone.
      field.erase(0, field.find_first_not_of(' '));
      const size_t eq = field.find('=');
      const std::string key = field.substr(0, eq);
      // A flag without '=' such as "bootable" gets an empty value; only its key matters.
      std::string value = eq == std::string::npos ? "" : field.substr(eq + 1);
      value.erase(0, value.find_first_not_of(' '));
      if (key == "start") p.start = std::stoull(value);
      if (key == "size") p.size = std::stoull(value);
      if (key == "type") p.type = value;
      if (key == "bootable") p.bootable = true;
      // sfdisk quotes names, so the first and last characters are cut before the escapes are
      // undone.
      if (key == "name") p.name = Unescaped(value.substr(1, value.size() - 2));
    }
    // Types 5, f and 85 are the well-known MBR extended-partition types. Leaving them out is why
    // mbr.img lists no partition 2.
    if (p.type != "5" && p.type != "f" && p.type != "85") listed.push_back(p);
  }
  return listed;
}

// What blkid finds in the sectors of a partition.
struct BlkidView {
  std::string fsName;  // as this program names it
  std::string label;
  // The low 32 bits of blkid's UUID read as hex, or 0 when blkid gives no UUID.
  uint32_t serial = 0;
};

BlkidView BlkidOfRange(const fs::path& image, uint64_t start, uint64_t count) {
  // Offset and size are in bytes, hence the 512 factor. The probe is limited to that range, so
  // only the partition's own sectors are examined.
  const std::string blkid = "LC_ALL=C.UTF-8 blkid -p --offset " + std::to_string(start * 512) + " --size " +
                            std::to_string(count * 512) + " '" + image.string() + "' ";
  std::string output;
  test::RunCommand(blkid + "-o export", &output);
  std::map<std::string, std::string> values;
  std::istringstream lines(output);
  // The export form prints one KEY=value line per property. Lines without '=' are ignored.
  for (std::string line; std::getline(lines, line);)
    if (const size_t eq = line.find('='); eq != std::string::npos)
      values[line.substr(0, eq)] = Unescaped(line.substr(eq + 1));
  // The export form escapes bytes above 7F; the value form gives the label as it is.
  values["LABEL"].clear();
  test::RunCommand(blkid + "-s LABEL -o value", &values["LABEL"]);
  while (!values["LABEL"].empty() && values["LABEL"].back() == '\n') values["LABEL"].pop_back();
  BlkidView view;
  const std::string type = values["TYPE"];
  // blkid calls FAT12, FAT16 and FAT32 all "vfat"; only VERSION tells FAT32 apart, so the other
  // two are expected as plain "FAT".
  if (type == "vfat") view.fsName = values["VERSION"] == "FAT32" ? "FAT32" : "FAT";
  if (type == "ntfs") view.fsName = "NTFS";
  if (type == "exfat") view.fsName = "exFAT";
  view.label = values["LABEL"];
  std::string uuid = values["UUID"];
  // Dashes are removed before the hex is read: a FAT UUID "1234-ABCD" becomes 0x1234ABCD.
  std::erase(uuid, '-');
  // NTFS's serial is 64 bits, of which the volume record keeps the low half.
  if (!uuid.empty()) view.serial = static_cast<uint32_t>(std::stoull(uuid, nullptr, 16));
  return view;
}

// Checks each volume ReadDeviceTable made against blkid's view of the same sector range. Volumes
// and walk.partitions are taken as parallel lists, index for index.
void ExpectVolumesAsBlkidSeesThem(const fs::path& image, const DiskInfo& device, const DeviceTable& table) {
  // Both lists are indexed with the same i below, so a size mismatch must stop the check here.
  ASSERT_EQ(table.volumes.size(), table.walk.partitions.size());
  for (size_t i = 0; i < table.volumes.size(); ++i) {
    const DiskInfo& volume = table.volumes[i];
    const TablePartition& p = table.walk.partitions[i];
    SCOPED_TRACE(PartitionName(device, p.number));
    EXPECT_EQ(volume.deviceKind, DeviceKind::Volume);
    EXPECT_EQ(volume.openPath, image.string());
    EXPECT_EQ(volume.driveNumber, kImageDriveNumber);
    EXPECT_EQ(volume.diskSectorCount, device.sectorCount);
    EXPECT_EQ(volume.firstSector, p.firstSector);
    EXPECT_EQ(volume.sectorCount, p.sectorCount);
    const BlkidView blkid = BlkidOfRange(image, p.firstSector, p.sectorCount);
    EXPECT_EQ(volume.fsName, blkid.fsName);
    EXPECT_EQ(volume.volumeLabel, blkid.label);
    EXPECT_EQ(volume.volumeSerial, blkid.serial);
    // Expected form is "label (name: fs)", e.g. "PRIMARY (mbr.img1: FAT)". A partition without a
    // file system still gets the brackets with empty parts.
    EXPECT_EQ(volume.displayName, blkid.label + " (" + PartitionName(device, p.number) + ": " + blkid.fsName + ")");
    // Each partition with a file system can be scanned for deleted files on its own.
    EXPECT_EQ(SettleRecoveryMode(volume, RecoveryMode::DeletedFiles),
              blkid.fsName.empty() ? RecoveryMode::DeepScan : RecoveryMode::DeletedFiles);
  }
}

TEST(TablePartitions, TheTablesTheToolsWroteListWhatSfdiskAndBlkidSee) {
  struct Case {
    const char* image;
    TableScheme scheme;
    bool fromBackup;
    const char* refusedField;  // the one refusal, in the primary GPT header, or null
  };
  // The last two images carry a damaged primary GPT, so the table must come from the backup. The
  // one refusal is then reported at byte 512, where the primary header sits.
  const Case cases[] = {
      {"mbr.img", TableScheme::Mbr, false, nullptr},
      {"gpt.img", TableScheme::Gpt, false, nullptr},
      {"gpt-backup.img", TableScheme::Gpt, true, "header CRC"},
      {"gpt-entries.img", TableScheme::Gpt, true, "entry array CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const fs::path image = TableImage(c.image);
    const DiskInfo device = DescribedImage(image);
    std::string error;
    const auto table = ReadDeviceTable(device, &error);
    ASSERT_TRUE(table) << error;
    EXPECT_EQ(table->walk.scheme, c.scheme);
    EXPECT_EQ(table->walk.gptFromBackup, c.fromBackup);
    EXPECT_EQ(FromWalk(table->walk), ListedBySfdisk(image));
    if (c.refusedField) {
      ASSERT_EQ(table->walk.skipped.size(), 1u);
      EXPECT_EQ(table->walk.skipped[0].structure, "GPT header");
      EXPECT_EQ(table->walk.skipped[0].deviceOffset, 512u);
      EXPECT_EQ(table->walk.skipped[0].field, c.refusedField);
    } else {
      // gtest streams the message only on failure, so skipped[0] is touched only when the list is
      // not empty.
      EXPECT_TRUE(table->walk.skipped.empty()) << table->walk.skipped[0].Describe();
    }
    ExpectVolumesAsBlkidSeesThem(image, device, *table);
  }
}

// Expects the numbering the Linux tools use: primaries keep their slot numbers, and logical
// partitions count from 5 in chain order.
TEST(TablePartitions, LogicalPartitionsAreNumberedInChainOrderAfterThePrimaries) {
  const DiskInfo device = DescribedImage(TableImage("mbr.img"));
  const auto table = ReadDeviceTable(device, nullptr);
  ASSERT_TRUE(table);
  std::vector<std::pair<uint32_t, bool>> numbers;
  for (const TablePartition& p : table->walk.partitions) numbers.emplace_back(p.number, p.logical);
  // Slot 2 is the extended container and slot 4 is empty, so neither is listed.
  EXPECT_EQ(numbers, (std::vector<std::pair<uint32_t, bool>>{
                         {1, false}, {3, false}, {5, true}, {6, true}, {7, true}, {8, true}}));
  EXPECT_EQ(table->volumes[0].displayName, "PRIMARY (mbr.img1: FAT)");
  // Partition 3 has no file system, so label and file-system name are both empty.
  EXPECT_EQ(table->volumes[1].displayName, " (mbr.img3: )");  // no file system

  std::string error;
  const auto ntfs = TablePartitionByNumber(device, 5, &error);
  ASSERT_TRUE(ntfs) << error;
  EXPECT_EQ(ntfs->firstSector, 20480u);
  EXPECT_EQ(ntfs->fsKind, FsKind::Ntfs);
  InstallTexts({{"DevNoPartition", "no %u among %s"}});
  EXPECT_FALSE(TablePartitionByNumber(device, 2, &error));  // the extended partition holds no volume
  // %u receives the number asked for and %s the comma-joined numbers that do exist.
  EXPECT_EQ(error, "no 2 among 1, 3, 5, 6, 7, 8");
  InstallTexts({});
}

TEST(TablePartitions, AChainThatLoopsEndsWhereItRepeatsWithItsReason) {
  const fs::path image = TableImage("ebr-loop.img");
  const auto table = ReadDeviceTable(DescribedImage(image), nullptr);
  ASSERT_TRUE(table);
  // sfdisk goes round the loop until its own limit; up to the first repeat
  // the lists agree.
  std::vector<Listed> expected;
  for (const Listed& p : ListedBySfdisk(image)) {
    // Stops at the first partition whose start sector was already seen, which is where the walk
    // itself must stop.
    if (std::any_of(expected.begin(), expected.end(), [&](const Listed& e) { return e.start == p.start; })) break;
    expected.push_back(p);
  }
  EXPECT_EQ(FromWalk(table->walk), expected);
  ASSERT_EQ(table->walk.skipped.size(), 1u);
  const Damage& loop = table->walk.skipped[0];
  EXPECT_EQ(loop.structure, "partition table entry");
  // The entry at byte 462 of the record at sector 65536 is the record's second slot, the one that
  // links to the next record.
  EXPECT_EQ(loop.deviceOffset, 65536u * 512 + 462);
  EXPECT_EQ(loop.field, "first sector");
  EXPECT_EQ(loop.reason, "links back to an extended boot record already read");
}

// Images with a file system at sector 0 and no table must give a single volume spanning the whole
// device, numbered 0.
TEST(TablePartitions, AFileSystemAtSectorZeroIsTheOneVolume) {
  const fs::path folder = test::Fixture("labelled_volumes.sh", "labelled_volumes");
  for (const char* name : {"fat12", "fat16", "fat32", "exfat", "ntfs-unicode"}) {
    SCOPED_TRACE(name);
    const DiskInfo device = DescribedImage(folder / name);
    const auto table = ReadDeviceTable(device, nullptr);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->walk.scheme, TableScheme::WholeVolume);
    ASSERT_EQ(table->walk.partitions.size(), 1u);
    // Number 0 is what makes PartitionName return the bare file name.
    EXPECT_EQ(table->walk.partitions[0].number, 0u);
    EXPECT_EQ(table->walk.partitions[0].sectorCount, device.sectorCount);
    EXPECT_TRUE(table->walk.skipped.empty());
    ExpectVolumesAsBlkidSeesThem(folder / name, device, *table);
  }
}

// An image file seen through changes: bytes written over it, a sector that
// cannot be read.
class PatchedImage : public platform::BlockSource {
 public:
  // Opens the image read-only; all reads of the walk then go through ReadAt below.
  explicit PatchedImage(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~PatchedImage() override { ::close(fd_); }

  // Patches are kept and applied in the order given, so a later patch over the same bytes wins.
  void Put(uint64_t offset, std::vector<uint8_t> bytes) { patches_.emplace_back(offset, std::move(bytes)); }
  // Only one sector can fail at a time; a second call replaces the first.
  void FailSector(uint64_t sector) { failing_ = sector; }

  int64_t ReadAt(void* buffer, size_t length, uint64_t offset) override {
    // A read fails with -5 whenever the failing sector's first byte lies inside the requested
    // range. Failing sector 36864 thus fails any read covering byte 18874368.
    if (failing_ && *failing_ * 512 >= offset && *failing_ * 512 < offset + length) return -5;  // EIO
    const ssize_t n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
    // Errors are returned as negative errno values, the same convention as the -5 above.
    if (n < 0) return -errno;
    auto* out = static_cast<uint8_t*>(buffer);
    // Each patch is clipped to the n bytes actually read, so a short read near the end of the file
    // is never written past.
    for (const auto& [at, bytes] : patches_)
      for (size_t i = 0; i < bytes.size(); ++i)
        if (at + i >= offset && at + i < offset + static_cast<uint64_t>(n)) out[at + i - offset] = bytes[i];
    return n;
  }

  // The bytes the image holds at [offset, offset + length), patches applied.
  std::vector<uint8_t> Bytes(uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    ReadAt(bytes.data(), length, offset);
    return bytes;
  }

 private:
  // Closed by the destructor; the object owns it.
  int fd_;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches_;
  // Empty until FailSector is called.
  std::optional<uint64_t> failing_;
};

// Little-endian bytes: 0x7FFFFFFF gives FF FF FF 7F.
std::vector<uint8_t> Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

// Rewrites the primary GPT of `image` through `edit` (sector 1 and the entry
// array behind it, as one buffer), with both CRCs made right again, so that
// the edit itself is what the walk judges.
void EditPrimaryGpt(PatchedImage& image, const std::function<void(std::vector<uint8_t>&)>& edit) {
  // Sector 1 holds the header, and the 32 sectors behind it hold 128 entries of 128 bytes. This is
  // the layout the edits below assume.
  std::vector<uint8_t> gpt = image.Bytes(512, 33 * 512);
  edit(gpt);
  ByteStore store(gpt);
  // GPT keeps the entry count at header offset 80. The entry size is taken as 128 here rather than
  // read from offset 84.
  const uint32_t arrayBytes = ByteView(gpt.data(), gpt.size()).U32(80) * 128;
  // The entry-array CRC at offset 88 is rewritten only when the edited count still fits in the
  // buffer; otherwise the stored value is left as it was.
  if (arrayBytes <= gpt.size() - 512) store.Le32(88, Crc32(std::span<const uint8_t>(gpt.data() + 512, arrayBytes)));
  // GPT computes the header CRC over the 92-byte header with its own CRC field zeroed, so the
  // field must be cleared first.
  store.Le32(16, 0);
  store.Le32(16, Crc32(std::span<const uint8_t>(gpt.data(), 92)));
  image.Put(512, gpt);
}

// The fields of a Damage a test compares, in a type with defaulted equality and a printer.
struct Refusal {
  std::string structure;
  uint64_t deviceOffset;
  std::string field;
  std::string reason;
  bool operator==(const Refusal&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Refusal& r) {
  return out << r.structure << " @" << r.deviceOffset << " '" << r.field << "': " << r.reason;
}

// Image sizes in sectors: 48 MiB for mbr.img, 40 MiB for gpt.img. The backup GPT header is in the
// last sector, kGptSectors - 1.
constexpr uint64_t kMbrSectors = 48 * 2048;
constexpr uint64_t kGptSectors = 40 * 2048;

TEST(TablePartitions, DamagedTablesAreSkippedWithTheirReasons) {
  struct Case {
    const char* what;
    const char* image;
    std::function<void(PatchedImage&)> damage;
    std::vector<std::pair<uint32_t, uint64_t>> kept;  // number and start of the partitions still listed
    std::vector<Refusal> refused;
  };
  // Byte offset of the second extended boot record; the first is at sector 18432 and holds
  // partition 5.
  const uint64_t ebr2 = 36864 * 512;
  const std::vector<Case> cases = {
      {"a record without its signature ends the chain", "mbr.img",
       [&](PatchedImage& i) { i.Put(ebr2 + 510, {0, 0}); },
       {{1, 2048}, {3, 94208}, {5, 20480}},
       {{"extended boot record", ebr2, "signature", "not 55 AA"}}},
      {"a link past the device's end ends the chain", "mbr.img",
       [&](PatchedImage& i) { i.Put(18432 * 512 + 462 + 8, Le32(0x7FFFFFFF)); },
       {{1, 2048}, {3, 94208}, {5, 20480}},
       {{"partition table entry", 18432 * 512 + 462, "first sector", "links past the end of the device"}}},
      {"a record that cannot be read ends the chain", "mbr.img", [&](PatchedImage& i) { i.FailSector(36864); },
       {{1, 2048}, {3, 94208}, {5, 20480}},
       {{"extended boot record", ebr2, "sector", "could not be read"}}},
      {"a damaged logical entry is skipped and numbers go on", "mbr.img",
       [&](PatchedImage& i) { i.Put(ebr2 + 446 + 8, Le32(0)); },
       {{1, 2048}, {3, 94208}, {5, 20480}, {6, 57344}, {7, 67584}},
       {{"partition table entry", ebr2 + 446, "first sector", "zero: the table's own sector"}}},
      {"a primary entry with a bad boot indicator is skipped", "mbr.img", [&](PatchedImage& i) { i.Put(478, {0x12}); },
       {{1, 2048}, {5, 20480}, {6, 38912}, {7, 57344}, {8, 67584}},
       {{"partition table entry", 478, "boot indicator", "not 0 or 80"}}},
      {"a primary partition starting past the end is skipped", "mbr.img",
       [&](PatchedImage& i) { i.Put(446 + 8, Le32(kMbrSectors)); },
       {{3, 94208}, {5, 20480}, {6, 38912}, {7, 57344}, {8, 67584}},
       {{"partition table entry", 446, "first sector", "past the end of the device"}}},
      {"both GPT headers damaged: nothing is listed", "gpt.img",
       [&](PatchedImage& i) {
         // Byte 56 of the header is inside the disk GUID. Changing it without fixing the CRC
         // breaks only the header CRC.
         i.Put(512 + 56, {0xFF});
         i.Put((kGptSectors - 1) * 512 + 56, {0xFF});
       },
       {},
       {{"GPT header", 512, "header CRC", "does not match the header"},
        {"GPT header", (kGptSectors - 1) * 512, "header CRC", "does not match the header"}}},
      {"both GPT headers gone", "gpt.img",
       [&](PatchedImage& i) {
         // Zeroing the first byte breaks the "EFI PART" signature of both headers.
         i.Put(512, {0});
         i.Put((kGptSectors - 1) * 512, {0});
       },
       {},
       {{"GPT header", 512, "signature", "not EFI PART"},
        {"GPT header", (kGptSectors - 1) * 512, "signature", "not EFI PART"}}},
      {"a primary entry array past the end: the backup is used", "gpt.img",
       [&](PatchedImage& i) {
         // Offset 72 is the entry array's first sector. Moving it 8 sectors before the end leaves
         // no room for its 32 sectors.
         EditPrimaryGpt(i, [](std::vector<uint8_t>& g) { ByteStore(g).Le64(72, kGptSectors - 8); });
       },
       {{1, 2048}, {2, 18432}, {4, 34816}, {7, 43008}},
       {{"GPT header", 512, "entry array sector", "the entry array runs past the end of the device"}}},
      {"a primary header copied from elsewhere: the backup is used", "gpt.img",
       [&](PatchedImage& i) { EditPrimaryGpt(i, [](std::vector<uint8_t>& g) { ByteStore(g).Le64(24, 5); }); },
       {{1, 2048}, {2, 18432}, {4, 34816}, {7, 43008}},
       {{"GPT header", 512, "current header sector", "not the sector it was read from"}}},
      {"GPT entries: one past the end, one ending before it starts", "gpt.img",
       [&](PatchedImage& i) {
         EditPrimaryGpt(i, [](std::vector<uint8_t>& g) {
           ByteStore store(g);
           // The entry array starts 512 bytes into the buffer, at sector 2. Each entry keeps its
           // first sector at +32 and its last sector at +40.
           store.Le64(512 + 32, kGptSectors);        // entry 1 starts on the sector after the device
           store.Le64(512 + 40, kGptSectors + 100);
           // Entry 2 keeps its first sector 18432, so a last sector of 100 lies before it.
           store.Le64(512 + 128 + 40, 100);          // entry 2 ends before its first sector, 18432
         });
       },
       {{4, 34816}, {7, 43008}},
       {{"GPT entry", 1024, "first sector", "past the end of the device"},
        {"GPT entry", 1024 + 128, "last sector", "before the first sector"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = std::make_shared<PatchedImage>(TableImage(c.image));
    c.damage(*source);
    // The device size is taken from the unpatched file; the patches change bytes, never the
    // length.
    const uint64_t sectors = fs::file_size(TableImage(c.image)) / 512;
    const PartitionTableWalk walk = WalkPartitionTable(OpenSource(source, c.image, sectors - 1), sectors);
    std::vector<std::pair<uint32_t, uint64_t>> kept;
    for (const TablePartition& p : walk.partitions) kept.emplace_back(p.number, p.firstSector);
    EXPECT_EQ(kept, c.kept);
    std::vector<Refusal> refused;
    for (const Damage& d : walk.skipped) refused.push_back({d.structure, d.deviceOffset, d.field, d.reason});
    EXPECT_EQ(refused, c.refused);
  }
}

// An MBR whose extended partition at sector 1 chains `records` records two
// sectors apart, each holding `perRecord` logical partitions of one sector.
std::vector<uint8_t> LongChain(size_t records, size_t perRecord) {
  // Sector 0 is the MBR; record k sits at sector 1 + 2k, followed by the one-sector partitions it
  // describes. Hence 2 + 2 * records sectors.
  std::vector<uint8_t> disk((2 + 2 * records) * 512);
  ByteStore store(disk);
  auto entry = [&](uint64_t sector, size_t slot, uint8_t type, uint32_t start, uint32_t count) {
    const size_t at = sector * 512 + 446 + slot * 16;
    disk[at + 4] = type;
    store.Le32(at + 8, start);
    store.Le32(at + 12, count);
  };
  // 0xAA55 stored little-endian gives the bytes 55 AA at 510 and 511.
  auto sign = [&](uint64_t sector) { store.Le16(sector * 512 + 510, 0xAA55); };
  // A type 0x0F extended partition from sector 1 covering every record and data sector.
  entry(0, 0, 0x0F, 1, static_cast<uint32_t>(2 * records));
  sign(0);
  for (size_t k = 0; k < records; ++k) {
    const uint64_t record = 1 + 2 * k;
    // Logical starts are relative to their own record, so start 1 is the sector right after the
    // record.
    for (size_t slot = 0; slot < perRecord; ++slot) entry(record, slot, 0x83, 1, 1);
    // Links are relative to the extended partition's start, sector 1. For k = 0, 2 * 1 reaches
    // sector 3, the second record. The last record has no link.
    if (k + 1 < records) entry(record, perRecord, 0x05, static_cast<uint32_t>(2 * (k + 1)), 2);
    sign(record);
  }
  return disk;
}

TEST(TablePartitions, AChainIsFollowedForAtMost256RecordsAndListsAtMost256Partitions) {
  struct Case {
    size_t records;
    size_t perRecord;
    const char* refusal;  // or null
  };
  // 256 one-partition records fit exactly; 300 records stop at the record limit; 100 records of 3
  // give 300 partitions and stop at the partition limit. Each case still lists 256.
  const Case cases[] = {
      {256, 1, nullptr},
      {300, 1, "links to more than 256 extended boot records"},
      {100, 3, "more than 256 partitions: not listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records of " + std::to_string(c.perRecord));
    std::vector<uint8_t> disk = LongChain(c.records, c.perRecord);
    const uint64_t sectors = disk.size() / 512;
    const auto walk =
        WalkPartitionTable(OpenSource(std::make_shared<test::MemorySource>(std::move(disk)), "chain", sectors - 1),
                           sectors);
    ASSERT_EQ(walk.partitions.size(), 256u);
    // Logical numbers start at 5, so the 256th logical partition is 4 + 256 = 260.
    EXPECT_EQ(walk.partitions.back().number, 4u + 256);
    std::vector<std::string> refused;
    for (const Damage& d : walk.skipped) refused.push_back(d.reason);
    EXPECT_EQ(refused, c.refusal ? std::vector<std::string>{c.refusal} : std::vector<std::string>{});
  }
}

TEST(TablePartitions, ADeviceWithoutTableOrFileSystemListsNothing) {
  // All-zero devices, one sector long up to 64; a single sector cannot even hold a GPT header.
  for (size_t sectors : {1, 2, 64}) {
    const auto walk = WalkPartitionTable(
        OpenSource(std::make_shared<test::MemorySource>(std::vector<uint8_t>(sectors * 512)), "blank", sectors - 1),
        sectors);
    EXPECT_EQ(walk.scheme, TableScheme::None) << sectors;
    EXPECT_TRUE(walk.partitions.empty()) << sectors;
    EXPECT_TRUE(walk.skipped.empty()) << sectors;
  }
}

// 55 AA alone makes no table: entries that name no partition are some other
// boot sector's bytes. A table with all four entries blank is a new table.
TEST(TablePartitions, OnlyEntriesThatNamePartitionsMakeATable) {
  struct Case {
    const char* what;
    std::vector<uint8_t> entry;  // written into the first slot
    TableScheme scheme;
    size_t skipped;
  };
  const Case cases[] = {
      {"all entries blank", {}, TableScheme::Mbr, 0},
      {"boot code where the entries are",
       {0x33, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x8E, 0xC0, 0x8E, 0xD8, 0xBE, 0x00, 0x7C, 0xBF, 0x00},
       TableScheme::None,
       1},
      {"one entry", {0x00, 0, 0, 0, 0x0C, 0, 0, 0, 0x00, 0x08, 0, 0, 0x00, 0x08, 0, 0}, TableScheme::Mbr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An 8192-sector zeroed disk, so only the bytes written below can make a table.
    std::vector<uint8_t> disk(8192 * 512);
    // Sector offset 446 is the first of the four MBR entry slots.
    std::copy(c.entry.begin(), c.entry.end(), disk.begin() + 446);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    const auto walk =
        WalkPartitionTable(OpenSource(std::make_shared<test::MemorySource>(std::move(disk)), "disk", 8191), 8192);
    EXPECT_EQ(walk.scheme, c.scheme);
    EXPECT_EQ(walk.skipped.size(), c.skipped);
  }
}

TEST(TablePartitions, PartitionsAreNamedAsPartitioningToolsNameThem) {
  // Only openPath is set, since the expected name depends on it alone. 'p' is expected before the
  // number when the device name ends in a digit, as for loop0 and nvme0n1, and number 0 gives the
  // bare name.
  DiskInfo device;
  for (const auto& [path, number, name] : std::vector<std::tuple<std::string, uint32_t, std::string>>{
           {"/srv/disk.img", 5, "disk.img5"}, {"/dev/sdb", 2, "sdb2"}, {"/dev/loop0", 3, "loop0p3"},
           {"/dev/nvme0n1", 1, "nvme0n1p1"}, {"/srv/volume.img", 0, "volume.img"}}) {
    device.openPath = path;
    EXPECT_EQ(PartitionName(device, number), name);
  }
}

}  // namespace
}  // namespace vorsa
