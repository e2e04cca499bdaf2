/*
 * Tests partition records. VolumeToPartInfo copies every partition field of a volume and leaves
 * the catalogue empty. PartInfo cannot be copied: DescribeCopy gives a copy without the catalogue,
 * and a move hands the catalogue over. Removable image sizes stop at 135 GiB, and ScanTask's two
 * finishing calls treat stop requests and pauses differently.
 */
#include "foundation/records.h"

#include <gtest/gtest.h>

namespace vorsa {
namespace {

TEST(VolumeToPartInfo, CopiesTheVolumeFields) {
  DiskInfo volume;
  volume.removable = 1;
  volume.firstSector = 2048;
  volume.sectorCount = 81920;
  volume.displayName = "SAMPLE (sdb1 FAT32)";
  volume.freeSectors = 100;
  volume.fsKind = FsKind::Fat32;
  volume.volumePath = "/dev/sdb1";
  volume.volumeLabel = "SAMPLE";
  volume.fsName = "FAT32";
  volume.volumeSerial = 0xCAFE;
  volume.bootSector[510] = 0x55;
  volume.modelName = "USB stick";
  volume.openPath = "/dev/sdb";
  volume.diskSectorCount = 1 << 20;
  volume.driveNumber = 3;
  volume.deviceKind = DeviceKind::Folder;
  volume.sourcePath = "/media/stick/Photos";
  volume.selectable = 1;  // not a partition field

  // Fields not set on the volume, such as the table role and the node table, come back empty.
  const PartInfo part = VolumeToPartInfo(volume);
  EXPECT_EQ(part.removable, 1u);
  EXPECT_EQ(part.firstSector, 2048u);
  EXPECT_EQ(part.sectorCount, 81920u);
  EXPECT_EQ(part.displayName, volume.displayName);
  EXPECT_EQ(part.freeSectors, 100u);
  EXPECT_EQ(part.fsKind, FsKind::Fat32);
  EXPECT_EQ(part.volumePath, "/dev/sdb1");
  EXPECT_EQ(part.volumeLabel, "SAMPLE");
  EXPECT_EQ(part.fsName, "FAT32");
  EXPECT_EQ(part.volumeSerial, 0xCAFEu);
  EXPECT_EQ(part.bootSector[510], 0x55);
  EXPECT_EQ(part.modelName, "USB stick");
  EXPECT_EQ(part.openPath, "/dev/sdb");
  EXPECT_EQ(part.diskSectorCount, 1u << 20);
  EXPECT_EQ(part.driveNumber, 3u);
  EXPECT_EQ(part.deviceKind, DeviceKind::Folder);
  EXPECT_EQ(part.sourcePath, "/media/stick/Photos");
  EXPECT_EQ(part.tableRole, 0u);
  EXPECT_EQ(part.table.nodeCount, 0u);
}

TEST(PartInfo, MovingHandsTheCatalogueOver) {
  // Checked at compile time: the record can only be moved.
  static_assert(!std::is_copy_constructible_v<PartInfo>, "a catalogue has exactly one owner");
  PartInfo part;
  part.displayName = "NTFS";
  part.table.SetCapacity(6);
  part.table.nodeCount = 6;
  part.allocTable = {1, 2, 3};

  // Descriptive fields are copied; the node table and allocation table are left empty.
  const PartInfo description = part.DescribeCopy();
  EXPECT_EQ(description.displayName, "NTFS");
  EXPECT_EQ(description.table.capacity(), 0u);
  EXPECT_TRUE(description.allocTable.empty());

  PartInfo owner = std::move(part);
  EXPECT_EQ(owner.table.nodeCount, 6u);
  EXPECT_EQ(owner.allocTable.size(), 3u);
}

TEST(ImageRemovable, BelowOneHundredThirtyFiveGibibytes) {
  // 0x21C0000000 is 540 * 2^28 = 135 GiB; sizes below it count as removable and the limit itself
  // does not.
  EXPECT_TRUE(IsRemovableImageSize(0x21C0000000ULL - 1));
  EXPECT_FALSE(IsRemovableImageSize(0x21C0000000ULL));
}

TEST(ScanTask, FinishingNeverOverwritesAStopRequest) {
  ScanTask task;
  // A fresh task counts as running, so it becomes Finished.
  task.FinishIfRunning();
  EXPECT_EQ(task.Get(), RunState::Finished);

  task.Set(RunState::StopRequested);
  task.FinishIfRunning();
  EXPECT_EQ(task.Get(), RunState::StopRequested);

  task.Set(RunState::Paused);
  // A pause is not running, so FinishIfRunning leaves it.
  task.FinishIfRunning();
  EXPECT_EQ(task.Get(), RunState::Paused);
  task.FinishUnlessStopped();  // all work done: a late pause holds nothing back
  EXPECT_EQ(task.Get(), RunState::Finished);

  task.Set(RunState::StopRequested);
  // Only a stop request survives FinishUnlessStopped.
  task.FinishUnlessStopped();
  EXPECT_EQ(task.Get(), RunState::StopRequested);
}

}  // namespace
}  // namespace vorsa
