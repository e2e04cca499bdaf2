// Catalogues rebuilt from file-system fragments the scan classified, for
// volumes no boot sector or MFT start leads to any more (a quick format, a
// wiped start): runs of loose NTFS file records, while the scan runs and once
// it has ended.
#pragma once

#include <vector>

#include "device/sector_reader.h"
#include "scan/deep_scan.h"
#include "scan/found_partitions.h"

namespace vorsa {

// The deep scan's catalogues of orphan records, reading `*device` (the device
// scanned, filled in before the scan starts; it must outlive the scan).
OrphanRecordStep MakeOrphanRecordPartitions(ParseDiagnostics* diagnostics);

// The step after a complete scan: appends to `out` the catalogues rebuilt from
// the exFAT folders, then from the loose file records and index blocks among
// the scan's hits, then from the FAT folders no parse read. Runs the
// scan's orphan-record step made catalogues of already are left alone when
// `orphanStepRan`. False when nothing was appended.
bool RebuildFromFragments(const FoundInfoJob& job, const DeviceHandle& handle, bool orphanStepRan,
                          std::vector<PartInfo>& out);

}  // namespace vorsa
