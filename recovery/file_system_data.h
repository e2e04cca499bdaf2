// Where the file systems' own records say a file's data lies: the NTFS run
// list or resident record, the FAT cluster chain, the exFAT chain or
// contiguous run. Each turns a catalogue node into a FileDataLayout.
#pragma once

#include "foundation/records.h"
#include "recovery/file_data.h"

namespace vorsa {

// NTFS: resident data in its record, or the run list in dataExtents with
// its holes, compressed units and initialized size.
LocatedData LocateNtfsData(const FileNode& node, const PartInfo& part);

// FAT12/16/32 and exFAT: the cluster chain from the first cluster
// (dataRef) through the catalogue's copy of the allocation table, or an
// exFAT file marked contiguous.
LocatedData LocateFatData(const FileNode& node, const PartInfo& part);

}  // namespace vorsa
