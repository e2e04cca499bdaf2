/*
 * Writes a scan's head and hits into a save file and reads them back with every field checked. The
 * file holds a magic, the device identity in UTF-16LE, the chunk map, the scan position and range,
 * a hit count, then one record per hit: kind, flags, sector and size, followed by a payload
 * PayloadOf picks from the kind, so writer and reader agree on the layout. Writing appends through
 * BufferedSaveFile and stops at the first refused hit or failed append. Reading goes through
 * SaveReader, whose first refusal sticks, so a chain of Take and Require calls ends at the first
 * field that does not hold, reported with its structure, offset and field.
 */
#include "persist/saved_scan_file.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "carve/carve_extent.h"
#include "foundation/byte_view.h"
#include "foundation/utf16.h"
#include "scan/scheduler.h"

namespace vorsa {
namespace {

// Progress is reported every 4096 hits, in writing and in reading, and once more at the end.
constexpr uint64_t kProgressStep = 4096;
// Every file record the classifier keeps is a 1 KiB record.
constexpr uint32_t kClassifiedRecordBytes = 1024;
// Flag bits a record summary may carry; the reader refuses any other bit.
constexpr uint8_t kKnownDigestFlags = kDigestInUse | kDigestDirectory | kDigestResident | kDigestIndexAllocation;

// What follows the head of a hit of each kind.
enum class Payload : uint8_t {
  None,
  NameText,       // file types: u32 byte count, then UTF-16LE with its terminator (or nothing)
  SectorCopy,     // partition tables and boot sectors: the 512-byte sector
  RecordSummary,  // NTFS file records: the summary, its name and its run list
  IndexOwner,     // NTFS index records: u32 the directory's record number
  FolderClusters, // FAT folders: u32 "." cluster, u32 ".." cluster
  AtomSize,       // ftyp atoms: the atom's size once more (u64)
  Movie,          // moov atoms with flags 4: the movie summary, then its sample table
  MediaData,      // mdat atoms with flags 4: u64 position, u64 size
  SampleTable,    // sample starts with flags 4: one sample table
  StreamRun,      // transport-stream runs: the run summary
  Unknown,        // no kind the scan makes
};

// The flags of a video hit that carries its record.
constexpr uint8_t kVideoRecordFlags = 4;
// Sizes of the fixed parts AppendMovie, the media-data case and AppendStreamRun write, which the
// reader takes whole before checking their fields.
constexpr size_t kMovieSummaryBytes = 56;
constexpr size_t kMediaDataBytes = 16;
constexpr size_t kStreamRunBytes = 68;
// A sample table's element: its value count, then after the values five
// further bytes (the low bytes of the first five values).
constexpr size_t kSampleElementExtra = 5;
// An element of more values is skipped whole on reading.
constexpr uint32_t kMaxSampleValues = 1024 * 1024;

// Kinds below kFileTypeRowCount are file types and carry a name text; sector kinds without a
// listed payload have none, and any other kind is Unknown, which both writing and reading refuse.
Payload PayloadOf(uint8_t kind) {
  if (kind < kFileTypeRowCount) return Payload::NameText;
  switch (kind) {
    case kKindMbr:
    case kKindEbr:
    case kKindNtfsBoot:
    case kKindFat16Boot:
    case kKindFat32Boot:
    case kKindExfatBoot: return Payload::SectorCopy;
    case kKindFileRecord: return Payload::RecordSummary;
    case kKindIndexRecord: return Payload::IndexOwner;
    case kKindFatDirectory: return Payload::FolderClusters;
    case kVideoFtyp: return Payload::AtomSize;
    case kVideoMoov: return Payload::Movie;
    case kVideoMdat: return Payload::MediaData;
    case kVideoSampleChains:
    case kVideoSample20:
    case kVideoSample02:
    case kVideoSample01:
    case kVideoSampleNal: return Payload::SampleTable;
    case kVideoMtsHead:
    case kVideoMtsPart: return Payload::StreamRun;
    default: break;
  }
  return IsSectorKind(kind) ? Payload::None : Payload::Unknown;
}

// Carving's result codes, the only flags a file type's hit has.
bool IsCarveStatus(uint8_t status) {
  return status == static_cast<uint8_t>(CarveResult::kNoRule) || status == static_cast<uint8_t>(CarveResult::kNeedData) ||
         status == static_cast<uint8_t>(CarveResult::kSizeKnown) ||
         status == static_cast<uint8_t>(CarveResult::kNotValid);
}

// All integers are written low byte first: PutU32(0x11223344) appends 44 33 22 11.
void PutU8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }
void PutU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
void PutU64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Sets *error only when a place for it was given, and always returns false so callers can return
// it directly.
bool Refuse(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

std::string HitName(const SectorInfo& hit) {
  return "the hit of kind " + std::to_string(hit.kind) + " at sector " + std::to_string(hit.sector);
}

// Writes a 37-byte summary: parent at 0, record number at 4, two zero references at 8 and 12, name
// units at 16, run-list bytes at 18, size at 20, allocated size at 28, flags at 36; then the name
// and run list. The two counts are saved as u16, hence the limit of 65535.
bool AppendRecordSummary(const SectorInfo& hit, std::vector<uint8_t>& out, std::string* error) {
  const RecordDigest* digest = hit.digest();
  if (!digest) return Refuse(error, HitName(hit) + " has no record summary");
  std::vector<uint8_t> name;
  AppendUtf16Le(name, digest->name);
  if (name.size() / 2 > UINT16_MAX || digest->runList.size() > UINT16_MAX)
    return Refuse(error, HitName(hit) + " has a name or run list longer than 65535");
  PutU32(out, digest->parentId);
  PutU32(out, digest->recordNumber);
  // The two references a reader gets as "none": they mean nothing on disk.
  PutU32(out, 0);
  PutU32(out, 0);
  PutU16(out, static_cast<uint16_t>(name.size() / 2));
  PutU16(out, static_cast<uint16_t>(digest->runList.size()));
  PutU64(out, digest->size);
  PutU64(out, digest->allocatedSize);
  PutU8(out, digest->digestFlags);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), digest->runList.begin(), digest->runList.end());
  return true;
}

// A sample table of one element holding `values` (their low 32 bits).
template <typename Value>
void AppendSampleTable(const std::vector<Value>& values, std::vector<uint8_t>& out) {
  // One element: its count, each value's low 32 bits, then five bytes. Values {0x1234, 0x20} give
  // 01 00 00 00, 02 00 00 00, 34 12 00 00, 20 00 00 00, 34 20 00 00 00. Callers keep the count
  // within kMaxSampleValues first, so its cast to u32 loses nothing.
  PutU32(out, 1);
  PutU32(out, static_cast<uint32_t>(values.size()));
  for (const Value value : values) PutU32(out, static_cast<uint32_t>(value));
  for (size_t i = 0; i < kSampleElementExtra; ++i) PutU8(out, i < values.size() ? static_cast<uint8_t>(values[i]) : 0);
}

// The 56-byte summary puts position at 0, atom size at 8, creation time at 12, 32 zero bytes,
// duration at 48 and a zero list slot at 52; ReadMovie reads those same offsets.
bool AppendMovie(const SectorInfo& hit, std::vector<uint8_t>& out, std::string* error) {
  const MoovInfo* moov = hit.moov();
  if (!moov) return Refuse(error, HitName(hit) + " has no movie record");
  if (moov->sampleOffsets.size() > kMaxSampleValues)
    return Refuse(error, HitName(hit) + " lists more samples than a save holds");
  PutU64(out, moov->moovPosition);
  PutU32(out, moov->moovSize);
  PutU32(out, moov->creationTime);
  out.insert(out.end(), 32, 0);
  PutU32(out, moov->durationSeconds);
  PutU32(out, 0);  // the list slot: nothing on disk
  AppendSampleTable(moov->sampleOffsets, out);
  return true;
}

// Written at the offsets ReadStreamRun decodes: state at 0, start sector at 4, first packet offset
// at 12, run bytes at 16, the first counters from 24, end sector at 40, last block bytes at 48 and
// the last counters from 52.
void AppendStreamRun(const MtsRun& run, std::vector<uint8_t>& out) {
  PutU32(out, run.runState);
  PutU64(out, run.runStartSector);
  PutU32(out, run.firstPacketOffset);
  PutU64(out, run.runBytes);
  for (size_t slot = 0; slot < MtsRun::kSavedPids.size(); ++slot) PutU32(out, static_cast<uint32_t>(run.SavedCounter(slot, false)));
  PutU64(out, run.runEndSector);
  PutU32(out, run.lastBlockBytes);
  for (size_t slot = 0; slot < MtsRun::kSavedPids.size(); ++slot) PutU32(out, static_cast<uint32_t>(run.SavedCounter(slot, true)));
}

}  // namespace

// The head is kind, flags, sector and size; moov, mdat and sample-start hits carry their record
// only when their flags are 4, and otherwise the head stands alone. A refusal leaves what was
// appended in `out`, which WriteScanData then never writes.
bool AppendHitRecord(const SectorInfo& hit, std::vector<uint8_t>& out, std::string* error) {
  PutU8(out, hit.kind);
  PutU8(out, hit.status);
  PutU64(out, hit.sector);
  PutU64(out, hit.size);
  switch (PayloadOf(hit.kind)) {
    case Payload::NameText: {
      const std::string_view text = hit.nameText();
      // An empty text is saved as length 0 with no bytes, which the reader turns back into no
      // detail.
      if (text.empty()) {
        PutU32(out, 0);
        return true;
      }
      std::vector<uint8_t> units;
      AppendUtf16Le(units, text);
      // The two-byte terminator counts in the length: "ab" is saved as length 6, then 61 00 62 00
      // 00 00.
      PutU16(units, 0);
      if (units.size() > kMaxNameTextBytes) return Refuse(error, HitName(hit) + " has a name text too long to save");
      PutU32(out, static_cast<uint32_t>(units.size()));
      out.insert(out.end(), units.begin(), units.end());
      return true;
    }
    case Payload::SectorCopy:
      if (const BootSector* copy = hit.boot()) {
        out.insert(out.end(), copy->begin(), copy->end());
        return true;
      }
      return Refuse(error, HitName(hit) + " has no sector copy");
    case Payload::RecordSummary: return AppendRecordSummary(hit, out, error);
    case Payload::IndexOwner:
      if (const IndexOwner* owner = hit.indexOwner()) {
        PutU32(out, owner->record);
        return true;
      }
      return Refuse(error, HitName(hit) + " names no directory");
    case Payload::FolderClusters:
      if (const FolderClusters* folder = hit.folder()) {
        PutU32(out, folder->self);
        PutU32(out, folder->parent);
        return true;
      }
      return Refuse(error, HitName(hit) + " has no folder clusters");
    // The size is stored again so the reader can check the head against it.
    case Payload::AtomSize: PutU64(out, hit.size); return true;
    case Payload::Movie:
      if (hit.status != kVideoRecordFlags) return true;
      return AppendMovie(hit, out, error);
    case Payload::MediaData:
      if (hit.status != kVideoRecordFlags) return true;
      if (const MdatInfo* mdat = hit.mdat()) {
        PutU64(out, mdat->mdatPosition);
        PutU64(out, mdat->mdatSize);
        return true;
      }
      return Refuse(error, HitName(hit) + " has no media-data record");
    case Payload::SampleTable:
      if (hit.status != kVideoRecordFlags) return true;
      if (const SampleStarts* starts = hit.sampleStarts()) {
        if (starts->offsets.size() > kMaxSampleValues)
          return Refuse(error, HitName(hit) + " lists more sample starts than a save holds");
        AppendSampleTable(starts->offsets, out);
        return true;
      }
      return Refuse(error, HitName(hit) + " has no sample starts");
    case Payload::StreamRun:
      if (const MtsRun* run = hit.mtsRun()) {
        AppendStreamRun(*run, out);
        return true;
      }
      return Refuse(error, HitName(hit) + " has no stream run");
    case Payload::None: return true;
    case Payload::Unknown: break;
  }
  return Refuse(error, HitName(hit) + ": no saved scan holds hits of this kind");
}

bool WriteScanData(BufferedSaveFile& file, const SavedScanHead& head, const HitStore& hits,
                   const SaveProgress& progress, std::string* error) {
  // The head's limits are checked before anything is appended, so a refused head appends nothing.
  std::vector<uint8_t> identity;
  AppendUtf16Le(identity, head.identity);
  if (identity.size() > kMaxIdentityBytes) return Refuse(error, "the device identity is longer than 512 bytes");
  if (head.chunkMap.size() > kMaxChunkMapBytes) return Refuse(error, "the device has more chunks than a save holds");
  const size_t total = hits.HitCount();
  if (total > UINT32_MAX) return Refuse(error, "the scan holds more hits than a save holds");

  std::vector<uint8_t> bytes(kSaveMagic, kSaveMagic + 4);
  PutU32(bytes, static_cast<uint32_t>(identity.size()));
  bytes.insert(bytes.end(), identity.begin(), identity.end());
  PutU32(bytes, static_cast<uint32_t>(head.chunkMap.size()));
  bool written = file.Append(bytes);
  // The chunk map goes in kFlushBytes pieces; once an append fails, `written` stays false and the
  // later appends are skipped.
  for (size_t at = 0; written && at < head.chunkMap.size(); at += BufferedSaveFile::kFlushBytes) {
    const size_t piece = std::min(BufferedSaveFile::kFlushBytes, head.chunkMap.size() - at);
    written = file.Append(std::span(head.chunkMap).subspan(at, piece));
  }
  bytes.clear();
  PutU64(bytes, head.position);
  PutU64(bytes, head.rangeStart);
  PutU64(bytes, head.rangeEnd);
  PutU32(bytes, static_cast<uint32_t>(total));
  written = written && file.Append(bytes);

  uint64_t done = 0;
  std::string refused;
  // After a failure each remaining call returns at once, so nothing follows a refused or unwritten
  // record.
  hits.ForEach([&](const SectorInfo& hit) {
    if (!written) return;
    bytes.clear();
    if (!AppendHitRecord(hit, bytes, &refused)) {
      written = false;
      return;
    }
    written = file.Append(bytes);
    if (++done % kProgressStep == 0 && progress) progress(done, total);
  });
  // A refused hit's reason wins over the file's error, since the refusal is why writing stopped.
  if (!refused.empty()) return Refuse(error, refused);
  if (!written) return Refuse(error, file.error().empty() ? "the save could not be written" : file.error());
  if (progress) progress(done, total);
  return true;
}

namespace {

// Reads the data file structure by structure; the first thing that does not
// hold becomes the refusal, with the structure, its place and the field.
class SaveReader {
 public:
  explicit SaveReader(BufferedSaveFile& file) : file_(file) {}

  // Names the structure later refusals report and records where in the file it starts.
  void Begin(std::string structure) {
    structure_ = std::move(structure);
    structureAt_ = file_.position();
  }
  uint64_t Remaining() const { return file_.Remaining(); }

  // The next out.size() bytes, as field `field` of the current structure.
  bool Take(std::span<uint8_t> out, std::string_view field) {
    if (refusal_ != LoadRefusal::None) return false;
    // The length is checked before reading, so a short file is Damaged with the field named rather
    // than Unreadable.
    if (out.size() > file_.Remaining()) return Refuse(field, "the file ends inside it");
    if (file_.Read(out)) return true;
    refusal_ = LoadRefusal::Unreadable;
    reason_ = file_.error().empty() ? "the saved scan could not be read" : file_.error();
    return false;
  }
  // Passes over `bytes` bytes, as field `field`.
  bool Skip(uint64_t bytes, std::string_view field) {
    // Reads through a buffer of at most kFlushBytes, so skipping a huge element needs no
    // allocation of its size.
    std::vector<uint8_t> piece;
    while (bytes > 0) {
      piece.resize(static_cast<size_t>(std::min<uint64_t>(bytes, BufferedSaveFile::kFlushBytes)));
      if (!Take(piece, field)) return false;
      bytes -= piece.size();
    }
    return true;
  }
  bool TakeU32(uint32_t& value, std::string_view field) {
    std::array<uint8_t, 4> bytes{};
    if (!Take(bytes, field)) return false;
    value = ByteView(bytes.data(), bytes.size()).U32(0);
    return true;
  }
  bool TakeU64(uint64_t& value, std::string_view field) {
    std::array<uint8_t, 8> bytes{};
    if (!Take(bytes, field)) return false;
    value = ByteView(bytes.data(), bytes.size()).U64(0);
    return true;
  }

  // Refuses the save: field `field` of the current structure, which starts
  // `back` bytes before the next unread byte, is not what a save holds.
  bool Refuse(std::string_view field, std::string_view reason, uint64_t back = 0) {
    // `back` moves the reported place from the next unread byte back to the field, clamped at 0.
    // For a header starting at 0: after the 4-byte magic the position is 4, and back 4 reports
    // offset 0.
    if (refusal_ != LoadRefusal::None) return false;
    refusal_ = LoadRefusal::Damaged;
    const uint64_t at = file_.position() - std::min(back, file_.position());
    reason_ = Damage{structure_, structureAt_, at - std::min(at, structureAt_), std::string(field), std::string(reason)}
                  .Describe();
    return false;
  }
  bool Require(bool condition, std::string_view field, std::string_view reason, uint64_t back) {
    return condition || Refuse(field, reason, back);
  }
  // Refusals that are not damage, such as another device or a stop, carry their own reason without
  // a place.
  void RefuseAs(LoadRefusal refusal, std::string reason) {
    if (refusal_ != LoadRefusal::None) return;
    refusal_ = refusal;
    reason_ = std::move(reason);
  }

  // Only for refusals: a loaded scan is returned directly at the end.
  LoadedScan Outcome() { return LoadedScan{std::nullopt, refusal_, reason_}; }

 private:
  BufferedSaveFile& file_;
  std::string structure_ = "saved scan";
  uint64_t structureAt_ = 0;
  // The first refusal sticks: every later Take, Refuse and RefuseAs does nothing, so callers may
  // chain them and read the reason once.
  LoadRefusal refusal_ = LoadRefusal::None;
  std::string reason_;
};

bool ReadHead(SaveReader& in, const SaveExpectation& expected, SavedScanHead& head) {
  in.Begin("saved scan header");
  std::array<uint8_t, 4> magic{};
  if (!in.Take(magic, "magic") || !in.Require(std::memcmp(magic.data(), kSaveMagic, 4) == 0, "magic", "not \"RVD1\"", 4))
    return false;
  uint32_t identityBytes = 0;
  // The identity must be whole UTF-16 units and at most kMaxIdentityBytes; the back of 4 points at
  // the length just read.
  if (!in.TakeU32(identityBytes, "identity length") ||
      !in.Require(identityBytes <= kMaxIdentityBytes, "identity length", "longer than 512 bytes", 4) ||
      !in.Require(identityBytes % 2 == 0, "identity length", "not a whole number of UTF-16 units", 4))
    return false;
  std::vector<uint8_t> identity(identityBytes);
  if (!in.Take(identity, "identity")) return false;
  head.identity = Utf16LeToUtf8(identity);
  // A reason from sameDevice refuses the save as OtherDevice, not as damage.
  if (expected.sameDevice) {
    if (const std::optional<std::string> other = expected.sameDevice(head.identity)) {
      in.RefuseAs(LoadRefusal::OtherDevice, *other);
      return false;
    }
  }
  uint32_t mapBytes = 0;
  // The length is bounded by the rest of the file before the map is allocated.
  if (!in.TakeU32(mapBytes, "chunk map length") ||
      !in.Require(mapBytes <= kMaxChunkMapBytes, "chunk map length", "longer than 8 MiB", 4) ||
      !in.Require(mapBytes <= in.Remaining(), "chunk map length", "longer than the rest of the file", 4))
    return false;
  // A map of another size means another device, not damage.
  if (mapBytes != expected.chunkCount) {
    in.RefuseAs(LoadRefusal::OtherDevice, "the save maps " + std::to_string(mapBytes) + " chunks; the device has " +
                                              std::to_string(expected.chunkCount));
    return false;
  }
  head.chunkMap.resize(mapBytes);
  for (size_t at = 0; at < head.chunkMap.size(); at += BufferedSaveFile::kFlushBytes) {
    const size_t piece = std::min(BufferedSaveFile::kFlushBytes, head.chunkMap.size() - at);
    if (!in.Take(std::span(head.chunkMap).subspan(at, piece), "chunk map")) return false;
  }
  const auto bad = std::find_if(head.chunkMap.begin(), head.chunkMap.end(),
                                [](uint8_t state) { return state > static_cast<uint8_t>(ChunkState::Processed); });
  // back counts from the map's end to the first bad state: in a 10-byte map whose byte 7 is bad,
  // back is 3.
  if (!in.Require(bad == head.chunkMap.end(), "chunk map", "holds a state other than 0, 1 and 2",
                  static_cast<uint64_t>(head.chunkMap.end() - bad)))
    return false;
  // deviceEnd is in sectors; the position may lie one chunk past the end, the range ends may not.
  const uint64_t deviceEnd = expected.chunkCount * kChunkSectors;
  if (!in.TakeU64(head.position, "scan position") || !in.TakeU64(head.rangeStart, "range start") ||
      !in.TakeU64(head.rangeEnd, "range end"))
    return false;
  const auto aligned = [](uint64_t sector) { return sector % kChunkSectors == 0; };
  // After three u64 reads, backs of 24, 16 and 8 point at the position, range start and range end.
  return in.Require(aligned(head.position) && head.position <= deviceEnd + kChunkSectors, "scan position",
                    "not a chunk of the device", 24) &&
         in.Require(aligned(head.rangeStart) && head.rangeStart <= deviceEnd, "range start",
                    "not a chunk of the device", 16) &&
         in.Require(aligned(head.rangeEnd) && head.rangeEnd >= head.rangeStart && head.rangeEnd <= deviceEnd,
                    "range end", "not a chunk of the device after the range's start", 8);
}

// Length 0 means no text; otherwise the length includes a two-byte zero terminator, checked
// against the rest of the file before allocating. A length of 2 holds only the terminator and also
// leaves the hit with no detail.
bool ReadNameText(SaveReader& in, SectorInfo& hit) {
  uint32_t bytes = 0;
  if (!in.TakeU32(bytes, "name text length")) return false;
  if (bytes == 0) return true;
  if (!in.Require(bytes % 2 == 0 && bytes >= 2, "name text length", "not a whole number of UTF-16 units", 4) ||
      !in.Require(bytes <= kMaxNameTextBytes, "name text length", "longer than any name text", 4) ||
      !in.Require(bytes <= in.Remaining(), "name text length", "longer than the rest of the file", 4))
    return false;
  std::vector<uint8_t> units(bytes);
  if (!in.Take(units, "name text") ||
      !in.Require(units[bytes - 2] == 0 && units[bytes - 1] == 0, "name text", "has no terminating zero", bytes))
    return false;
  const std::span<const uint8_t> text(units.data(), bytes - 2);
  if (!text.empty()) hit.detail = std::make_shared<const NameText>(NameText{Utf16LeToUtf8(text)});
  return true;
}

// Decodes the summary AppendRecordSummary writes, skipping the two zero references at 8 and 12;
// backs of kRecordSummaryBytes - 16 point at the name length, and 1 at the flags, its last byte.
// The record size is not saved and is set to 1 KiB.
bool ReadRecordSummary(SaveReader& in, SectorInfo& hit) {
  std::array<uint8_t, kRecordSummaryBytes> bytes{};
  if (!in.Take(bytes, "record summary")) return false;
  const ByteView summary(bytes.data(), bytes.size());
  RecordDigest digest;
  digest.parentId = summary.U32(0);
  digest.recordNumber = summary.U32(4);
  const uint16_t nameUnits = summary.U16(16);
  const uint16_t runBytes = summary.U16(18);
  digest.size = summary.U64(20);
  digest.allocatedSize = summary.U64(28);
  digest.digestFlags = summary.U8(36);
  digest.recordBytes = kClassifiedRecordBytes;
  // Name and run list are bounded by the rest of the file before either is allocated.
  if (!in.Require(nameUnits != 0, "name length", "a file record without a name", kRecordSummaryBytes - 16) ||
      !in.Require(size_t{nameUnits} * 2 + runBytes <= in.Remaining(), "name length",
                  "the name and run list run past the end of the file", kRecordSummaryBytes - 16) ||
      !in.Require((digest.digestFlags & ~kKnownDigestFlags) == 0, "flags", "holds bits no record summary has", 1))
    return false;
  std::vector<uint8_t> name(size_t{nameUnits} * 2);
  digest.runList.resize(runBytes);
  if (!in.Take(name, "record name") || !in.Take(digest.runList, "run list")) return false;
  digest.name = Utf16LeToUtf8(name);
  hit.detail = std::make_shared<const RecordDigest>(std::move(digest));
  return true;
}

// A sample table's values, its elements one after the other; an element
// of more than kMaxSampleValues values is skipped.
bool ReadSampleTable(SaveReader& in, std::vector<uint32_t>& values) {
  // Each element takes at least nine bytes (a count and five end bytes), which bounds the element
  // count by the rest of the file.
  uint32_t elements = 0;
  if (!in.TakeU32(elements, "sample table count") ||
      !in.Require(elements <= in.Remaining() / (4 + kSampleElementExtra), "sample table count",
                  "more elements than the rest of the file holds", 4))
    return false;
  std::array<uint8_t, kSampleElementExtra> extra{};
  for (uint32_t e = 0; e < elements; ++e) {
    uint32_t count = 0;
    if (!in.TakeU32(count, "sample count") ||
        !in.Require(uint64_t{count} * 4 + kSampleElementExtra <= in.Remaining(), "sample count",
                    "more values than the rest of the file holds", 4))
      return false;
    // An oversized element is read past in pieces and left out; its five end bytes are skipped
    // with it.
    if (count > kMaxSampleValues) {
      if (!in.Skip(uint64_t{count} * 4 + kSampleElementExtra, "skipped samples")) return false;
      continue;
    }
    // The values kept from all elements together may not exceed kMaxSampleValues.
    if (values.size() + count > kMaxSampleValues)
      return in.Refuse("sample count", "more values than a sample table holds", 4);
    std::vector<uint8_t> bytes(size_t{count} * 4);
    // The five end bytes are read and dropped.
    if (!in.Take(bytes, "samples") || !in.Take(extra, "sample element end")) return false;
    const ByteView view(bytes.data(), bytes.size());
    for (uint32_t i = 0; i < count; ++i) values.push_back(view.U32(size_t{i} * 4));
  }
  return true;
}

bool ReadMovie(SaveReader& in, SectorInfo& hit) {
  std::array<uint8_t, kMovieSummaryBytes> bytes{};
  if (!in.Take(bytes, "movie summary")) return false;
  const ByteView summary(bytes.data(), bytes.size());
  MoovInfo moov;
  moov.moovPosition = summary.U64(0);
  moov.moovSize = summary.U32(8);
  moov.creationTime = summary.U32(12);
  moov.durationSeconds = summary.U32(48);
  // The atom must start within the hit's sector: its byte position divided by the sector size is
  // the hit's sector.
  if (!in.Require(moov.moovPosition / kSectorSize == hit.sector, "moov position", "not at the hit's sector",
                  kMovieSummaryBytes) ||
      !in.Require(moov.moovSize != 0, "moov size", "an empty atom", kMovieSummaryBytes - 8))
    return false;
  std::vector<uint32_t> offsets;
  if (!ReadSampleTable(in, offsets)) return false;
  moov.sampleOffsets.assign(offsets.begin(), offsets.end());
  hit.detail = std::make_shared<const MoovInfo>(std::move(moov));
  return true;
}

bool ReadStreamRun(SaveReader& in, SectorInfo& hit) {
  std::array<uint8_t, kStreamRunBytes> bytes{};
  if (!in.Take(bytes, "stream run")) return false;
  const ByteView summary(bytes.data(), bytes.size());
  MtsRun run;
  run.runState = summary.U32(0);
  run.runStartSector = summary.U64(4);
  run.firstPacketOffset = summary.U32(12);
  run.runBytes = summary.U64(16);
  run.runEndSector = summary.U64(40);
  run.lastBlockBytes = summary.U32(48);
  // Head hits carry state 1 and part hits state 2.
  const uint32_t expectedState = hit.kind == kVideoMtsHead ? 1 : 2;
  if (!in.Require(run.runState == expectedState, "run state", "not the state of the hit's kind", kStreamRunBytes) ||
      !in.Require(run.runStartSector == hit.sector, "run start", "not the hit's sector", kStreamRunBytes - 4) ||
      !in.Require(run.firstPacketOffset < kSectorSize, "first packet offset", "beyond its sector", kStreamRunBytes - 12) ||
      !in.Require(run.firstPacketOffset <= run.runBytes, "run length", "ends before its first packet",
                  kStreamRunBytes - 16) ||
      !in.Require(run.runEndSector >= run.runStartSector, "run end", "before the run's start", kStreamRunBytes - 40))
    return false;
  for (size_t slot = 0; slot < MtsRun::kSavedPids.size(); ++slot) {
    // Counters are saved as signed values: -1 for a slot with no stream, otherwise 0 to 15, the
    // range of a 4-bit continuity counter; a slot must be empty or set in both lists, and only set
    // slots become streams.
    const int32_t first = static_cast<int32_t>(summary.U32(24 + 4 * slot));
    const int32_t last = static_cast<int32_t>(summary.U32(52 + 4 * slot));
    if (!in.Require(first >= -1 && first <= 15 && last >= -1 && last <= 15 && (first < 0) == (last < 0), "counters",
                    "not continuity counters", kStreamRunBytes - 24))
      return false;
    if (first >= 0)
      run.streams.push_back(MtsStream{MtsRun::kSavedPids[slot], static_cast<uint8_t>(first), static_cast<uint8_t>(last), 0});
  }
  hit.detail = std::make_shared<const MtsRun>(std::move(run));
  return true;
}

bool ReadPayload(SaveReader& in, SectorInfo& hit) {
  switch (PayloadOf(hit.kind)) {
    // File-type flags must be a carving result; the back points at the flags byte of the head.
    case Payload::NameText:
      return in.Require(IsCarveStatus(hit.status), "flags", "not a carving result", kHitHeadBytes - 1) &&
             ReadNameText(in, hit);
    case Payload::SectorCopy: {
      auto copy = std::make_shared<BootSector>();
      // Take reads as many bytes as the BootSector holds, the same bytes AppendHitRecord copied
      // from it.
      if (!in.Take(*copy, "sector copy")) return false;
      hit.detail = std::shared_ptr<const BootSector>(std::move(copy));
      return true;
    }
    case Payload::RecordSummary: return ReadRecordSummary(in, hit);
    case Payload::IndexOwner: {
      IndexOwner owner;
      if (!in.TakeU32(owner.record, "directory record")) return false;
      // Index owners and folder clusters go into the detail as plain values, not shared pointers.
      hit.detail = owner;
      return true;
    }
    case Payload::FolderClusters: {
      FolderClusters folder;
      if (!in.TakeU32(folder.self, "folder cluster") || !in.TakeU32(folder.parent, "parent cluster")) return false;
      hit.detail = folder;
      return true;
    }
    case Payload::AtomSize: {
      uint64_t size = 0;
      return in.TakeU64(size, "atom size") && in.Require(size == hit.size, "atom size", "not the hit's size", 8);
    }
    case Payload::Movie:
      if (hit.status != kVideoRecordFlags) return true;
      return ReadMovie(in, hit);
    case Payload::MediaData: {
      if (hit.status != kVideoRecordFlags) return true;
      MdatInfo mdat;
      if (!in.TakeU64(mdat.mdatPosition, "mdat position") || !in.TakeU64(mdat.mdatSize, "mdat size") ||
          !in.Require(mdat.mdatPosition / kSectorSize == hit.sector, "mdat position", "not at the hit's sector",
                      kMediaDataBytes))
        return false;
      hit.detail = std::make_shared<const MdatInfo>(mdat);
      return true;
    }
    case Payload::SampleTable: {
      if (hit.status != kVideoRecordFlags) return true;
      SampleStarts starts;
      if (!ReadSampleTable(in, starts.offsets)) return false;
      hit.detail = std::make_shared<const SampleStarts>(std::move(starts));
      return true;
    }
    case Payload::StreamRun: return ReadStreamRun(in, hit);
    case Payload::None: return true;
    case Payload::Unknown: break;
  }
  // Unknown kinds are refused at the start of the head, where the kind byte is.
  return in.Refuse("kind", "no kind of hit the scan makes", kHitHeadBytes);
}

bool ReadHit(SaveReader& in, const SaveExpectation& expected, uint64_t lastSector, SectorInfo& hit) {
  std::array<uint8_t, kHitHeadBytes> bytes{};
  if (!in.Take(bytes, "record head")) return false;
  const ByteView head(bytes.data(), bytes.size());
  hit.kind = head.U8(0);
  hit.status = head.U8(1);
  hit.sector = head.U64(2);
  hit.size = head.U64(10);
  // Sectors must lie on the device and never decrease from hit to hit, the first compared with 0;
  // only file types and video kinds may carry flags.
  if (!in.Require(hit.sector < expected.diskSectorCount, "sector", "beyond the device's last sector", 16) ||
      !in.Require(hit.sector >= lastSector, "sector", "before the hit before it", 16) ||
      !in.Require(hit.kind < kFileTypeRowCount || IsVideoHitKind(hit.kind) || hit.status == 0, "flags",
                  "set on a sector kind", 17))
    return false;
  return ReadPayload(in, hit);
}

}  // namespace

LoadedScan ReadScanData(BufferedSaveFile& file, const SaveExpectation& expected, const std::function<bool()>& stop,
                        const SaveProgress& progress) {
  SaveReader in(file);
  // When file.ok() is false the load is refused as Unreadable with the file's own error, before
  // any field is read.
  if (!file.ok()) {
    in.RefuseAs(LoadRefusal::Unreadable, file.error());
    return in.Outcome();
  }
  SavedScan scan;
  if (!ReadHead(in, expected, scan.head)) return in.Outcome();
  uint32_t count = 0;
  // Every hit takes at least a head, so the count is bounded by the rest of the file before the
  // vector is reserved.
  if (!in.TakeU32(count, "hit count") ||
      !in.Require(count <= in.Remaining() / kHitHeadBytes, "hit count", "more hits than the rest of the file holds", 4))
    return in.Outcome();
  scan.hits.reserve(count);
  uint64_t lastSector = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // The stop request is checked before each hit, so a stopped load returns no partial scan.
    if (stop && stop()) {
      in.RefuseAs(LoadRefusal::Stopped, "the load was stopped");
      return in.Outcome();
    }
    // Each hit is its own structure, named by its index and starting at its head.
    in.Begin("hit record " + std::to_string(i));
    SectorInfo hit;
    if (!ReadHit(in, expected, lastSector, hit)) return in.Outcome();
    // lastSector keeps the previous hit's sector for the order check.
    lastSector = hit.sector;
    scan.hits.push_back(std::move(hit));
    if ((i + 1) % kProgressStep == 0 && progress) progress(i + 1, count);
  }
  // Bytes left after the last hit are damage, reported at the place they start.
  in.Begin("saved scan");
  if (!in.Require(in.Remaining() == 0, "end", "bytes follow the last hit record", 0)) return in.Outcome();
  if (progress) progress(count, count);
  return LoadedScan{std::move(scan), LoadRefusal::None, {}};
}

}  // namespace vorsa
