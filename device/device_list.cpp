/*
 * Builds the lists of whole disks and volumes that the device picker shows, from the sysfs block
 * tree, the device nodes and the mount table. EnumerateDisks picks the whole disks from the block
 * folder, ListVolumeSources finds each disk's partitions, and BuildVolumeRecord reads each
 * partition's boot sector through its disk to name its file system. ListDevices runs these in that
 * order, checking the task's stop request between volumes. DeviceListJob does all of it on its own
 * thread through GetAllPartInfoThread, which first clears the shared Devices() lists and fills
 * them only when the run is not stopped. MergeForPicker then puts volumes before disks and marks
 * which entries can be chosen.
 */
#include "device/device_list.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>

#include "device/sector_reader.h"
#include "device/volume_label.h"
#include "foundation/live_threads.h"
#include "foundation/texts.h"
#include "foundation/utf16.h"
#include "layout/volume_boot.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// A sysfs attribute without its trailing newline and padding; empty when it
// cannot be read.
std::string ReadAttribute(const fs::path& path) {
  std::ifstream in(path);
  std::string text;
  // Reading up to a NUL takes the whole attribute, newlines included, in one call; a file that
  // does not open leaves the text empty.
  std::getline(in, text, '\0');
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

std::optional<uint64_t> ReadNumber(const fs::path& path) {
  const std::string text = ReadAttribute(path);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole trimmed text must be a decimal number: "0x10" stops after the "0" and is refused,
  // and a value too large for 64 bits fails with out of range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "major:minor" of a sysfs "dev" attribute.
bool ReadDeviceNumbers(const fs::path& path, uint32_t& major, uint32_t& minor) {
  const std::string text = ReadAttribute(path);
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  const char* begin = text.data();
  auto first = std::from_chars(begin, begin + colon, major);
  auto second = std::from_chars(begin + colon + 1, begin + text.size(), minor);
  // Both halves must be digits and fill their side: "8:16" gives 8 and 16, while "8:" fails
  // because the minor has no digits.
  return first.ec == std::errc() && first.ptr == begin + colon && second.ec == std::errc() &&
         second.ptr == begin + text.size();
}

bool AllOf(std::string_view text, int (*test)(int)) {
  // Empty text passes no test, so a bare "sd" or "loop" is never a whole disk.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}

// The families of whole disks the picker lists, in the order they are shown.
// Partitions, RAM disks, eMMC boot areas and the like are not whole disks.
constexpr std::array<std::string_view, 5> kDiskFamilies = {"sd", "nvme", "vd", "mmcblk", "loop"};

std::optional<size_t> DiskFamily(std::string_view name) {
  for (size_t i = 0; i < kDiskFamilies.size(); ++i) {
    const std::string_view prefix = kDiskFamilies[i];
    if (!name.starts_with(prefix)) continue;
    const std::string_view tail = name.substr(prefix.size());
    bool whole = false;
    if (prefix == "sd" || prefix == "vd") {
      // Letters only: "sda" and "sdaa" are disks, "sda1" is a partition.
      whole = AllOf(tail, islower);
    } else if (prefix == "nvme") {
      // nvme<controller>n<namespace>; the nvme<c>c<p>n<n> paths of a multipath
      // namespace are hidden behind it.
      const size_t n = tail.find('n');
      // "nvme0n1" splits into "0" and "1" and is whole; "nvme0n1p2" fails after the n and
      // "nvme0c1n1" fails before it.
      whole = n != std::string_view::npos && AllOf(tail.substr(0, n), isdigit) && AllOf(tail.substr(n + 1), isdigit);
    } else {
      // mmcblk0 and loop7 are whole; mmcblk0p1 and mmcblk0boot0 are not.
      whole = AllOf(tail, isdigit);
    }
    // The index into kDiskFamilies is returned, and it becomes the first sort key of the list.
    if (whole) return i;
  }
  return std::nullopt;
}

// Orders names as the kernel hands them out: sda < sdz < sdaa, loop2 < loop10.
// Names split into runs of digits and of other characters; a shorter run
// sorts first (numbers without their leading zeros).
bool NaturalLess(std::string_view a, std::string_view b) {
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  auto nextRun = [&](std::string_view& text) {
    size_t end = 1;
    while (end < text.size() && isDigit(text[end]) == isDigit(text[0])) ++end;
    std::string_view run = text.substr(0, end);
    text.remove_prefix(end);
    if (isDigit(run[0]))
      while (run.size() > 1 && run[0] == '0') run.remove_prefix(1);
    return run;
  };
  while (!a.empty() && !b.empty()) {
    const std::string_view ra = nextRun(a), rb = nextRun(b);
    // Against equal digit runs, "2" beats "10" by length; against letter runs, "sdz" beats "sdaa"
    // the same way.
    if (ra.size() != rb.size()) return ra.size() < rb.size();
    if (ra != rb) return ra < rb;
  }
  // When one name runs out, it sorts first; names that differ only in leading zeros compare equal.
  return a.size() < b.size();
}

bool IsListedDisk(const fs::path& dir, std::string_view name) {
  // A hidden block device is one the kernel itself marks hidden, such as a multipath path.
  if (ReadAttribute(dir / "hidden") == "1") return false;
  // An unattached loop device has no backing file and nothing to read.
  if (name.starts_with("loop")) return !ReadAttribute(dir / "loop" / "backing_file").empty();
  return true;
}

// Calls `visit` with each entry of `dir`. sysfs folders vanish while they are
// read when a device is unplugged: that ends the walk, it never throws.
template <typename Visit>
void ForEachEntry(const fs::path& dir, Visit visit) {
  std::error_code error;
  // The error_code overloads turn a failed open or step into the end of the loop instead of an
  // exception.
  for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) visit(it->path());
}

struct DiskCandidate {
  size_t family;
  std::string name;
};

std::vector<DiskCandidate> ListDiskCandidates(const fs::path& blockDir) {
  std::vector<DiskCandidate> found;
  ForEachEntry(blockDir, [&](const fs::path& entry) {
    const std::string name = entry.filename().string();
    const auto family = DiskFamily(name);
    if (family && IsListedDisk(entry, name)) found.push_back({*family, name});
  });
  // Family first, then natural order: every sd disk comes before every nvme disk, and loop2 before
  // loop10.
  std::sort(found.begin(), found.end(), [](const DiskCandidate& a, const DiskCandidate& b) {
    return a.family != b.family ? a.family < b.family : NaturalLess(a.name, b.name);
  });
  return found;
}

// The vendor and model the device reports, as "VENDOR MODEL"; empty when it
// names no model (virtio disks report only a numeric vendor id).
std::string DiskIdentity(const fs::path& dir) {
  const fs::path device = dir / "device";
  std::string model = ReadAttribute(device / "model");
  if (model.empty()) model = ReadAttribute(device / "name");  // MMC and SD cards
  if (model.empty()) return {};
  std::string vendor = ReadAttribute(device / "vendor");
  // A vendor that starts with "0x" is a numeric id, so the model stands alone.
  if (vendor.starts_with("0x")) vendor.clear();
  return vendor.empty() ? model : vendor + " " + model;
}

// Removable when the kernel says so, or when the disk hangs off a USB bus,
// which the kernel does not flag for USB hard disks.
bool IsRemovableDisk(const fs::path& sysfsRoot, const fs::path& dir) {
  if (ReadAttribute(dir / "removable") == "1") return true;
  std::error_code error;
  const fs::path real = fs::canonical(dir, error);
  const fs::path root = fs::canonical(sysfsRoot, error);
  if (error) return false;
  // The block entry is a link into the devices tree; the resolved path below the sysfs root is
  // searched for a component whose name starts with "usb".
  for (const fs::path& part : real.lexically_relative(root))
    if (part.string().starts_with("usb")) return true;
  return false;
}

// Why this process cannot open `path` for reading (its errno), or 0. A
// missing node and a drive without a medium say nothing about a disk: -1,
// and the disk is not listed.
int OpenRefusal(const std::string& path) {
  // The node is only opened to learn whether it can be; O_NONBLOCK and O_NOCTTY keep the open from
  // waiting or taking a terminal.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // Any other errno, such as EACCES, is returned as a reason to show beside the disk.
  return errno == ENOENT || errno == ENOMEDIUM || errno == ENXIO ? -1 : errno;
}

std::string GroupOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  // A group entry larger than the 16 KiB buffer, or none at all, gives an empty name, and
  // RefusalReason then falls back to the plain root message.
  if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return found->gr_name;
}

// Counts characters, not bytes, of UTF-8 text.
size_t CharacterCount(std::string_view text) {
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

constexpr size_t kLongestShownLabel = 31;

uint64_t FreeSectorsAt(const std::string& mountPoint) {
  struct statvfs st {};
  if (::statvfs(mountPoint.c_str(), &st) != 0) return 0;
  // Free blocks in f_frsize units become sectors: 1000 blocks of 4096 bytes give 8000 sectors of
  // 512 bytes.
  return static_cast<uint64_t>(st.f_bfree) * st.f_frsize / kSectorSize;
}

}  // namespace

std::string VolumeDisplayName(const DiskInfo& volume, const std::string& deviceName) {
  const size_t length = CharacterCount(volume.volumeLabel);
  // An empty label, or one longer than 31 characters, is left out: "DATA" on sdb1 with FAT32 shows
  // "DATA (sdb1: FAT32)", and with no label it shows " (sdb1: FAT32)".
  std::string name = length >= 1 && length <= kLongestShownLabel ? volume.volumeLabel : std::string();
  return name + " (" + deviceName + ": " + volume.fsName + ")";
}

void NameVolumeFileSystem(DiskInfo& volume, const DeviceHandle& disk, std::string_view mountedFsType) {
  BootSector boot{};
  // firstSector counts from the start of the disk, since the handle is the whole disk's.
  ReadSectors(disk, boot.data(), volume.firstSector, 1);  // a failed read leaves zeros, which no test accepts
  const VolumeIdentity identity =
      IdentifyVolume(VolumeSectors(disk, volume.firstSector, volume.sectorCount), boot, mountedFsType);
  if (identity.fsName.empty()) return;  // no file system: name, label and serial stay empty
  volume.fsName = identity.fsName;
  volume.volumeLabel = identity.label.empty() ? GetText("LocalDisk") : identity.label;
  volume.fsKind = identity.kind;
  // A file system that is named but of unknown kind keeps its name and label, but gets no boot
  // sector copy and no serial.
  if (volume.fsKind == FsKind::Unknown) return;
  volume.bootSector = boot;
  volume.volumeSerial = SerialFromBootSector(volume.bootSector, volume.fsKind);
}

DeviceListFilter FilterForMode(RecoveryMode mode, bool removableOnly) {
  // A removable-only request overrides every mode.
  if (removableOnly) return DeviceListFilter::Removable;
  switch (mode) {
    case RecoveryMode::DeepScan: return DeviceListFilter::All;
    case RecoveryMode::UsbCard: return DeviceListFilter::Removable;
    case RecoveryMode::LostPartition: return DeviceListFilter::Disks;
    default: return DeviceListFilter::Volumes;
  }
}

bool EnumerateDisks(std::vector<DiskInfo>& out, const EnumerationSetup& setup) {
  const fs::path blockDir = setup.paths.sysfsRoot / "block";
  bool found = false;
  uint32_t number = 0;
  for (const DiskCandidate& candidate : ListDiskCandidates(blockDir)) {
    const fs::path dir = blockDir / candidate.name;
    const std::string path = (setup.paths.devRoot / candidate.name).string();
    if (setup.progress) setup.progress->ExaminingDisk(path);
    // The kernel counts a disk's size in 512-byte units whatever its sector size.
    std::optional<uint64_t> sectors = ReadNumber(dir / "size");
    std::string refusal;
    if (const int error = OpenRefusal(path); error < 0) {
      continue;
    } else if (error > 0) {
      // Listed all the same, with what sysfs knows of it: the user sees the
      // disk and why it cannot be read, not a list that silently lacks it.
      if (setup.report) setup.report->refused.push_back({path, error});
      // This disk is still listed, with sysfs size only; if sysfs has no size, it is dropped
      // below.
      refusal = RefusalReason(path, error);
    } else {
      auto handle = OpenByPath(path);
      if (!handle) continue;
      if (!sectors) sectors = handle->byteSize / kSectorSize;
      Close(*handle);
    }
    if (sectors.value_or(0) == 0) continue;

    DiskInfo disk;
    disk.openRefusal = refusal;
    disk.deviceKind = DeviceKind::Disk;
    // Only listed disks take a number, so numbers run 0, 1, 2 without gaps.
    disk.driveNumber = number++;
    const std::string identity = DiskIdentity(dir);
    disk.displayName = identity.empty() ? path : identity;
    disk.modelName = disk.displayName;
    disk.openPath = path;
    disk.sectorCount = *sectors;
    disk.diskSectorCount = *sectors;
    disk.removable = IsRemovableDisk(setup.paths.sysfsRoot, dir) ? 1 : 0;
    out.push_back(std::move(disk));
    found = true;
  }
  // False when no disk is listed at all, which makes ListDevices stop the task.
  return found;
}

std::vector<VolumeSource> ListVolumeSources(const std::vector<DiskInfo>& disks, const SystemPaths& paths) {
  // An extended partition shows up as a partition of two sectors: the link to
  // its chain, never a file system.
  constexpr uint64_t kLargestContainerStub = 2;
  std::vector<VolumeSource> sources;
  for (const DiskInfo& disk : disks) {
    const std::string diskName = fs::path(disk.openPath).filename().string();
    const fs::path dir = paths.sysfsRoot / "block" / diskName;
    std::vector<std::pair<uint64_t, VolumeSource>> partitions;
    ForEachEntry(dir, [&](const fs::path& entry) {
      // Only partition folders have a "partition" attribute; queue, holders and the like are
      // skipped.
      const auto number = ReadNumber(entry / "partition");
      if (!number) return;
      VolumeSource source;
      source.kernelName = entry.filename().string();
      source.devicePath = (paths.devRoot / source.kernelName).string();
      source.diskPath = disk.openPath;
      source.firstSector = ReadNumber(entry / "start").value_or(0);
      source.sectorCount = ReadNumber(entry / "size").value_or(0);
      if (source.sectorCount <= kLargestContainerStub) return;
      // A partition without its device numbers cannot be matched to the mount table, so it is not
      // listed.
      if (!ReadDeviceNumbers(entry / "dev", source.major, source.minor)) return;
      partitions.emplace_back(*number, std::move(source));
    });
    // Directory order is arbitrary; the partition number restores the table's order.
    std::sort(partitions.begin(), partitions.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& partition : partitions) sources.push_back(std::move(partition.second));

    // A disk without partitions is offered as one volume, which BuildVolumeRecord keeps only if it
    // finds a file system on it.
    if (partitions.empty()) {
      VolumeSource whole;
      whole.kernelName = diskName;
      whole.devicePath = disk.openPath;
      whole.diskPath = disk.openPath;
      whole.wholeDisk = true;
      whole.sectorCount = disk.sectorCount;
      if (ReadDeviceNumbers(dir / "dev", whole.major, whole.minor)) sources.push_back(std::move(whole));
    }
  }
  return sources;
}

std::optional<DiskInfo> BuildVolumeRecord(const VolumeSource& source, const std::vector<DiskInfo>& disks,
                                          const std::vector<MountEntry>& mounts) {
  DiskInfo volume;
  volume.deviceKind = DeviceKind::Volume;
  volume.firstSector = source.firstSector;
  volume.sectorCount = source.sectorCount;
  volume.volumePath = source.devicePath;
  // The disk's path is the one opened, with firstSector giving the volume's place on it.
  volume.openPath = source.diskPath;
  const MountEntry* mount = FindMount(mounts, source.major, source.minor);
  if (mount) {
    volume.mountPoint = mount->mountPoint;
    volume.freeSectors = FreeSectorsAt(volume.mountPoint);
  }
  // Volumes are read through their disk, at absolute sector numbers.
  const auto disk = std::find_if(disks.begin(), disks.end(),
                                 [&](const DiskInfo& d) { return d.openPath == source.diskPath; });
  if (disk != disks.end()) {
    volume.driveNumber = disk->driveNumber;
    volume.modelName = disk->modelName;
    volume.diskSectorCount = disk->diskSectorCount;
    volume.removable = disk->removable;
    volume.openRefusal = disk->openRefusal;
  }
  // A refusal copied from the disk means the disk cannot be opened, so no boot sector is read.
  if (!volume.openRefusal.empty()) {
    // Nothing of it can be read: the mount table alone names its file system.
    if (mount) {
      volume.fsName = mount->fsType;
      volume.volumeLabel = GetText("LocalDisk");
    }
  } else {
    auto handle = OpenByPath(source.diskPath);
    // A disk that opened while disks were listed but fails now drops the volume.
    if (!handle) return std::nullopt;
    NameVolumeFileSystem(volume, *handle, mount ? std::string_view(mount->fsType) : std::string_view());
    Close(*handle);
  }
  // A whole disk that has no file system is listed as a disk only, never also as a volume.
  if (source.wholeDisk && volume.fsName.empty()) return std::nullopt;
  volume.displayName = VolumeDisplayName(volume, source.kernelName);
  return volume;
}

namespace {

bool ListDevices(ScanTask& word, const EnumerationSetup& setup, std::vector<DiskInfo>& disks,
                 std::vector<DiskInfo>& volumes) {
  if (!EnumerateDisks(disks, setup)) {
    // Setting the stop state makes the caller keep the emptied device lists.
    word.Set(RunState::StopRequested);
    return false;
  }
  const std::vector<MountEntry> mounts = ReadMountTable(setup.paths.mountInfo);
  for (const VolumeSource& source : ListVolumeSources(disks, setup.paths)) {
    // A stop request ends the walk between volumes, and nothing found so far is kept.
    if (word.Is(RunState::StopRequested)) return false;
    auto volume = BuildVolumeRecord(source, disks, mounts);
    if (!volume) continue;
    volumes.push_back(std::move(*volume));
    if (setup.progress) setup.progress->VolumeFound(volumes.size(), volumes.back());
  }
  // A stop that came during the last volume still leaves the lists empty.
  return !word.Is(RunState::StopRequested);
}

}  // namespace

void GetAllPartInfoThread(ScanTask& word, const EnumerationSetup& setup, std::vector<DiskInfo>* disksMade,
                          std::vector<DiskInfo>* volumesMade) {
  LiveThread counted;
  DeviceState& devices = Devices();
  // Clearing first means a stopped or empty run leaves no stale lists behind.
  devices.diskList.clear();
  devices.volumeList.clear();
  std::vector<DiskInfo> disks;
  std::vector<DiskInfo> volumes;
  const bool listed = ListDevices(word, setup, disks, volumes);
  // Progress is told it is finished whether or not the run was stopped.
  if (setup.progress) setup.progress->Finished();
  if (!listed) return;
  // The copies for the caller are made before the lists are moved into the shared state.
  if (disksMade) *disksMade = disks;
  if (volumesMade) *volumesMade = volumes;
  devices.diskList = std::move(disks);
  devices.volumeList = std::move(volumes);
  word.FinishIfRunning();
}

DeviceListJob::DeviceListJob(SystemPaths paths, FrontEnd* frontEnd, EnumerationProgress* progress)
    : control_(std::make_shared<JobControl>(JobKind::DeviceList, frontEnd)) {
  thread_ = std::thread([this, paths = std::move(paths), progress] {
    JobScope working(*control_);
    JobFinished finished;
    try {
      StatusSlotProgress statusRecords;
      EnumerationReport report;
      DevicesListed listed;
      // Without a given progress sink, the status slot receives the progress.
      GetAllPartInfoThread(control_->word(), {paths, progress ? progress : &statusRecords, &report}, &listed.disks,
                           &listed.volumes);
      listed.refused = std::move(report.refused);
      control_->Post(std::move(listed));
    } catch (...) {
      // An exception is kept as the job's failure, so Finish is still called after it.
      finished = FailedBy(std::current_exception());
    }
    control_->Finish(std::move(finished));
  });
}

DeviceListJob::~DeviceListJob() {
  // The thread uses this object's members, so the destructor waits for it to end after cancelling.
  control_->Cancel();
  Wait();
}

void DeviceListJob::Wait() {
  if (thread_.joinable()) thread_.join();
}

void StatusSlotProgress::ExaminingDisk(const std::string& devicePath) {
  Status().PostStepText(GetText("GetDevInfoTitle"), GetText("GetDevInfo"), devicePath);
}

void StatusSlotProgress::VolumeFound(size_t volumesSoFar, const DiskInfo& volume) {
  // Status texts are cut to 127 UTF-16 units.
  constexpr size_t kTextUnits = 127;
  EnumerationStatus status;
  status.volumesFound = static_cast<uint32_t>(volumesSoFar);
  status.volumeBeingExamined = fs::path(volume.volumePath).filename().string();
  status.fsName = TruncateToUtf16Units(volume.fsName, kTextUnits);
  status.volumeLabel = TruncateToUtf16Units(volume.volumeLabel, kTextUnits);
  // The latest status is kept so that Finished can post it again as the final one.
  last_ = status;
  Status().PostStatus(status);
}

void StatusSlotProgress::Finished() {
  if (last_) Status().PostFinalStatus(*last_);
}

std::vector<DiskInfo> MergeForPicker(DeviceListFilter filter, const std::vector<DiskInfo>& volumes,
                                     const std::vector<DiskInfo>& disks) {
  auto chosen = [filter](const DiskInfo& entry) {
    switch (filter) {
      case DeviceListFilter::All: return true;
      case DeviceListFilter::Volumes: return entry.deviceKind == DeviceKind::Volume;
      case DeviceListFilter::Disks: return entry.deviceKind == DeviceKind::Disk;
      case DeviceListFilter::Removable: return entry.removable == 1;
    }
    return false;
  };
  std::vector<DiskInfo> out;
  out.reserve(volumes.size() + disks.size());
  // Volumes come first, then disks, each list in its own order.
  for (const auto* list : {&volumes, &disks}) {
    for (const DiskInfo& entry : *list) {
      out.push_back(entry);
      // An entry outside the filter, or one that cannot be opened, stays visible but cannot be
      // chosen.
      out.back().selectable = chosen(entry) && entry.openRefusal.empty() ? 1 : 0;
    }
  }
  return out;
}

std::vector<DiskInfo> MergeForPicker(DeviceListFilter filter) {
  const DeviceState& devices = Devices();
  return MergeForPicker(filter, devices.volumeList, devices.diskList);
}

void PlaceImageDevice(std::vector<DiskInfo>& pickerList, DiskInfo image) {
  image.selectable = 1;
  const auto old = std::find_if(pickerList.begin(), pickerList.end(),
                                [](const DiskInfo& entry) { return entry.deviceKind == DeviceKind::Image; });
  // At most one image entry is kept: a new image replaces the old one in its place.
  if (old != pickerList.end())
    *old = std::move(image);
  else
    pickerList.push_back(std::move(image));
}

std::string RefusalReason(const std::string& path, int error) {
  const std::string_view text = std::strerror(error);
  // Errors other than access denied show the system's text alone.
  if (error != EACCES && error != EPERM) return std::string(text);
  // Refused to root under EPERM gets its own message, since running as root would not help.
  if (error == EPERM && geteuid() == 0) return FormatText(GetText("DevOpenRefusedToRoot"), {text});
  const std::string group = GroupOf(path);
  // A node owned by a group other than root suggests joining that group as well as using root.
  if (!group.empty() && group != "root")
    return FormatText(GetText("DevOpenNeedsRootOrGroup"), {text, std::string_view(group)});
  return FormatText(GetText("DevOpenNeedsRoot"), {text});
}

std::string RefusalText(const RefusedDisk& disk) { return disk.path + ": " + RefusalReason(disk.path, disk.error); }

std::string NoDiskMessage(const EnumerationReport& report) {
  if (report.refused.empty()) return GetText("DevNoDisk");
  std::string refused;
  // Several refusals are joined into one message, separated by "; ".
  for (size_t i = 0; i < report.refused.size(); ++i) refused += (i ? "; " : "") + RefusalText(report.refused[i]);
  return FormatText(GetText("DevNoDiskOpened"), {std::string_view(refused)});
}

bool SameDevice(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  // Two block nodes are the same device when their device numbers match, as with a node and a link
  // to it.
  if (S_ISBLK(sa.st_mode) && S_ISBLK(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
  // A block node and a plain file are never the same; two plain files must share device and inode,
  // and a path that cannot be stat'd matches nothing.
  return !S_ISBLK(sa.st_mode) && !S_ISBLK(sb.st_mode) && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace vorsa
