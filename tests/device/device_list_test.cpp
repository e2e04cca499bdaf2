/*
 * Tests disk and volume enumeration against a fake machine built in a temporary folder.
 * FakeMachine lays out a sysfs tree, a dev folder and a mountinfo file, and SystemPaths points the
 * code under test at them instead of the real ones. The tests check which disks EnumerateDisks
 * keeps, and how it names and orders them. They check how GetAllPartInfoThread fills the shared
 * Devices() lists with disks and volumes, including when a stop is requested or the user may not
 * open the nodes, and how the picker merges and filters entries. Mount-line parsing, mount-point
 * choice and path comparison are tested on their own, and a root-only test attaches a real image
 * as a loop device.
 */
#include "device/device_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/byte_view.h"
#include "foundation/jobs.h"
#include "foundation/live_threads.h"
#include "foundation/status_slot.h"
#include "foundation/texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/job_recorder.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Creates any missing parent folders first, because an ofstream cannot create folders and would
// fail to open the file.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A made-up machine: a sysfs tree, a /dev folder and a mount table laid out
// as the kernel lays out its own.
class FakeMachine {
 public:
  // Starts with an empty sys/block folder, an empty dev folder and an empty mount table, so each
  // test adds only what it needs.
  FakeMachine() {
    fs::create_directories(sys() / "block");
    fs::create_directories(dev());
    WriteText(mountInfo(), "");
  }

  // These three paths go to the code under test in place of the real sysfs root, device folder and
  // mount table.
  SystemPaths paths() const { return {sys(), dev(), mountInfo()}; }
  fs::path sys() const { return root_ / "sys"; }
  fs::path dev() const { return root_ / "dev"; }
  fs::path mountInfo() const { return root_ / "mountinfo"; }
  const fs::path& root() const { return root_.path(); }

  // The defaults describe a fixed disk on an ATA bus with 2048 sectors, device numbers 8:0 and no
  // vendor or model; tests set only the fields they vary.
  struct Disk {
    std::string name;
    std::string bus = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
    uint64_t sectors = 2048;
    std::string devNumbers = "8:0";
    std::string vendor;
    std::string model;
    std::string removable = "0";
  };

  // The disk's sysfs folder; its device node is a small file unless the
  // test supplies one.
  fs::path AddDisk(const Disk& disk) {
    const fs::path device = sys() / "devices" / disk.bus;
    const fs::path dir = device / "block" / disk.name;
    WriteText(dir / "size", std::to_string(disk.sectors) + "\n");
    WriteText(dir / "dev", disk.devNumbers + "\n");
    WriteText(dir / "removable", disk.removable + "\n");
    if (!disk.vendor.empty()) WriteText(device / "vendor", disk.vendor + "\n");
    if (!disk.model.empty()) WriteText(device / "model", disk.model + "\n");
    // The device link inside the block folder leads two levels up to the bus folder, where vendor
    // and model were written. sys/block/<name> is a relative link to the block folder.
    fs::create_directory_symlink("../..", dir / "device");
    fs::create_directory_symlink(fs::relative(dir, sys() / "block"), sys() / "block" / disk.name);
    // A node that is already there, such as a symlink to an image the test made first, is kept and
    // not overwritten with 4096 zero bytes.
    if (!fs::exists(dev() / disk.name)) test::WriteFile(dev() / disk.name, std::vector<uint8_t>(4096));
    return dir;
  }

  // A partition is a subfolder of its disk's block folder. It holds the partition number, the
  // first sector, the length in sectors and the device numbers.
  void AddPartition(const fs::path& diskDir, const std::string& name, int number, uint64_t start, uint64_t size,
                    const std::string& devNumbers) {
    const fs::path dir = diskDir / name;
    WriteText(dir / "partition", std::to_string(number) + "\n");
    WriteText(dir / "start", std::to_string(start) + "\n");
    WriteText(dir / "size", std::to_string(size) + "\n");
    WriteText(dir / "dev", devNumbers + "\n");
  }

  // Appends one mountinfo line that mounts the device's root at the given point as vfat. The point
  // must already carry the kernel's octal escapes, such as \040 for a space.
  void AddMount(const std::string& devNumbers, const std::string& escapedMountPoint) {
    std::ofstream(mountInfo(), std::ios::app)
        << "40 28 " << devNumbers << " / " << escapedMountPoint << " rw,relatime shared:7 - vfat /dev/x rw\n";
  }

 private:
  // The whole fake tree goes away with this folder when the machine leaves scope.
  test::TempDir root_;
};

// The NTFS label of the volumes fixture: 32 characters, one too many to be shown.
constexpr const char* kLongLabel = "ABCDEFGHIJ\"KLMNOP\\QRSTUVWXYZ0123";

// Matches a disk entry by openPath or a volume entry by volumePath. An empty volumePath never
// matches, and nullptr means no entry names the path.
const DiskInfo* FindByPath(const std::vector<DiskInfo>& list, const fs::path& path) {
  for (const DiskInfo& entry : list)
    if (entry.openPath == path.string() || (!entry.volumePath.empty() && entry.volumePath == path.string()))
      return &entry;
  return nullptr;
}

// In the expected order sdb comes before sdaa and loop2 before loop10, so names sort by length
// before letters or numbers. Left out are the boot, rpmb, ram, zram, sr, dm and md devices. Also
// left out are loop0 with no backing file, the hidden nvme1n1, sdc with 0 sectors and sdd with no
// device node.
TEST(EnumerateDisksTest, ListsTheWholeDisksOfTheKnownFamiliesInNameOrder) {
  FakeMachine machine;
  machine.AddDisk({.name = "sdb", .bus = "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0",
                   .sectors = 60000, .vendor = "Generic ", .model = "Flash Disk  "});
  machine.AddDisk({.name = "sda", .sectors = 500000, .vendor = "ATA     ", .model = "Samsung SSD 860 "});
  machine.AddDisk({.name = "sdaa", .bus = "pci0000:00/h1/t1/1:0:0:0"});
  machine.AddDisk({.name = "sdc", .bus = "pci0000:00/h2/t2/2:0:0:0", .sectors = 0});  // card reader, no card
  machine.AddDisk({.name = "nvme0n1", .bus = "pci0000:00/0000:00:1d.0/nvme/nvme0", .model = "WDC PC SN730"});
  machine.AddDisk({.name = "vda", .bus = "pci0000:00/0000:00:02.0/virtio1", .vendor = "0x1af4"});
  const fs::path mmc = machine.AddDisk(
      {.name = "mmcblk0", .bus = "platform/mmc0/mmc0:0001", .removable = "1"});
  WriteText(mmc / "device" / "name", "SD16G\n");
  for (const char* name : {"mmcblk0boot0", "mmcblk0rpmb", "ram0", "zram0", "sr0", "dm-0", "md0"})
    machine.AddDisk({.name = name, .bus = std::string("virtual/") + name});
  machine.AddDisk({.name = "loop0", .bus = "virtual/loop0"});  // not attached
  const fs::path loop = machine.AddDisk({.name = "loop10", .bus = "virtual/loop10"});
  WriteText(loop / "loop" / "backing_file", "/images/card.img\n");
  const fs::path loop2 = machine.AddDisk({.name = "loop2", .bus = "virtual/loop2"});
  WriteText(loop2 / "loop" / "backing_file", "/images/stick.img\n");
  const fs::path hidden = machine.AddDisk({.name = "nvme1n1", .bus = "pci0000:00/nvme/nvme1"});
  WriteText(hidden / "hidden", "1\n");
  machine.AddDisk({.name = "sdd", .bus = "pci0000:00/h3/t3/3:0:0:0"});
  fs::remove(machine.dev() / "sdd");  // listed by the kernel, no device node

  std::vector<DiskInfo> disks;
  ASSERT_TRUE(EnumerateDisks(disks, {machine.paths()}));

  struct Want {
    const char* node;
    const char* name;  // empty: shown by its device path
    uint64_t sectors;
    int32_t removable;
  };
  // A display name is the vendor and the model with their padding trimmed and one space between
  // them. vda's vendor 0x1af4 is not used, and mmcblk0 takes its name from device/name.
  const Want want[] = {
      {"sda", "ATA Samsung SSD 860", 500000, 0},
      {"sdb", "Generic Flash Disk", 60000, 1},  // on USB, though the kernel does not call it removable
      {"sdaa", "", 2048, 0},
      {"nvme0n1", "WDC PC SN730", 2048, 0},
      {"vda", "", 2048, 0},  // a bus vendor number is no name
      {"mmcblk0", "SD16G", 2048, 1},
      {"loop2", "", 2048, 0},
      {"loop10", "", 2048, 0},
  };
  ASSERT_EQ(disks.size(), std::size(want));
  for (size_t i = 0; i < disks.size(); ++i) {
    const DiskInfo& disk = disks[i];
    const std::string node = (machine.dev() / want[i].node).string();
    SCOPED_TRACE(node);
    EXPECT_EQ(disk.openPath, node);
    EXPECT_EQ(disk.displayName, *want[i].name ? want[i].name : node);
    EXPECT_EQ(disk.modelName, disk.displayName);
    // driveNumber is each disk's index in the returned list.
    EXPECT_EQ(disk.driveNumber, i);
    EXPECT_EQ(disk.deviceKind, DeviceKind::Disk);
    EXPECT_EQ(disk.firstSector, 0u);
    EXPECT_EQ(disk.sectorCount, want[i].sectors);
    EXPECT_EQ(disk.diskSectorCount, want[i].sectors);
    EXPECT_EQ(disk.removable, want[i].removable);
  }
}

// With only zram0 present no disk is kept, so EnumerateDisks returns false. The filled report then
// makes NoDiskMessage return the installed DevNoDisk text.
TEST(EnumerateDisksTest, AMachineWithoutDisksFindsNone) {
  FakeMachine machine;
  machine.AddDisk({.name = "zram0", .bus = "virtual/zram0"});
  std::vector<DiskInfo> disks;
  EnumerationReport report;
  EXPECT_FALSE(EnumerateDisks(disks, {machine.paths(), nullptr, &report}));
  EXPECT_TRUE(disks.empty());
  InstallTexts({{"DevNoDisk", "no disk"}});
  EXPECT_EQ(NoDiskMessage(report), "no disk");
  InstallTexts({});
}

// Runs `body` as an ordinary user who may not open the fake device nodes.
void AsUserWithoutDiskAccess(FakeMachine& machine, const std::function<bool()>& body) {
  // The root folder is opened to group and others so that the child, once it has dropped
  // privileges, can still read sysfs and the mount table. The device nodes are readable only by
  // their owner when running as root, and by no one otherwise, so opening them fails either way.
  fs::permissions(machine.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  for (const auto& node : fs::directory_iterator(machine.dev()))
    fs::permissions(node.path(), geteuid() == 0 ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::none);
  // EXPECT_EXIT runs the block in a child process, so giving up root there leaves the test process
  // unchanged. Expectations made in the child do not reach the parent, so body returns a single
  // boolean carried by the exit code; exit code 2 means privileges could not be dropped.
  EXPECT_EXIT(
      {
        constexpr uid_t kNobody = 65534;
        if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(2);
        _exit(body() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// sda has two partitions, sdb holds ext4 directly and sdc is blank; the mount table mounts sdb and
// sda2. All three nodes are refused, yet each disk is still listed with its size and name from
// sysfs and an openRefusal text. Volumes are sda1 with no file system and the disk's refusal, sda2
// as xfs with its mount point, and sdb as ext4. The blank, unmounted sdc gives no volume, and no
// merged entry may be selectable.
TEST(EnumerateDisksTest, DisksTheUserMayNotOpenAreListedWithTheReasonAndNeverSelectable) {
  FakeMachine machine;
  InstallTexts({{"LocalDisk", "Local Disk"}, {"DevOpenNeedsRoot", "%s (reading disks needs root)"},
                {"DevOpenNeedsRootOrGroup", "%s (reading disks needs root or the group %s)"}});
  const fs::path sda = machine.AddDisk({.name = "sda", .sectors = 500000, .vendor = "ATA", .model = "Old Disk"});
  machine.AddPartition(sda, "sda1", 1, 2048, 4096, "8:1");
  machine.AddPartition(sda, "sda2", 2, 6144, 4096, "8:2");
  // A whole disk holding a file system, as a virtual machine's root disk does.
  machine.AddDisk({.name = "sdb", .bus = "pci0000:00/h1/t1/1:0:0:0", .sectors = 8000, .devNumbers = "8:16"});
  machine.AddDisk({.name = "sdc", .bus = "pci0000:00/h2/t2/2:0:0:0", .devNumbers = "8:32"});  // blank, not mounted
  const fs::path mounted = machine.root() / "mnt";
  fs::create_directories(mounted);
  std::ofstream(machine.mountInfo(), std::ios::app)
      << "28 1 8:16 / " << mounted.string() << " rw,relatime - ext4 /dev/sdb rw\n"
      << "29 1 8:2 / " << mounted.string() << " rw,relatime - xfs /dev/sda2 rw\n";
  const std::string sdaPath = (machine.dev() / "sda").string();
  AsUserWithoutDiskAccess(machine, [&] {
    EnumerationReport report;
    ScanTask word;
    GetAllPartInfoThread(word, {machine.paths(), nullptr, &report});
    const auto& disks = Devices().diskList;
    const auto& volumes = Devices().volumeList;
    // Only the start of the refusal is compared, because the installed texts also offer a form
    // that names a group.
    const std::string denied = "Permission denied (reading disks needs root";
    bool good = word.Is(RunState::Finished) && report.refused.size() == 3 && report.refused[0].path == sdaPath &&
                report.refused[0].error == EACCES && disks.size() == 3;
    // Size and name come from sysfs, the file systems from the mount table.
    good = good && disks[0].openPath == sdaPath && disks[0].sectorCount == 500000 &&
           disks[0].displayName == "ATA Old Disk" && disks[0].openRefusal.starts_with(denied);
    good = good && volumes.size() == 3 && volumes[0].volumePath == (machine.dev() / "sda1").string() &&
           volumes[0].fsName.empty() && volumes[0].firstSector == 2048 && volumes[0].openRefusal == disks[0].openRefusal &&
           volumes[1].fsName == "xfs" && volumes[1].mountPoint == mounted.string() &&
           volumes[2].volumePath == (machine.dev() / "sdb").string() && volumes[2].fsName == "ext4" &&
           volumes[2].sectorCount == 8000 && volumes[2].displayName == "Local Disk (sdb: ext4)";
    for (const DiskInfo& entry : MergeForPicker(DeviceListFilter::All)) good = good && entry.selectable == 0;
    return good;
  });
  InstallTexts({});
}

// Records each disk path as it is examined, with the live-thread count at that moment. Records
// each volume as the count so far followed by its path.
class RecordingProgress : public EnumerationProgress {
 public:
  void ExaminingDisk(const std::string& devicePath) override {
    disks.push_back(devicePath);
    liveThreads.push_back(LiveThreads().load());
  }
  void VolumeFound(size_t volumesSoFar, const DiskInfo& volume) override {
    volumes.push_back(std::to_string(volumesSoFar) + " " + volume.volumePath);
  }
  std::vector<std::string> disks;
  std::vector<uint32_t> liveThreads;
  std::vector<std::string> volumes;
};

// Reads `sectors` whole 512-byte sectors starting at LBA `lba` of an image file. A short read
// fails the expectation and leaves zeros in the part that was not read.
std::vector<uint8_t> ReadSpan(const fs::path& image, uint64_t lba, uint64_t sectors) {
  std::vector<uint8_t> bytes(sectors * 512);
  std::ifstream in(image, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(lba * 512));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_TRUE(in.good()) << image;
  return bytes;
}

// The serial blkid shows as UUID: "ABCD-1234" for FAT and exFAT, 16 hex
// digits for NTFS, whose low 32 bits are the serial.
uint32_t SerialShownByBlkid(const fs::path& image, uint64_t lba) {
  std::string output;
  test::RunCommand("blkid -p -s UUID -o value -O " + std::to_string(lba * 512) + " '" + image.string() + "'",
                   &output);
  std::string hex;
  for (char c : output)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(c);
  if (hex.size() > 8) hex = hex.substr(hex.size() - 8);
  return hex.empty() ? 0 : static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
}

// The image is linked as dev/sdb before AddDisk is called, so AddDisk keeps the link and writes no
// blank node. sdb4, two sectors long, yields no volume. sdc is a copy of the 32768 FAT sectors
// from LBA 2048, and sdd is blank.
TEST(VolumeListTest, PartitionsAndWholeDiskFileSystemsBecomeVolumes) {
  const fs::path image = test::Fixture("volumes_disk.sh", "volumes_disk.img");
  FakeMachine machine;
  InstallTexts({{"LocalDisk", "Local Disk"}});
  fs::create_symlink(image, machine.dev() / "sdb");
  const fs::path sdb = machine.AddDisk({.name = "sdb", .bus = "pci0000:00/0000:00:14.0/usb2/2-1/host6/6:0:0:0",
                                        .sectors = 147456, .devNumbers = "8:16", .model = "Stick"});
  machine.AddPartition(sdb, "sdb1", 1, 2048, 32768, "8:17");
  machine.AddPartition(sdb, "sdb2", 2, 34816, 32768, "8:18");
  machine.AddPartition(sdb, "sdb3", 3, 67584, 32768, "8:19");
  machine.AddPartition(sdb, "sdb4", 4, 100352, 2, "8:20");  // the extended partition's link
  machine.AddPartition(sdb, "sdb5", 5, 102400, 30720, "8:21");
  // A file system over a whole disk: the FAT partition's bytes on their own.
  test::WriteFile(machine.dev() / "sdc", ReadSpan(image, 2048, 32768));
  machine.AddDisk({.name = "sdc", .bus = "pci0000:00/h2/t2/2:0:0:0", .sectors = 32768, .devNumbers = "8:32"});
  machine.AddDisk({.name = "sdd", .bus = "pci0000:00/h3/t3/3:0:0:0", .devNumbers = "8:48"});  // blank, unpartitioned
  const fs::path mount = machine.root() / "mnt point";
  fs::create_directories(mount);
  // The mount point contains a space, so the mount line carries it as \040, and the code must turn
  // that back into a space.
  machine.AddMount("8:17", (machine.root() / "mnt\\040point").string());

  RecordingProgress progress;
  ScanTask word;
  GetAllPartInfoThread(word, {machine.paths(), &progress});
  ASSERT_TRUE(word.Is(RunState::Finished));
  const auto& disks = Devices().diskList;
  const auto& volumes = Devices().volumeList;
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(progress.disks.size(), 3u);
  EXPECT_EQ(progress.liveThreads, (std::vector<uint32_t>{1, 1, 1}));  // the worker counts itself
  // Once the listing is done, its worker has left the live-thread count at zero.
  EXPECT_EQ(LiveThreads().load(), 0u);

  struct Want {
    const char* node;
    const char* disk;
    uint64_t first, count;
    const char* fsName;
    FsKind kind;
    const char* label;
    const char* display;
    uint64_t imageLba;  // where its boot sector lies in the fixture
  };
  // A display name is the label followed by the device name and file system in brackets. exFAT
  // without a label gets the installed Local Disk text, and the 32-character NTFS label stays in
  // volumeLabel but not in the display name. sdc's boot sector lies at LBA 2048 of the image
  // because its bytes were copied from there.
  const Want want[] = {
      {"sdb1", "sdb", 2048, 32768, "FAT", FsKind::Fat16, "FAT VOL", "FAT VOL (sdb1: FAT)", 2048},
      {"sdb2", "sdb", 34816, 32768, "NTFS", FsKind::Ntfs, kLongLabel, " (sdb2: NTFS)",
       34816},
      {"sdb3", "sdb", 67584, 32768, "exFAT", FsKind::Exfat, "Local Disk", "Local Disk (sdb3: exFAT)", 67584},
      {"sdb5", "sdb", 102400, 30720, "", FsKind::Unknown, "", " (sdb5: )", 0},
      {"sdc", "sdc", 0, 32768, "FAT", FsKind::Fat16, "FAT VOL", "FAT VOL (sdc: FAT)", 2048},
  };
  ASSERT_EQ(volumes.size(), std::size(want));
  for (size_t i = 0; i < volumes.size(); ++i) {
    const DiskInfo& v = volumes[i];
    const Want& w = want[i];
    SCOPED_TRACE(w.node);
    const DiskInfo* disk = FindByPath(disks, machine.dev() / w.disk);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(v.deviceKind, DeviceKind::Volume);
    EXPECT_EQ(v.volumePath, (machine.dev() / w.node).string());
    EXPECT_EQ(v.openPath, disk->openPath);  // read through the disk
    EXPECT_EQ(v.driveNumber, disk->driveNumber);
    EXPECT_EQ(v.modelName, disk->modelName);
    EXPECT_EQ(v.diskSectorCount, disk->sectorCount);
    EXPECT_EQ(v.removable, disk->removable);
    EXPECT_EQ(v.driveLetter, 0);
    EXPECT_EQ(v.firstSector, w.first);
    EXPECT_EQ(v.sectorCount, w.count);
    EXPECT_EQ(v.fsName, w.fsName);
    EXPECT_EQ(v.fsKind, w.kind);
    EXPECT_EQ(v.volumeLabel, w.label);
    EXPECT_EQ(v.displayName, w.display);
    // A volume with no known file system has a zero boot sector and no serial. Every other volume
    // must hold the exact sector found in the image and the serial blkid reports.
    if (w.kind == FsKind::Unknown) {
      EXPECT_EQ(v.bootSector, BootSector{});
      EXPECT_EQ(v.volumeSerial, 0u);
    } else {
      const std::vector<uint8_t> boot = ReadSpan(image, w.imageLba, 1);
      EXPECT_TRUE(std::equal(boot.begin(), boot.end(), v.bootSector.begin()));
      EXPECT_EQ(v.volumeSerial, SerialShownByBlkid(image, w.imageLba));
      EXPECT_NE(v.volumeSerial, 0u);
    }
  }
  EXPECT_EQ(volumes[0].removable, 1);  // the stick hangs off USB

  // Only the FAT partition is mounted: its mount point has the kernel's
  // escape undone and its free space comes from the mounted file system.
  EXPECT_EQ(volumes[0].mountPoint, mount.string());
  struct statvfs st {};
  ASSERT_EQ(statvfs(mount.c_str(), &st), 0);
  // statvfs counts free blocks of f_frsize bytes, converted here to 512-byte sectors. They are
  // compared within a million sectors, which is about 488 MiB.
  const uint64_t free = static_cast<uint64_t>(st.f_bfree) * st.f_frsize / 512;
  EXPECT_NEAR(static_cast<double>(volumes[0].freeSectors), static_cast<double>(free), 1e6);
  EXPECT_GT(volumes[0].freeSectors, 0u);
  for (size_t i = 1; i < volumes.size(); ++i) {
    EXPECT_TRUE(volumes[i].mountPoint.empty());
    EXPECT_EQ(volumes[i].freeSectors, 0u);
  }
  // The count passed to VolumeFound includes the volume just found, so the first call reports 1.
  EXPECT_EQ(progress.volumes.front(), "1 " + (machine.dev() / "sdb1").string());
  EXPECT_EQ(progress.volumes.size(), volumes.size());

  // A volume whose disk is not in the list keeps its own fields and leaves
  // the disk's empty.
  const auto sources = ListVolumeSources(disks, machine.paths());
  ASSERT_FALSE(sources.empty());
  // With no disk list and no mounts, the first source still yields its FAT file system and its
  // start sector.
  const auto orphan = BuildVolumeRecord(sources.front(), {}, {});
  ASSERT_TRUE(orphan.has_value());
  EXPECT_EQ(orphan->fsName, "FAT");
  EXPECT_EQ(orphan->firstSector, 2048u);
  EXPECT_TRUE(orphan->modelName.empty());
  EXPECT_EQ(orphan->diskSectorCount, 0u);
  InstallTexts({});
}

TEST(VolumeListTest, AStopRequestLeavesBothListsEmpty) {
  FakeMachine machine;
  const fs::path sda = machine.AddDisk({.name = "sda"});
  machine.AddPartition(sda, "sda1", 1, 8, 100, "8:1");
  machine.AddPartition(sda, "sda2", 2, 108, 100, "8:2");
  // The disk list is filled in advance, so the test shows that a stop also clears lists left over
  // from before.
  Devices().diskList.assign(1, DiskInfo{});
  struct StopAtFirstVolume : EnumerationProgress {
    ScanTask* word = nullptr;
    void ExaminingDisk(const std::string&) override {}
    // Requests the stop at the first volume; afterwards the word must still read StopRequested
    // rather than Finished.
    void VolumeFound(size_t, const DiskInfo&) override { word->Set(RunState::StopRequested); }
  } stopper;
  ScanTask word;
  stopper.word = &word;
  GetAllPartInfoThread(word, {machine.paths(), &stopper});
  EXPECT_TRUE(word.Is(RunState::StopRequested));
  EXPECT_TRUE(Devices().diskList.empty());
  EXPECT_TRUE(Devices().volumeList.empty());
}

// The listing as the picker runs it: a job whose figures the window shows
// and whose lists it gets at the end.
TEST(VolumeListTest, TheListingJobShowsTheLastVolumeFoundAndHandsOverTheLists) {
  FakeMachine machine;
  const fs::path sda = machine.AddDisk({.name = "sda"});
  machine.AddPartition(sda, "sda1", 1, 2, 3, "8:1");
  machine.AddPartition(sda, "sda2", 2, 5, 3, "8:2");
  test::JobRecorder window;
  JobHandle job;
  {
    // The listing object lives only inside this block while Follow waits for the job. The
    // JobHandle copy keeps the job's kind and outcome readable after the block ends.
    DeviceListJob listing(machine.paths(), &window);
    job = listing.job();
    ASSERT_TRUE(window.Follow(job));
  }
  EXPECT_EQ(job.kind(), JobKind::DeviceList);
  EXPECT_EQ(job.Finished()->outcome, JobOutcome::Completed);
  // The step text of the disk and the volumes' records came one after the
  // other; the window sees the newest of them.
  const JobProgress status = window.All<ProgressChanged>().back().progress;
  // Two partitions give two volumes, and the last one examined is sda2. The step line still shows
  // the path of the disk being examined.
  EXPECT_EQ(status.latest, StatusKind::Enumeration);
  EXPECT_EQ(status.enumeration.volumesFound, 2u);
  EXPECT_EQ(status.enumeration.volumeBeingExamined, "sda2");
  EXPECT_TRUE(status.step.line2.ends_with("/sda")) << "the disk examined: " << status.step.line2;
  const auto listed = window.All<DevicesListed>();
  // Both lists arrive in a single DevicesListed event, and JobFinished must be the last event.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].disks.size(), 1u);
  EXPECT_EQ(listed[0].volumes.size(), 2u);
  EXPECT_EQ(window.names.back(), "JobFinished");
}

// Builds an entry with only the fields the merge looks at.
DiskInfo Entry(DeviceKind kind, int32_t removable, const std::string& path) {
  DiskInfo entry;
  entry.deviceKind = kind;
  entry.removable = removable;
  entry.openPath = path;
  return entry;
}

// The merged list holds the volumes first and then the disks. The Removable filter marks the
// removable entries of both kinds.
TEST(MergeForPickerTest, EachFilterMarksItsEntriesAndOnlyThose) {
  const std::vector<DiskInfo> volumes = {Entry(DeviceKind::Volume, 0, "v-fixed"),
                                         Entry(DeviceKind::Volume, 1, "v-usb")};
  const std::vector<DiskInfo> disks = {Entry(DeviceKind::Disk, 0, "d-fixed"), Entry(DeviceKind::Disk, 1, "d-usb")};
  struct Case {
    DeviceListFilter filter;
    std::vector<uint32_t> selectable;  // v-fixed, v-usb, d-fixed, d-usb
  };
  const Case cases[] = {
      {DeviceListFilter::All, {1, 1, 1, 1}},
      {DeviceListFilter::Volumes, {1, 1, 0, 0}},
      {DeviceListFilter::Disks, {0, 0, 1, 1}},
      {DeviceListFilter::Removable, {0, 1, 0, 1}},
  };
  // One merge after another: a mark from an earlier filter never lingers.
  for (const Case& c : cases) {
    const std::vector<DiskInfo> merged = MergeForPicker(c.filter, volumes, disks);
    ASSERT_EQ(merged.size(), 4u);
    std::vector<uint32_t> marks;
    for (const DiskInfo& entry : merged) marks.push_back(entry.selectable);
    EXPECT_EQ(marks, c.selectable) << "filter " << static_cast<uint32_t>(c.filter);
    EXPECT_EQ(merged[0].openPath, "v-fixed");
    EXPECT_EQ(merged[3].openPath, "d-usb");
  }
}

// A second image replaces the first instead of adding another entry, goes after the disks, and is
// marked selectable.
TEST(PlaceImageDevice, ThePickerHoldsOneImageAlwaysSelectable) {
  DiskInfo disk;
  disk.deviceKind = DeviceKind::Disk;
  disk.openPath = "/dev/sda";
  std::vector<DiskInfo> list{disk};
  DiskInfo first;
  first.deviceKind = DeviceKind::Image;
  first.openPath = "/images/a.img";
  PlaceImageDevice(list, first);
  DiskInfo second = first;
  second.openPath = "/images/b.img";
  PlaceImageDevice(list, second);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].openPath, "/dev/sda");
  EXPECT_EQ(list[1].openPath, "/images/b.img");
  EXPECT_EQ(list[1].selectable, 1u);
}

// removableOnly turns any mode's filter into Removable; without it, each mode picks its own
// filter.
TEST(MergeForPickerTest, ModesChooseTheirFilter) {
  struct Case {
    RecoveryMode mode;
    bool removableOnly;
    DeviceListFilter want;
  };
  const Case cases[] = {
      {RecoveryMode::DeepScan, false, DeviceListFilter::All},
      {RecoveryMode::DeletedFiles, false, DeviceListFilter::Volumes},
      {RecoveryMode::Formatted, false, DeviceListFilter::Volumes},
      {RecoveryMode::UsbCard, false, DeviceListFilter::Removable},
      {RecoveryMode::RecycleBin, false, DeviceListFilter::Volumes},
      {RecoveryMode::LostPartition, false, DeviceListFilter::Disks},
      {RecoveryMode::DeepScan, true, DeviceListFilter::Removable},
      {RecoveryMode::LostPartition, true, DeviceListFilter::Removable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FilterForMode(c.mode, c.removableOnly), c.want) << "mode " << static_cast<int>(c.mode);
}

// Mount points have their octal escapes undone: \040 becomes a space and \134 a backslash, while
// an escape that is cut short stays as written. A line is refused if it lacks the - separator,
// lacks a source after the type, has device numbers not of the form digits:digits, or is empty.
TEST(MountTableTest, ParsesTheKernelsLines) {
  struct Case {
    const char* line;
    bool ok;
    uint32_t major, minor;
    const char* mountPoint;
    const char* fsType;
  };
  const Case cases[] = {
      {"28 1 254:0 / / rw,relatime - ext4 /dev/vda rw", true, 254, 0, "/", "ext4"},
      {"40 28 8:17 / /media/a\\040b\\134c rw shared:7 master:1 - vfat /dev/sdb1 rw", true, 8, 17, "/media/a b\\c",
       "vfat"},
      {"40 28 8:17 / /mnt/x\\04 rw - vfat /dev/sdb1 rw", true, 8, 17, "/mnt/x\\04", "vfat"},  // cut escape kept
      {"40 28 8:17 / /mnt rw shared:7", false, 0, 0, "", ""},                              // no separator
      {"40 28 8:17 / /mnt rw - vfat", false, 0, 0, "", ""},                                // no source
      {"40 28 8-17 / /mnt rw - vfat /dev/sdb1 rw", false, 0, 0, "", ""},
      {"40 28 8:x / /mnt rw - vfat /dev/sdb1 rw", false, 0, 0, "", ""},
      {"", false, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const auto entry = ParseMountInfoLine(c.line);
    ASSERT_EQ(entry.has_value(), c.ok);
    if (!entry) continue;
    EXPECT_EQ(entry->major, c.major);
    EXPECT_EQ(entry->minor, c.minor);
    EXPECT_EQ(entry->mountPoint, c.mountPoint);
    EXPECT_EQ(entry->fsType, c.fsType);
  }
}

// For 8:1, the mount of the file system's root wins even though it is listed second. 8:2 has only
// a folder mount, which is used, and 8:3 has no mount, which gives an empty string.
TEST(MountTableTest, AWholeMountWinsOverABindMountOfOneFolder) {
  std::vector<MountEntry> mounts = {{8, 1, "/photos", "/srv/photos", "vfat", "/dev/sda1"},
                                    {8, 1, "/", "/media/card", "vfat", "/dev/sda1"},
                                    {8, 2, "/sub", "/srv/sub", "ext4", "/dev/sda2"}};
  EXPECT_EQ(FindMountPoint(mounts, 8, 1), "/media/card");
  EXPECT_EQ(FindMountPoint(mounts, 8, 2), "/srv/sub");
  EXPECT_EQ(FindMountPoint(mounts, 8, 3), "");
}

// The zero sectors hold no known boot sector, so the kind stays Unknown and the file system name
// comes from the mount's type. The label falls back to the installed Local Disk text only when the
// volume is mounted.
TEST(VolumeListTest, AFileSystemTheProgramDoesNotReadIsNamedOnlyByItsMount) {
  test::TempDir dir;
  test::WriteFile(dir / "disk", std::vector<uint8_t>(64 * 512));  // no boot sector of a known kind
  InstallTexts({{"LocalDisk", "Local Disk"}});
  VolumeSource source;
  source.kernelName = "sdx1";
  source.devicePath = (dir / "sdx1").string();
  source.diskPath = (dir / "disk").string();
  source.major = 8;
  source.minor = 5;
  source.firstSector = 8;
  source.sectorCount = 32;
  const std::vector<MountEntry> mounts = {{8, 5, "/", dir.path().string(), "ext4", "/dev/sdx1"}};

  const auto mounted = BuildVolumeRecord(source, {}, mounts);
  ASSERT_TRUE(mounted.has_value());
  EXPECT_EQ(mounted->fsName, "ext4");
  EXPECT_EQ(mounted->fsKind, FsKind::Unknown);
  EXPECT_EQ(mounted->volumeLabel, "Local Disk");
  EXPECT_EQ(mounted->displayName, "Local Disk (sdx1: ext4)");
  EXPECT_EQ(mounted->mountPoint, dir.path().string());
  EXPECT_EQ(mounted->bootSector, BootSector{});
  EXPECT_EQ(mounted->volumeSerial, 0u);

  const auto unmounted = BuildVolumeRecord(source, {}, {});
  ASSERT_TRUE(unmounted.has_value());
  EXPECT_EQ(unmounted->fsName, "");
  EXPECT_EQ(unmounted->volumeLabel, "");
  // A whole disk is a volume only when it holds a file system.
  source.wholeDisk = true;
  // A whole disk with neither a known boot sector nor a mount is no volume; the mount's ext4 makes
  // it one.
  EXPECT_FALSE(BuildVolumeRecord(source, {}, {}).has_value());
  EXPECT_TRUE(BuildVolumeRecord(source, {}, mounts).has_value());
  InstallTexts({});
}

// A symlink and a path through . both name a.img. A different file and a missing one do not match.
TEST(SameDeviceTest, ComparesWhatThePathsNameNotHowTheyAreSpelt) {
  test::TempDir dir;
  test::WriteFile(dir / "a.img", {1});
  test::WriteFile(dir / "b.img", {1});
  fs::create_symlink(dir / "a.img", dir / "link");
  EXPECT_TRUE(SameDevice((dir / "a.img").string(), (dir / "link").string()));
  EXPECT_TRUE(SameDevice((dir / "a.img").string(), (dir.path() / "." / "a.img").string()));
  EXPECT_FALSE(SameDevice((dir / "a.img").string(), (dir / "b.img").string()));
  EXPECT_FALSE(SameDevice((dir / "a.img").string(), (dir / "missing").string()));
}

// A copy of an image attached read-only as a loop device with its
// partitions; detached however the test ends.
class LoopDevice {
 public:
  // losetup -f takes the first free loop device, --show prints its path, -r attaches it read-only
  // and -P has the kernel scan its partitions. On failure the output is kept as the reason and the
  // path stays empty.
  explicit LoopDevice(const fs::path& image) {
    std::string output;
    if (test::RunCommand("losetup -f --show -r -P '" + image.string() + "'", &output) != 0) {
      reason_ = output;
      return;
    }
    while (!output.empty() && std::isspace(static_cast<unsigned char>(output.back()))) output.pop_back();
    path_ = output;
  }
  // Detaches the device only if it was attached, however the test leaves the scope.
  ~LoopDevice() {
    if (!path_.empty()) test::RunCommand("losetup -d '" + path_ + "'");
  }
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

TEST(LoopDeviceTest, AnAttachedImageIsListedWithItsPartitions) {
  // Lists the real machine's disks; the test is skipped without root, or when the loop device or
  // its partitions cannot be set up.
  if (geteuid() != 0) GTEST_SKIP() << "attaching loop devices needs root";
  const fs::path image = test::Fixture("volumes_disk.sh", "volumes_disk.img");
  std::string loopPath;
  {
    LoopDevice loop(image);
    if (loop.path().empty()) GTEST_SKIP() << "losetup failed: " << loop.reason();
    loopPath = loop.path();
    const std::string name = fs::path(loopPath).filename().string();
    // The kernel reads the partition table as it attaches, where it may; in
    // a container it can leave that to partx.
    const fs::path last = "/sys/block/" + name + "/" + name + "p5";
    // Waits up to ten times 20 ms, 200 ms in all, for the fifth partition to appear before asking
    // partx to add the partitions.
    for (int i = 0; i < 10 && !fs::exists(last); ++i) usleep(20000);
    if (!fs::exists(last)) test::RunCommand("partx -a '" + loopPath + "'");
    if (!fs::exists(last)) GTEST_SKIP() << "the partitions of " << loopPath << " do not appear";

    std::vector<DiskInfo> disks;
    ASSERT_TRUE(EnumerateDisks(disks, {}));
    const DiskInfo* disk = FindByPath(disks, loopPath);
    ASSERT_NE(disk, nullptr) << loopPath << " is not listed";
    EXPECT_EQ(disk->sectorCount, 147456u);
    // A loop device has no vendor or model, so it is shown by its path.
    EXPECT_EQ(disk->displayName, loopPath);

    std::vector<std::string> found;
    for (const VolumeSource& source : ListVolumeSources({*disk}, {})) {
      const auto volume = BuildVolumeRecord(source, disks, ReadMountTable("/proc/self/mountinfo"));
      ASSERT_TRUE(volume.has_value()) << source.devicePath;
      EXPECT_EQ(volume->openPath, loopPath);
      EXPECT_EQ(volume->driveNumber, disk->driveNumber);
      found.push_back(volume->volumePath + " " + std::to_string(volume->firstSector) + " " + volume->fsName + " " +
                      volume->volumeLabel);
    }
    const std::string local = GetText("LocalDisk");
    // p4 gives no volume, and p5 has neither a file system nor a label, which leaves the two
    // trailing spaces.
    EXPECT_EQ(found, (std::vector<std::string>{loopPath + "p1 2048 FAT FAT VOL",
                                               loopPath + "p2 34816 NTFS " + kLongLabel,
                                               loopPath + "p3 67584 exFAT " + local, loopPath + "p5 102400  "}));
  }
  // Detached, the device has no backing file and drops out of the list,
  // unless another test has attached its own image there meanwhile.
  std::vector<DiskInfo> after;
  // The loop device is detached by now. If its backing file no longer names the image, the device
  // must be missing from the list or carry another image. If it still names the image, the detach
  // failed.
  EnumerateDisks(after, {});
  const std::string name = fs::path(loopPath).filename().string();
  std::string backing;
  std::getline(std::ifstream("/sys/block/" + name + "/loop/backing_file"), backing);
  if (backing != image.string()) {
    EXPECT_TRUE(FindByPath(after, loopPath) == nullptr || !backing.empty());
  } else {
    ADD_FAILURE() << loopPath << " is still attached";
  }
}

}  // namespace
}  // namespace vorsa
