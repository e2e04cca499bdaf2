// One hit of the deep scan: a sector that starts a file of a known type, or
// a metadata structure the classifier recognised, with what the later steps
// need of it.
//
// A hit is a value: copying it copies its numbers and shares its payload,
// which is immutable and freed with the last hit that holds it. Lists of
// hits can therefore be copied, filtered and handed between steps (the
// pending record runs keep their own copies) without any of them pointing
// into another's storage.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "carve/file_types.h"
#include "filesys/rebuild/ntfs_digest.h"
#include "foundation/records.h"
#include "scan/sector_classifier.h"
#include "video/video_hits.h"

namespace vorsa {

// The first clusters of a FAT folder's "." and ".." entries (high word at
// entry offset 20, low word at 26).
struct FolderClusters {
  uint32_t self = 0;
  uint32_t parent = 0;
};

// The name carving took from a document's text for the file a signature
// hit starts (UTF-8, never empty).
struct NameText {
  std::string text;
};

// The directory an NTFS index record belongs to (the parent reference of
// its first named entry).
struct IndexOwner {
  uint32_t record = 0;
};

struct SectorInfo {
  // Partition tables and boot sectors: a copy of the sector. File records:
  // their digest. Index records: their directory. FAT folders: their
  // clusters. Signature hits: the name carving found in the document, if
  // any. The video reassembly's moov and mdat atoms, sample starts and
  // transport-stream runs: their records. The other kinds: nothing.
  using Payload = std::variant<std::monostate, std::shared_ptr<const BootSector>, std::shared_ptr<const RecordDigest>,
                               IndexOwner, FolderClusters, std::shared_ptr<const NameText>,
                               std::shared_ptr<const MoovInfo>, std::shared_ptr<const MdatInfo>,
                               std::shared_ptr<const SampleStarts>, std::shared_ptr<const MtsRun>>;

  uint8_t kind = kNoTypeId;  // a TypeId: file types below 221, sector kinds 221 to 236
  uint8_t status = 0;        // signature hits: carving's result code (0 until carving has run); 0 otherwise
  uint64_t sector = 0;       // absolute
  uint64_t size = 0;         // signature hits: the file's size in bytes when carving found it; 0 otherwise
  Payload detail;

  bool IsSectorKind() const { return vorsa::IsSectorKind(kind); }
  const BootSector* boot() const;
  const RecordDigest* digest() const;
  const IndexOwner* indexOwner() const { return std::get_if<IndexOwner>(&detail); }
  const FolderClusters* folder() const { return std::get_if<FolderClusters>(&detail); }
  // Empty when the hit has no name text.
  std::string_view nameText() const;
  const MoovInfo* moov() const { return Shared<MoovInfo>(); }
  const MdatInfo* mdat() const { return Shared<MdatInfo>(); }
  const SampleStarts* sampleStarts() const { return Shared<SampleStarts>(); }
  const MtsRun* mtsRun() const { return Shared<MtsRun>(); }

 private:
  template <typename T>
  const T* Shared() const {
    const auto* held = std::get_if<std::shared_ptr<const T>>(&detail);
    return held ? held->get() : nullptr;
  }
};

// The hit for a sector of `kind` at `sector`, its payload taken from
// `bytes` (the sector and whatever follows it in the chunk): nothing when
// the payload is refused (a file record without a usable name, an index
// record that names no directory). `device` reads a record or an index
// block that runs past `bytes`; null leaves such ones refused.
std::optional<SectorInfo> MakeSectorHit(SectorKind kind, uint64_t sector, std::span<const uint8_t> bytes,
                                        const DeviceHandle* device);

// A signature hit of type `type` at `sector`, not yet carved.
SectorInfo MakeSignatureHit(TypeId type, uint64_t sector);

// The name of a hit's kind: the type table's short name, "GPT header" for
// the kind that has none there.
std::string HitKindName(uint8_t kind);

// A short description of a hit's payload, for listings of the hit store:
// "MFT record 5 \"$Bitmap\" parent 5, 3 bytes", "NTFS, 49151 sectors", ...
std::string HitSummary(const SectorInfo& hit);

}  // namespace vorsa
