// What a volume's boot sector says once its kind is known: the serial
// number, and whether the parsers can use it (which decides the mode a scan
// of the volume runs in).
#pragma once

#include <cstdint>

#include "foundation/records.h"

namespace vorsa {

// The volume serial number a boot sector of the given kind holds (the low
// half of NTFS's 64-bit one); 0 for other kinds or a sector its kind's
// decoder refuses.
uint32_t SerialFromBootSector(const BootSector& boot, FsKind kind);

// True when the boot sector decodes as its kind: the cluster geometry is
// usable, so the file-system modes can read the volume's allocation data.
bool HasUsableGeometry(const BootSector& boot, FsKind kind);

// The mode a scan of this device really runs in: a volume (mounted, or a
// partition of a disk or image read through it) in mode 2 or 5 whose boot
// sector gives no usable geometry falls back to the deep scan, so does a
// whole disk in those modes, and an image is always deep scanned.
RecoveryMode SettleRecoveryMode(const DiskInfo& device, RecoveryMode chosen);

}  // namespace vorsa
