/*
 * Tests AddRealPartitions, which turns the file-system volumes known for a scan into real
 * partitions of the scanned device. The fixture holds eight volumes on two disks, some duplicated,
 * of unknown kind, outside the range or failing to parse. The injected parser logs every first
 * sector it is asked about, and the event sink logs what is reported. Run collects the first
 * sectors of the returned partitions and checks that each is realPart 1 and named disk@first. The
 * fixture's starts, parsed and events fields persist across Run calls within one test, so a second
 * pass sees what the first recorded.
 */
#include "device/real_partitions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/events.h"

namespace vorsa {
namespace {

// Every volume spans 50 sectors and is named disk@first, the name Run expects back on each
// partition made from it.
DiskInfo Volume(const std::string& disk, uint64_t first, FsKind kind) {
  DiskInfo volume;
  volume.deviceKind = DeviceKind::Volume;
  volume.openPath = disk;
  volume.firstSector = first;
  volume.sectorCount = 50;
  volume.fsKind = kind;
  volume.displayName = disk + "@" + std::to_string(first);
  return volume;
}

DiskInfo Device(DeviceKind kind, uint64_t first, uint64_t count) {
  DiskInfo device;
  device.deviceKind = kind;
  device.openPath = "/dev/a";
  device.firstSector = first;
  device.sectorCount = count;
  return device;
}

class RealPartitionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each event becomes "code text", with " queued" appended for queued events, so tests compare
    // plain strings.
    InstallEventSink([this](uint32_t code, std::string_view text, bool queued) {
      events.push_back(std::to_string(code) + " " + std::string(text) + (queued ? " queued" : ""));
    });
  }
  // The sink captures this fixture, so it is removed before the fixture goes away.
  void TearDown() override { InstallEventSink(nullptr); }

  std::vector<uint64_t> Run(const DiskInfo& current, bool parse) {
    RealPartitionSetup setup;
    setup.parseFileSystems = parse;
    // The parser stub logs each first sector it sees, then reports success for every start except
    // 400.
    setup.parse = [this](PartInfo& part) {
      parsed.push_back(part.firstSector);
      return part.firstSector != 400;  // the FAT32 volume at 400 does not parse
    };
    std::vector<uint64_t> firsts;
    for (const PartInfo& part : AddRealPartitions(word, current, volumes, starts, setup)) {
      EXPECT_EQ(part.realPart, 1u);
      EXPECT_EQ(part.displayName, "/dev/a@" + std::to_string(part.firstSector));
      firsts.push_back(part.firstSector);
    }
    return firsts;
  }

  const std::vector<DiskInfo> volumes = {
      Volume("/dev/a", 100, FsKind::Ntfs),    Volume("/dev/a", 100, FsKind::Ntfs),  // listed twice
      Volume("/dev/a", 200, FsKind::Unknown), Volume("/dev/b", 300, FsKind::Ntfs),  // another disk
      Volume("/dev/a", 1000, FsKind::Fat32),                                          // past the range
      Volume("/dev/a", 400, FsKind::Fat32),   Volume("/dev/a", 500, FsKind::Exfat),
      Volume("/dev/a", 600, FsKind::Fat16),
  };
  ScanTask word;
  PartitionStarts starts;
  std::vector<uint64_t> parsed;
  std::vector<std::string> events;
};

TEST_F(RealPartitionsTest, TheDisksParsedVolumesBecomeRealPartitionsOnce) {
  // With the disk covering sectors 0..999, 100 is kept once though listed twice, 200 has unknown
  // kind, 300 is on /dev/b, 1000 lies past the end and 400 fails to parse, which leaves 100, 500
  // and 600.
  EXPECT_EQ(Run(Device(DeviceKind::Disk, 0, 1000), true), (std::vector<uint64_t>{100, 500, 600}));
  EXPECT_EQ(parsed, (std::vector<uint64_t>{100, 400, 500, 600}));  // no parser for kind 0
  // Starts are recorded for every volume of this disk inside the range, including 200 (unknown
  // kind) and 400 (failed parse).
  for (uint64_t first : {100, 200, 400, 500, 600}) EXPECT_TRUE(starts.Contains(first)) << first;
  for (uint64_t first : {300, 1000}) EXPECT_FALSE(starts.Contains(first)) << first;
  EXPECT_EQ(events, std::vector<std::string>{"27 Add real part info queued"});

  // A second pass over the same scan adds nothing again.
  parsed.clear();
  EXPECT_TRUE(Run(Device(DeviceKind::Disk, 0, 1000), true).empty());
  EXPECT_TRUE(parsed.empty());
}

TEST_F(RealPartitionsTest, WithoutParsingTheStartsAreStillRecorded) {
  EXPECT_TRUE(Run(Device(DeviceKind::Disk, 0, 1000), false).empty());
  EXPECT_TRUE(parsed.empty());
  for (uint64_t first : {100, 200, 400, 500, 600}) EXPECT_TRUE(starts.Contains(first)) << first;
}

TEST_F(RealPartitionsTest, AVolumeScanTakesOnlyVolumesStartingInsideIt) {
  // A volume at 450 with 151 sectors covers 450..600, so only 500 and 600 qualify; one at 601 with
  // 1000 sectors covers 601..1600, where only 1000 starts.
  EXPECT_EQ(Run(Device(DeviceKind::Volume, 450, 151), true), (std::vector<uint64_t>{500, 600}));
  EXPECT_EQ(Run(Device(DeviceKind::Volume, 601, 1000), true), std::vector<uint64_t>{1000});
}

TEST_F(RealPartitionsTest, AStopRequestAddsNothing) {
  // The stop is requested before the pass, so not even the starts get recorded.
  word.Set(RunState::StopRequested);
  EXPECT_TRUE(Run(Device(DeviceKind::Disk, 0, 1000), true).empty());
  EXPECT_FALSE(starts.Contains(100));
}

TEST(PartitionStartsTest, RecordsEachStartOnce) {
  PartitionStarts starts;
  // Record reports true only the first time a start is seen.
  EXPECT_TRUE(starts.Record(2048));
  EXPECT_FALSE(starts.Record(2048));
  EXPECT_TRUE(starts.Contains(2048));
  EXPECT_FALSE(starts.Contains(4096));
}

}  // namespace
}  // namespace vorsa
