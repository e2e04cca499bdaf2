// The disks and volumes of this machine, as the device picker offers them.
//
// Disks come from the kernel's block-device list; volumes are their
// partitions and any file system that fills a whole disk. Volumes carry no
// drive letter here: they are told apart by device, and `driveLetter` stays 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/mount_table.h"
#include "device/sector_reader.h"
#include "foundation/job_events.h"
#include "foundation/jobs.h"
#include "foundation/records.h"
#include "foundation/status_slot.h"

namespace vorsa {

// Where the kernel's views of the machine are found; tests point them at a
// made-up tree.
struct SystemPaths {
  std::filesystem::path sysfsRoot = "/sys";
  std::filesystem::path devRoot = "/dev";
  std::filesystem::path mountInfo = "/proc/self/mountinfo";
};

// Which entries the picker lets the user choose.
enum class DeviceListFilter : uint32_t {
  All = 0,        // every volume and disk
  Volumes = 1,    // volumes only
  Disks = 2,      // disks only
  Removable = 3,  // removable volumes and disks only
};

// The filter the picker uses for a mode; `removableOnly` is the edition's
// switch that shows only removable devices in every mode.
DeviceListFilter FilterForMode(RecoveryMode mode, bool removableOnly);

// Where the listing stands, for a progress display. The status records of the
// progress window are built from these calls.
class EnumerationProgress {
 public:
  virtual ~EnumerationProgress() = default;
  virtual void ExaminingDisk(const std::string& devicePath) = 0;
  virtual void VolumeFound(size_t volumesSoFar, const DiskInfo& volume) = 0;
  // The listing has ended, whether or not it ran to its end.
  virtual void Finished() {}
};

// Progress as the progress window shows it: a step text per disk examined and
// an enumeration record per volume found, through the process's status slot.
// A record is dropped while the window has not taken the previous one, except
// the last, which Finished() hands over whatever waits.
class StatusSlotProgress final : public EnumerationProgress {
 public:
  void ExaminingDisk(const std::string& devicePath) override;
  void VolumeFound(size_t volumesSoFar, const DiskInfo& volume) override;
  void Finished() override;

 private:
  std::optional<EnumerationStatus> last_;
};

// Disks that exist but that this process cannot open (RefusedDisk): they
// are listed with the reason, and the user must be told what to do about it.
struct EnumerationReport {
  std::vector<RefusedDisk> refused;
};

struct EnumerationSetup {
  SystemPaths paths;
  EnumerationProgress* progress = nullptr;  // optional
  EnumerationReport* report = nullptr;      // optional
};

// Appends the machine's disks to `out`, numbered from 0 in the kernel's name
// order: sd, nvme, vd and mmcblk disks, and loop devices with a backing file.
// A disk this process cannot open is listed with its size and name from
// sysfs and the reason in `openRefusal` (and in the report); disks without
// a device node or without a medium, and those holding no sector, are left
// out. True when at least one disk was listed.
bool EnumerateDisks(std::vector<DiskInfo>& out, const EnumerationSetup& setup);

// A partition, or a disk without partitions that may hold a file system.
struct VolumeSource {
  std::string kernelName;   // "sdb1"
  std::string devicePath;   // its own node, "/dev/sdb1"
  std::string diskPath;     // the node of the disk it lies on
  bool wholeDisk = false;   // the disk itself, which is a volume only when it holds a file system
  uint32_t major = 0;
  uint32_t minor = 0;
  uint64_t firstSector = 0;  // on the disk
  uint64_t sectorCount = 0;
};

// The partitions of `disks` in disk order, and each disk without partitions.
std::vector<VolumeSource> ListVolumeSources(const std::vector<DiskInfo>& disks, const SystemPaths& paths);

// The volume record of one source: placed on its disk, named and labelled
// from its own boot sector and directories, with its mount point and free
// space when mounted. Nothing for a whole disk that holds no file system the
// program reads and is not mounted. On a disk that cannot be opened, the
// file system is known only from the mount table, and the volume carries
// the disk's refusal.
std::optional<DiskInfo> BuildVolumeRecord(const VolumeSource& source, const std::vector<DiskInfo>& disks,
                                          const std::vector<MountEntry>& mounts);

// Names a volume record placed on `disk` from its first sector: the kinds
// the program reads by their boot sector, with label, serial and a copy of
// the sector; any other file system only by `mountedFsType`, the mount
// table's name for it (empty when not mounted).
void NameVolumeFileSystem(DiskInfo& volume, const DeviceHandle& disk, std::string_view mountedFsType);

// "LABEL (DEVICE: FS)": the label only when it has 1 to 31 characters.
std::string VolumeDisplayName(const DiskInfo& volume, const std::string& deviceName);

// The enumeration worker, counted among the live threads while it runs: fills
// the process's disk and volume lists and marks the word Finished; a machine
// without disks, or a stop request, leaves both lists empty and the word at
// StopRequested. The lists it made are left in `disks` and `volumes` too,
// when given.
void GetAllPartInfoThread(ScanTask& word, const EnumerationSetup& setup, std::vector<DiskInfo>* disks = nullptr,
                          std::vector<DiskInfo>* volumes = nullptr);

// Device enumeration as a job of its own thread: its progress (a step text
// per disk examined, an enumeration record per volume found; `progress`
// says them, else StatusSlotProgress) and, before its end, DevicesListed
// with the lists, which are also left as the process's lists. It ends
// Completed, or Stopped on a stop or a machine without disks.
class DeviceListJob {
 public:
  explicit DeviceListJob(SystemPaths paths = {}, FrontEnd* frontEnd = nullptr,
                         EnumerationProgress* progress = nullptr);
  // Cancels the listing and waits for its thread.
  ~DeviceListJob();
  DeviceListJob(const DeviceListJob&) = delete;
  DeviceListJob& operator=(const DeviceListJob&) = delete;

  JobHandle job() const { return JobHandle(control_); }
  void Wait();

 private:
  std::shared_ptr<JobControl> control_;
  std::thread thread_;
};

// The picker's list: every volume, then every disk, each selectable as the
// filter says. The lists are not changed, so a later merge with another
// filter starts afresh.
std::vector<DiskInfo> MergeForPicker(DeviceListFilter filter, const std::vector<DiskInfo>& volumes,
                                     const std::vector<DiskInfo>& disks);
std::vector<DiskInfo> MergeForPicker(DeviceListFilter filter);

// The picker keeps at most one image: `image` takes the place of the list's
// image entry, or is appended when there is none. An image is scanned in
// every mode, so it is always selectable.
void PlaceImageDevice(std::vector<DiskInfo>& pickerList, DiskInfo image);

// What to tell the user when no disk was listed, and why the refused disks
// could not be opened.
std::string NoDiskMessage(const EnumerationReport& report);
// "PATH: REASON"; the reason says what to do about it (RefusalReason).
std::string RefusalText(const RefusedDisk& disk);
std::string RefusalReason(const std::string& path, int error);

// Whether two paths name the same device or image file, whatever the
// spelling (a symlink, /dev/disk/by-id, ...).
bool SameDevice(const std::string& a, const std::string& b);

}  // namespace vorsa
