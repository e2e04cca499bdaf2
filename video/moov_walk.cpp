/*
 * Walks a moov atom's boxes level by level, entering container boxes down to a depth limit, and
 * collects the movie's creation time and duration plus the sample tables of the first video track
 * and the first sound track whose tables build. MoovWalk remembers the handler of the last hdlr it
 * read. While an stbl is walked, it gathers that stbl's stsc, stsz and chunk offsets into
 * TrackTables, and it builds the sample table when that walk ends. Decoding failures in a video
 * track's tables are kept as the first damage, and Run returns that damage instead of the summary.
 * WalkMoov checks the outer header before any walk starts.
 */
#include "video/moov_walk.h"

#include <algorithm>
#include <ctime>
#include <optional>

#include "carve/qt_atoms.h"

namespace vorsa {
namespace {

constexpr size_t kBoxHeader = 8;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr uint64_t kMovieEpochToUnix = 2082844800;

constexpr uint32_t kContainers[] = {FourCc("moov"), FourCc("trak"), FourCc("mdia"), FourCc("minf"),
                                    FourCc("udta"), FourCc("tref"), FourCc("gmhd"), FourCc("CNTH")};

bool IsContainer(uint32_t type) {
  for (const uint32_t container : kContainers)
    if (type == container) return true;
  return false;
}

enum class Handler { None, Video, Sound, Subtitle };

// The sample tables of one stbl as its walk meets them.
struct TrackTables {
  std::optional<std::vector<StscEntry>> stsc;
  std::optional<SampleSizes> stsz;
  std::optional<std::vector<uint64_t>> chunks;
  uint32_t codec = 0;
  uint8_t nalLengthSize = 0;
};

// One box of a level: its bytes (header included) and type.
struct Box {
  ByteView bytes;
  uint32_t type = 0;
};

// The box at `at` of `level`, or nothing when the level ends there.
std::optional<Box> BoxAt(const ByteView& level, size_t at) {
  if (!level.Has(at, kBoxHeader)) return std::nullopt;
  const uint32_t size = level.Be32(at);
  const uint32_t type = level.Be32(at + 4);
  // A size of 0 or 1 (run to end, 64-bit size) fails the 8-byte minimum and so ends the level, as
  // does a box overrunning the level or a type that is not an atom type.
  if (size < kBoxHeader || !level.Has(at, size) || !IsQtAtomType(type)) return std::nullopt;
  return Box{level.Sub(at, size), type};
}

// The width of the NAL length fields a sample entry's decoder configuration
// (avcC, hvcC) gives, or 0.
uint8_t NalLengthSize(const ByteView& entry) {
  // A visual sample entry's own fields take 78 bytes after its header.
  constexpr size_t kVisualEntry = kBoxHeader + 78;
  // Child boxes such as avcC or hvcC start past the visual entry's fixed fields, at byte 86 of the
  // entry.
  for (size_t at = kVisualEntry; entry.Has(at, kBoxHeader);) {
    const uint32_t size = entry.Be32(at);
    const uint32_t type = entry.Be32(at + 4);
    if (size < kBoxHeader || !entry.Has(at, size)) break;
    const ByteView config = entry.Sub(at + kBoxHeader, size - kBoxHeader);
    // The low two bits hold the NAL length size minus one: a byte of 0xFF gives 3 + 1 = 4.
    if (type == FourCc("avcC") && config.Has(4, 1)) return static_cast<uint8_t>((config.U8(4) & 3) + 1);
    if (type == FourCc("hvcC") && config.Has(21, 1)) return static_cast<uint8_t>((config.U8(21) & 3) + 1);
    at += size;
  }
  return 0;
}

class MoovWalk {
 public:
  explicit MoovWalk(uint64_t deviceOffset) : deviceOffset_(deviceOffset) {}

  Parsed<MovieSummary> Run(const ByteView& moov) {
    // The moov atom is the one box of the outermost level.
    WalkLevel(moov.Sub(0, moov.size()), 0);
    if (damage_) return std::move(*damage_);
    // Also taken when no video stbl built at all, since the offsets stay empty.
    if (summary_.video.offsets.size() < kFewestMovieSamples) return NotThis{};
    return std::move(summary_);
  }

 private:
  void WalkLevel(const ByteView& level, int depth) {
    for (size_t at = 0;;) {
      const std::optional<Box> box = BoxAt(level, at);
      if (!box) return;
      Visit(*box, depth);
      at += box->bytes.size();
    }
  }

  ByteView Content(const Box& box) const { return box.bytes.From(kBoxHeader); }

  void Visit(const Box& box, int depth) {
    const uint32_t type = box.type;
    if (IsContainer(type)) {
      if (depth < kMaxBoxDepth) WalkLevel(Content(box), depth + 1);
    } else if (type == FourCc("stbl")) {
      // handler_ is whatever the last hdlr set, so an stbl is walked only while a video track, or
      // a sound track, has not yet been built.
      const bool wanted = (handler_ == Handler::Video && !built_) || (handler_ == Handler::Sound && !soundBuilt_);
      if (!wanted || depth >= kMaxBoxDepth) return;
      // Cleared so one track's tables never mix with an earlier track's.
      tables_ = TrackTables{};
      WalkLevel(Content(box), depth + 1);
      if (handler_ == Handler::Video) BuildVideoTable();
      else BuildSoundTable();
    } else if (type == FourCc("hdlr")) {
      // Bytes 16 to 19 follow the header, version, flags and the 4-byte field before the handler
      // type.
      SetHandler(box.bytes.Be32(16));
    } else if (type == FourCc("mvhd") || type == FourCc("mdhd")) {
      ReadTimes(box.bytes);
    } else if (type == FourCc("stsd")) {
      ReadSampleEntry(box.bytes);
    } else if (type == FourCc("stsc")) {
      Keep(DecodeStsc(box.bytes, Where(box)), tables_.stsc);
    } else if (type == FourCc("stsz")) {
      Keep(DecodeStsz(box.bytes, Where(box)), tables_.stsz);
    } else if (type == FourCc("stco") || type == FourCc("co64")) {
      Keep(DecodeChunkOffsets(box.bytes, type == FourCc("co64"), Where(box)), tables_.chunks);
    }
  }

  // The device byte of the box, which the decoders use to say where damage lies.
  uint64_t Where(const Box& box) const { return deviceOffset_ + box.bytes.origin(); }

  template <typename T>
  void Keep(Parsed<T> decoded, std::optional<T>& slot) {
    // Failures in a sound track's tables are dropped, and only the first video failure is kept.
    if (decoded) slot = std::move(decoded).value();
    else if (decoded.damaged() && handler_ == Handler::Video && !damage_) damage_ = decoded.damage();
  }

  void SetHandler(uint32_t type) {
    if (type == FourCc("vide")) handler_ = Handler::Video;
    else if (type == FourCc("soun")) handler_ = Handler::Sound;
    else if (type == FourCc("subp")) handler_ = Handler::Subtitle;
    // A QuickTime data handler inside minf names how data is referenced,
    // not what the track is.
    else if (type != FourCc("alis") && type != FourCc("url ")) handler_ = Handler::None;
  }

  void ReadTimes(const ByteView& box) {
    const uint8_t version = box.U8(8);
    // Only version 0 or 1 with zero flags is read. Version 0 puts the scale at 20 and the duration
    // at 24, version 1 at 28 and 32: for example, 9000 ÷ 600 gives 15 seconds.
    if (version > 1 || (box.Be32(8) & 0xFFFFFF) != 0) return;
    const uint64_t created = version == 0 ? box.Be32(12) : box.Be64(12);
    const uint32_t scale = version == 0 ? box.Be32(20) : box.Be32(28);
    const uint64_t duration = version == 0 ? box.Be32(24) : box.Be64(32);
    // A box without a date does not hide the date an earlier one gave.
    const PackedTime time = MovieTimeToPacked(created);
    // When this return is taken, the earlier box's duration is kept as well.
    if (time == 0 && summary_.creationTime != 0) return;
    summary_.creationTime = time;
    summary_.durationSeconds = scale == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(duration / scale, UINT32_MAX));
  }

  void ReadSampleEntry(const ByteView& box) {
    // The first entry starts at byte 16, and its own type at byte 4 of it is the codec.
    constexpr size_t kFirstEntry = kBoxHeader + 8;  // version, flags, entry count
    const uint32_t size = box.Be32(kFirstEntry);
    if (size < kBoxHeader || !box.Has(kFirstEntry, size)) return;
    tables_.codec = box.Be32(kFirstEntry + 4);
    tables_.nalLengthSize = NalLengthSize(box.Sub(kFirstEntry, size));
  }

  void BuildSoundTable() {
    // A sound track with missing or unbuildable tables leaves soundBuilt_ false, so a later sound
    // stbl may still be tried.
    if (!tables_.stsc || !tables_.stsz || !tables_.chunks) return;
    Parsed<SampleTable> table = BuildSampleTable(*tables_.stsc, *tables_.stsz, *tables_.chunks);
    if (!table) return;
    summary_.sound = std::move(table).value();
    soundBuilt_ = true;
  }

  void BuildVideoTable() {
    if (!tables_.stsc || !tables_.stsz || !tables_.chunks) return;
    Parsed<SampleTable> table = BuildSampleTable(*tables_.stsc, *tables_.stsz, *tables_.chunks);
    if (!table) {
      // built_ stays false, but the recorded damage makes Run return it.
      if (table.damaged() && !damage_) damage_ = table.damage();
      return;
    }
    summary_.video = std::move(table).value();
    summary_.codec = tables_.codec;
    summary_.nalLengthSize = tables_.nalLengthSize;
    built_ = true;
  }

  uint64_t deviceOffset_;
  MovieSummary summary_;
  TrackTables tables_;
  Handler handler_ = Handler::None;
  bool built_ = false;
  bool soundBuilt_ = false;
  std::optional<Damage> damage_;
};

}  // namespace

PackedTime MovieTimeToPacked(uint64_t seconds1904) {
  // This covers 0, the value a clock that was never set writes.
  if (seconds1904 <= kMovieEpochToUnix) return 0;
  const uint64_t unix = seconds1904 - kMovieEpochToUnix;
  // More than 4 × INT32_MAX seconds past 1970 gives 0 instead of a converted time.
  if (unix > static_cast<uint64_t>(INT32_MAX) * 4) return 0;
  const auto seconds = static_cast<std::time_t>(unix);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return EncodePackedTime(CivilTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                    local.tm_min, local.tm_sec});
}

Parsed<MovieSummary> WalkMoov(ByteView moov, uint64_t deviceOffset) {
  // Input that is too short or does not start with a moov header is not a movie, rather than
  // damage.
  if (moov.size() < kBoxHeader || moov.Be32(4) != FourCc("moov")) return NotThis{};
  return MoovWalk(deviceOffset).Run(moov);
}

}  // namespace vorsa
