/*
 * Turns classified sectors and signature matches into SectorInfo hits, and reads those hits back
 * as one-line summaries. MakeSectorHit attaches one detail per kind: a copy of a boot sector or
 * partition table, an NTFS record digest, an index block's owner, or a FAT folder's clusters. It
 * returns none when the bytes are too short or that parse fails. HitSummary uses the first detail
 * it finds, decoding a stored boot copy again through BootSummary. Without a detail it falls back
 * to the size, carving result and name.
 */
#include "scan/sector_info.h"

#include <algorithm>

#include "filesys/ntfs/ntfs_index.h"
#include "foundation/byte_view.h"
#include "foundation/texts.h"
#include "layout/exfat_boot.h"
#include "layout/fat_boot.h"
#include "layout/ntfs_boot.h"
#include "layout/partition_table.h"

namespace vorsa {
namespace {

// A FAT directory entry's first cluster: high word at 20, low word at 26.
uint32_t EntryCluster(const ByteView& entry) { return uint32_t{entry.U16(20)} << 16 | entry.U16(26); }

// Lists each partition entry that decodes and skips the rest, so a table with none gives an empty
// string.
std::string TableSummary(const ByteView& sector) {
  std::string text;
  for (size_t i = 0; i < kMbrEntries; ++i) {
    const Parsed<MbrEntry> entry = DecodeMbrEntry(sector.Sub(kMbrEntryOffset + i * kMbrEntryBytes, kMbrEntryBytes));
    if (!entry) continue;
    // The first entry gets no separator and later ones get "; ", e.g. "type 07 at +2048, 204800
    // sectors; type 0C at +206848, 4096 sectors".
    text += FormatText("%stype %02X at +%u, %u sectors",
                       {std::string_view(text.empty() ? "" : "; "), uint64_t{entry->type},
                        uint64_t{entry->relativeStart}, uint64_t{entry->sectorCount}});
  }
  return text;
}

// The three file-system boot kinds decode the stored copy. Every other kind, such as MBR and EBR,
// is read as a partition table.
std::string BootSummary(uint8_t kind, const ByteView& sector) {
  switch (kind) {
    case kKindNtfsBoot:
      if (const Parsed<NtfsBoot> b = DecodeNtfsBoot(sector))
        return FormatText("%u sectors, clusters of %u bytes, MFT at cluster %u",
                          {b->VolumeSectors(), uint64_t{b->clusterBytes}, b->mftCluster});
      break;
    case kKindFat16Boot:
    case kKindFat32Boot:
      if (const Parsed<FatBoot> b = DecodeFatBoot(sector))
        return FormatText("%u sectors, clusters of %u sectors, label \"%s\"",
                          {b->VolumeSectors(), b->ClusterSectors(), std::string_view(b->label)});
      break;
    case kKindExfatBoot:
      if (const Parsed<ExfatBoot> b = DecodeExfatBoot(sector))
        return FormatText("%u sectors, clusters of %u sectors, root at cluster %u",
                          {b->VolumeSectors(), b->ClusterSectors(), uint64_t{b->rootCluster}});
      break;
    default: return TableSummary(sector);
  }
  // Reached only when decoding one of the three boot kinds fails, which gives an empty summary.
  return {};
}

}  // namespace

// Null whenever the detail holds another alternative. The pointee lives as long as some hit
// holding it.
const BootSector* SectorInfo::boot() const {
  const auto* copy = std::get_if<std::shared_ptr<const BootSector>>(&detail);
  return copy ? copy->get() : nullptr;
}

const RecordDigest* SectorInfo::digest() const {
  const auto* digest = std::get_if<std::shared_ptr<const RecordDigest>>(&detail);
  return digest ? digest->get() : nullptr;
}

// Empty both when the detail is not a name and when the stored pointer is null.
std::string_view SectorInfo::nameText() const {
  const auto* name = std::get_if<std::shared_ptr<const NameText>>(&detail);
  return name && *name ? std::string_view((*name)->text) : std::string_view();
}

std::optional<SectorInfo> MakeSectorHit(SectorKind kind, uint64_t sector, std::span<const uint8_t> bytes,
                                        const DeviceHandle* device) {
  SectorInfo hit;
  hit.kind = kind;
  hit.sector = sector;
  const ByteView view(bytes);
  switch (kind) {
    case kKindMbr:
    case kKindEbr:
    case kKindNtfsBoot:
    case kKindFat16Boot:
    case kKindFat32Boot:
    case kKindExfatBoot: {
      // A boot kind needs a whole sector; shorter input yields no hit rather than a partial copy.
      if (bytes.size() < kSectorSize) return std::nullopt;
      auto copy = std::make_shared<BootSector>();
      std::copy_n(bytes.begin(), kSectorSize, copy->begin());
      // boot() looks up the shared_ptr<const BootSector> alternative, so the pointer is converted
      // before it is stored.
      hit.detail = std::shared_ptr<const BootSector>(std::move(copy));
      break;
    }
    case kKindFileRecord: {
      // The digest is made from a fixed-up copy: the bytes are the chunk's,
      // which carving reads as they lie on the disk.
      Parsed<RecordDigest> digest = BuildRecordDigest(view, device, sector);
      // A record whose digest cannot be built yields no hit at all.
      if (!digest) return std::nullopt;
      hit.detail = std::make_shared<const RecordDigest>(std::move(digest).value());
      break;
    }
    case kKindIndexRecord: {
      const Parsed<uint32_t> owner = IndexBlockOwner(view, device, sector);
      if (!owner) return std::nullopt;
      hit.detail = IndexOwner{*owner};
      break;
    }
    // The "." entry sits at byte 0 and ".." at byte 32. Each cluster is the high word shifted by
    // 16 joined with the low word, e.g. high 0x0001 and low 0x0002 give 65538.
    case kKindFatDirectory: hit.detail = FolderClusters{EntryCluster(view), EntryCluster(view.Sub(32, 32))}; break;
    // The remaining kinds carry only their kind and sector, and their summary is empty.
    default: break;
  }
  return hit;
}

// Signature hits carry no detail; their size, status and name are filled in later, if at all.
SectorInfo MakeSignatureHit(TypeId type, uint64_t sector) {
  SectorInfo hit;
  hit.kind = static_cast<uint8_t>(type);
  hit.sector = sector;
  return hit;
}

std::string HitKindName(uint8_t kind) {
  if (IsVideoHitKind(kind)) return VideoHitKindName(kind);
  // Video kinds are named first, and the GPT header is named here rather than by TypeName.
  return kind == kKindGptHeader ? "GPT header" : TypeName(kind);
}

// Tests each detail in turn and returns at the first one present.
std::string HitSummary(const SectorInfo& hit) {
  if (const BootSector* boot = hit.boot()) return BootSummary(hit.kind, ByteView(boot->data(), boot->size()));
  if (const RecordDigest* d = hit.digest()) {
    std::string text = FormatText("record %u \"%s\" in %u, %u bytes",
                                  {uint64_t{d->recordNumber}, std::string_view(d->name), uint64_t{d->parentId}, d->size});
    if ((d->digestFlags & kDigestDirectory) != 0) text += ", folder";
    if ((d->digestFlags & kDigestInUse) == 0) text += ", deleted";
    return text;
  }
  if (const IndexOwner* owner = hit.indexOwner()) return FormatText("folder record %u", {uint64_t{owner->record}});
  if (const FolderClusters* folder = hit.folder())
    return FormatText("cluster %u, parent cluster %u", {uint64_t{folder->self}, uint64_t{folder->parent}});
  if (const MoovInfo* moov = hit.moov())
    return FormatText("moov of %u bytes at byte %u, %u video samples, last at file offset %u",
                      {uint64_t{moov->moovSize}, moov->moovPosition, uint64_t{moov->sampleOffsets.size()},
                       moov->LastSampleOffset()});
  if (const MdatInfo* mdat = hit.mdat())
    return FormatText("mdat of %u bytes at byte %u", {mdat->mdatSize, mdat->mdatPosition});
  if (const SampleStarts* starts = hit.sampleStarts())
    return FormatText("%u sample starts", {uint64_t{starts->offsets.size()}});
  if (const MtsRun* run = hit.mtsRun())
    return FormatText("%u-byte packets from byte %u to %u, %u streams",
                      {uint64_t{run->packetSize}, run->FirstByte(), run->EndByte(), uint64_t{run->streams.size()}});
  if (hit.kind == kVideoFtyp) return FormatText("ftyp of %u bytes", {hit.size});
  // A sector kind that reaches this point has no detail to describe.
  if (hit.IsSectorKind()) return {};
  std::string text;
  // A zero size leaves out the size and result. The name is joined with ", " only after other
  // text, so a hit with neither gives an empty string.
  if (hit.size != 0) text = FormatText("%u bytes, carving result %u", {hit.size, uint64_t{hit.status}});
  if (!hit.nameText().empty()) text += (text.empty() ? "" : ", ") + FormatText("named \"%s\"", {hit.nameText()});
  return text;
}

}  // namespace vorsa
