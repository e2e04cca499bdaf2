// NTFS index records ("INDX"): the blocks of a directory's $I30 index
// allocation, each a sorted run of entries that carry a file reference and a
// copy of the file's $FILE_NAME.
//
// Index record (offsets in bytes):
//     0  u8[4]  "INDX"
//     4  u16    update sequence offset     6  u16  update sequence count
//     8  u64    $LogFile sequence number  16  u64  VCN of this block
//    24  index header:
//        +0  u32  offset of the first entry, from the index header
//        +4  u32  bytes in use, from the index header
//        +8  u32  bytes allocated, from the index header
//       +12  u8   flags (1: entries have sub-nodes)
// Index entry:
//     0  u64  file reference     8  u16  entry length    10  u16  key length
//    12  u16  flags: 1 sub-node, 2 last entry (it carries no key)
//    16  key: a $FILE_NAME value
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "device/sector_reader.h"
#include "foundation/byte_view.h"
#include "foundation/parse_result.h"
#include "layout/ntfs_record.h"

namespace vorsa {

struct IndexEntry {
  FileReference file;
  FileNameAttribute name;
};

struct IndexRecord {
  uint64_t vcn = 0;
  std::vector<IndexEntry> entries;  // the last, keyless entry left out
};

// Applies the fixup to `block` (the whole index record) and decodes its
// entries. NotThis without the "INDX" signature.
Parsed<IndexRecord> ParseIndexRecord(std::span<uint8_t> block, uint64_t deviceOffset);

// The directory that owns the index record starting `bytes` (which run to the
// end of what the caller has read): the parent reference of its first entry
// named in the POSIX, Win32 or Win32-and-DOS namespace. Refused when the
// record does not lie whole in `bytes`, is damaged, or has no such entry.
Parsed<uint32_t> IndexBlockOwner(ByteView bytes, uint64_t deviceOffset);
// The same for the index record at `sector`: when it runs past `bytes` (the
// end of a scan's chunk) and `device` is given, it is read from the device.
Parsed<uint32_t> IndexBlockOwner(ByteView bytes, const DeviceHandle* device, uint64_t sector);

// The record numbers (low 32 bits) of the entries of the index record at
// `firstSector`, `sectorCount` sectors long, named in a namespace other than
// DOS. Damaged when it cannot be read or is not an index record.
Parsed<std::vector<uint32_t>> ListIndexEntries(const DeviceHandle& device, uint64_t firstSector,
                                               uint32_t sectorCount);

}  // namespace vorsa
