// What the parsers of one scan have met on its device, for the later steps
// of the same scan: the MFTs read (their records are no orphans), where the
// directory index blocks lie, the FAT directories read (no catalogue of
// their own), and the partitions already added (none twice).
//
// A scan owns one (ScanState) and hands it to its parses in their ParseJob;
// two scans beside each other never see each other's. A parse outside a
// scan keeps none.
#pragma once

#include "device/real_partitions.h"
#include "filesys/fat/visited_directories.h"
#include "filesys/ntfs/ntfs_mft.h"

namespace vorsa {

struct ParsedPlaces {
  KnownMftExtentList knownMfts;
  IndexBlockExtentList indexBlocks;
  DirectorySectorList fatDirectories;
  PartitionStarts partitionStarts;
};

}  // namespace vorsa
