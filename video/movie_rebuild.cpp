#include "video/movie_rebuild.h"

#include <algorithm>
#include <array>
#include <optional>

#include "carve/qt_atoms.h"
#include "foundation/events.h"
#include "foundation/texts.h"
#include "layout/exfat_entry_set.h"
#include "layout/fat_directory.h"
#include "video/sample_check.h"
#include "video/sample_match.h"

namespace vorsa {
namespace {

constexpr uint64_t kSector = 512;
// Offsets and positions above this are refused, so that a displacement
// (position minus offset) always fits a signed 64-bit value.
constexpr uint64_t kMaxPosition = uint64_t{1} << 62;
// The ftyp's mdat holds the samples and at most this much more (the sound
// after the last video sample).
constexpr uint64_t kMaxMdatExcess = 0x1000000;
// Top-level atoms walked at a file's start before giving up on it.
constexpr int kMaxHeadAtoms = 32;
// Samples whose place a match saw are still checked every so often.
constexpr size_t kCheckEvery = 64;
// Candidates tried when a sample is looked for again.
constexpr uint32_t kSearchBudget = 512;
// The largest cluster size fragments are assumed to share, and the one
// memory cards commonly have at least.
constexpr uint64_t kMaxCluster = 1u << 20;
constexpr uint64_t kCommonCluster = 4096;
// Sound samples looked at to learn how they begin.
constexpr uint32_t kSoundLeadSamples = 64;

constexpr uint32_t kMdat = FourCc("mdat");
constexpr uint32_t kMoov = FourCc("moov");
constexpr uint32_t kFtyp = FourCc("ftyp");

uint64_t RoundUp(uint64_t value, uint64_t step) { return (value + step - 1) / step * step; }

// ---- The start of a file: its top-level atoms.

struct TopAtom {
  uint64_t offset = 0;  // in the file
  uint64_t size = 0;
  uint32_t type = 0;
  uint32_t header = 8;
};

// The top-level atoms from file offset `from`, read where file offset 0
// lies at device byte `origin`, up to and including the first mdat.
std::vector<TopAtom> WalkTopAtoms(DeviceByteReader& device, uint64_t origin, uint64_t from) {
  std::vector<TopAtom> atoms;
  uint64_t at = from;
  for (int n = 0; n < kMaxHeadAtoms && at < kMaxPosition; ++n) {
    uint64_t size32 = 0;
    uint64_t type = 0;
    if (!device.ReadBe(origin + at, 4, &size32) || !device.ReadBe(origin + at + 4, 4, &type)) break;
    TopAtom atom{at, size32, static_cast<uint32_t>(type), 8};
    if (size32 == 1) {
      if (!device.ReadBe(origin + at + 8, 8, &atom.size)) break;
      atom.header = 16;
    }
    if (!IsQtAtomType(atom.type) || (atom.size != 0 && atom.size < atom.header) || atom.size >= kMaxPosition) break;
    if (n == 0 && from == 0 && atom.type != kFtyp) break;
    atoms.push_back(atom);
    // A size of 0 runs to the end of the file: only an mdat may say so.
    if (atom.type == kMdat || atom.size == 0) break;
    at += atom.size;
  }
  return atoms;
}

const TopAtom* FindAtom(const std::vector<TopAtom>& atoms, uint32_t type) {
  for (const TopAtom& atom : atoms)
    if (atom.type == type) return &atom;
  return nullptr;
}

// Where a movie starts and what its file holds around its samples.
struct MovieHead {
  uint64_t origin = 0;  // device byte of file offset 0: the ftyp's
  uint32_t brand = 0;
  TopAtom mdat;
  bool moovFirst = false;       // the moov lies before the mdat
  uint64_t moovOffset = 0;
  uint64_t certainEnd = 0;      // the head's bytes read in place, from 0
  uint64_t fileLength = 0;
};

struct FtypWalk {
  uint64_t position = 0;
  uint32_t brand = 0;
  std::vector<TopAtom> atoms;
};

// ---- One movie.

struct Observation {
  uint64_t start = 0;  // file offsets: [start, end) lie at start + shift on the device
  uint64_t end = 0;
  int64_t shift = 0;
  size_t sample = SIZE_MAX;  // the sample it comes from, if any
};

int64_t ShiftOf(uint64_t position, uint64_t offset) {
  return static_cast<int64_t>(position) - static_cast<int64_t>(offset);
}
uint64_t At(uint64_t offset, int64_t shift) { return static_cast<uint64_t>(static_cast<int64_t>(offset) + shift); }

struct Placement {
  uint64_t position = 0;  // device byte; 0 while unknown
  bool matched = false;   // seen among the candidates
  bool missing = false;   // not found anywhere
  SampleCheck check;
  uint32_t switchedAt = 0;    // a sample split by a fragment's end: where its second part begins
  int64_t secondShift = 0;
};

class MovieRebuild {
 public:
  MovieRebuild(const MovieTraces& traces, DeviceByteReader& device, const std::vector<FtypWalk>& ftyps,
               const SampleCandidates& all)
      : traces_(traces), device_(device), ftyps_(ftyps), all_(all) {}

  // Rebuilds the movie from one source's match; false when the match is not
  // kept. The movie may be damaged. `used` takes the sample positions.
  bool Try(const MoovInfo& moov, size_t index, std::vector<uint64_t> matched, RebuiltMovie* out,
           std::vector<uint64_t>* used);

 private:
  uint64_t Offset(size_t i) const { return moov_->sampleOffsets[i]; }
  uint32_t Size(size_t i) const { return moov_->sampleSizes[i]; }
  int64_t Shift(size_t i) const { return ShiftOf(places_[i].position, Offset(i)); }

  void Settle();
  bool Recheck(size_t i);
  std::optional<uint64_t> Search(size_t i);
  std::optional<MovieHead> FindHead();
  bool HeadLeadsTo(const FtypWalk& walk, MovieHead* head);
  std::vector<Observation> Observe(const MovieHead& head) const;
  uint64_t ClusterOf(const std::vector<Observation>& observations) const;
  std::optional<std::pair<uint64_t, uint64_t>> CodedSpan(const Observation& seen) const;
  uint64_t ChooseBreak(uint64_t lo, uint64_t hi, const Observation& before, const Observation& after, uint64_t cluster,
                       bool* guessed);
  uint64_t EndBeforeFolders(uint64_t after, uint64_t end, int64_t shift);
  bool BuildExtents(const MovieHead& head, bool damaged, RebuiltMovie* out);
  void LearnSoundLead(const std::vector<Observation>& seen);
  bool SoundLeadAt(uint64_t position);

  const MovieTraces& traces_;
  DeviceByteReader& device_;
  const std::vector<FtypWalk>& ftyps_;
  const SampleCandidates& all_;
  const MoovInfo* moov_ = nullptr;
  SampleFormat format_;
  std::vector<Placement> places_;
  std::optional<uint8_t> soundLead_;  // the first seven bits of the sound samples
};

bool MovieRebuild::Recheck(size_t i) {
  Placement& place = places_[i];
  place.check = CheckSample(device_, place.position, Size(i), format_);
  return place.check.fit != SampleFit::kDoesNotFit;
}

// The nearest candidate to the sample before it (or after it) where the
// sample fits.
std::optional<uint64_t> MovieRebuild::Search(size_t i) {
  std::optional<uint64_t> near;
  for (size_t j = i; j-- > 0 && !near;)
    if (places_[j].position != 0 && !places_[j].missing) near = places_[j].position;
  const std::span<const uint32_t> bucket = all_.WithSectorOffset(static_cast<uint32_t>(Offset(i) % kSector));
  if (bucket.empty()) return std::nullopt;
  const uint64_t target = near.value_or(0);
  auto right = std::lower_bound(bucket.begin(), bucket.end(), target,
                                [&](uint32_t index, uint64_t value) { return all_[index] < value; });
  auto left = right;
  for (uint32_t tries = 0; tries < kSearchBudget && (left != bucket.begin() || right != bucket.end()); ++tries) {
    const bool takeRight =
        right != bucket.end() && (left == bucket.begin() || all_[*right] - target <= target - all_[*(left - 1)]);
    const uint64_t candidate = takeRight ? all_[*right++] : all_[*--left];
    if (CheckSample(device_, candidate, Size(i), format_).fit == SampleFit::kFits) return candidate;
  }
  return std::nullopt;
}

// Checks the samples whose place was guessed, those where the displacement
// changes and a few more; a sample that does not fit is tried across the
// next fragment's start, at the next piece's displacement, and then among
// all candidates, and is missing when none fits.
void MovieRebuild::Settle() {
  const size_t count = places_.size();
  if (!format_.Checkable()) return;
  for (size_t i = 0; i < count; ++i) {
    Placement& place = places_[i];
    const bool edge = i == 0 || i + 1 == count || (i > 0 && Shift(i) != Shift(i - 1)) ||
                      (i + 1 < count && Shift(i) != Shift(i + 1));
    if (place.matched && !edge && i % kCheckEvery != 0) continue;
    if (Recheck(i)) continue;
    // The next sample a match saw gives the displacement of the next piece.
    std::optional<int64_t> next;
    for (size_t j = i + 1; j < count && !next; ++j)
      if (places_[j].matched) next = Shift(j);
    if (next && *next != Shift(i)) {
      const uint64_t second = At(Offset(i), *next);
      uint32_t switchedAt = 0;
      if (SampleFitsAcross(device_, place.position, second, Size(i), format_, &switchedAt)) {
        place.switchedAt = switchedAt;
        place.secondShift = *next;
        place.check.fit = SampleFit::kFits;
        continue;
      }
      const uint64_t old = place.position;
      place.position = second;
      if (Recheck(i)) continue;
      place.position = old;
    }
    const std::optional<uint64_t> found = Search(i);
    if (!found) {
      place.missing = true;
      continue;
    }
    place.position = *found;
    Recheck(i);
    // The samples after it whose place was guessed from the sample before
    // them follow it into its piece.
    for (size_t j = i + 1; j < count && !places_[j].matched; ++j) places_[j].position = At(Offset(j), Shift(i));
  }
}

bool MovieRebuild::HeadLeadsTo(const FtypWalk& walk, MovieHead* head) {
  const MoovInfo& moov = *moov_;
  const size_t last = places_.size() - 1;
  const uint64_t samplesEnd = Offset(last) + Size(last);
  if (walk.atoms.empty()) return false;
  head->origin = walk.position;
  head->brand = walk.brand;
  const TopAtom* moovAtom = FindAtom(walk.atoms, kMoov);
  const TopAtom* mdat = FindAtom(walk.atoms, kMdat);
  head->moovFirst = moovAtom && walk.position + moovAtom->offset == moov.moovPosition && moovAtom->size == moov.moovSize;
  if (moovAtom && !head->moovFirst) return false;  // another movie's moov
  head->certainEnd = walk.atoms.back().offset + walk.atoms.back().header;
  if (head->moovFirst && !mdat) {
    // The file went on elsewhere after its moov: read on where the first
    // sample's piece puts the rest of the header.
    const uint64_t after = moovAtom->offset + moovAtom->size;
    head->certainEnd = after;
    const std::vector<TopAtom> rest = WalkTopAtoms(device_, At(0, Shift(0)), after);
    mdat = FindAtom(rest, kMdat);
    if (!mdat) return false;
    head->mdat = *mdat;
  } else if (mdat) {
    head->mdat = *mdat;
  } else {
    return false;
  }
  const uint64_t mdatData = head->mdat.offset + head->mdat.header;
  if (Offset(0) < mdatData) return false;
  if (head->moovFirst) {
    head->moovOffset = moovAtom->offset;
    const uint64_t mdatEnd = head->mdat.size == 0 ? samplesEnd : head->mdat.offset + head->mdat.size;
    if (samplesEnd > mdatEnd) return false;
    head->fileLength = mdatEnd;
    return true;
  }
  // The moov follows the media data; where the last sample's piece puts it
  // when that lies just past the mdat's end, else right after it.
  const uint64_t mdatEnd = head->mdat.size == 0 ? 0 : head->mdat.offset + head->mdat.size;
  const int64_t lastShift = Shift(last);
  const int64_t moovAt = static_cast<int64_t>(moov.moovPosition) - lastShift;
  uint64_t moovOffset = mdatEnd;
  if (moovAt >= static_cast<int64_t>(std::max(mdatEnd, samplesEnd)) &&
      static_cast<uint64_t>(moovAt) - std::max(mdatEnd, samplesEnd) < kMaxMdatExcess)
    moovOffset = static_cast<uint64_t>(moovAt);
  if (moovOffset == 0 || samplesEnd > moovOffset || moovOffset - samplesEnd >= kMaxMdatExcess) return false;
  head->moovOffset = moovOffset;
  head->fileLength = moovOffset + moov.moovSize;
  return true;
}

// The ftyp whose atoms lead to this moov; else the one where the first
// sample's piece says the file starts; else the one whose mdat holds the
// samples with the least to spare.
std::optional<MovieHead> MovieRebuild::FindHead() {
  const uint64_t start = At(0, Shift(0));
  std::optional<MovieHead> best;
  uint64_t bestExcess = UINT64_MAX;
  const size_t last = places_.size() - 1;
  for (const FtypWalk& walk : ftyps_) {
    MovieHead head;
    if (!HeadLeadsTo(walk, &head)) continue;
    if (head.moovFirst || walk.position == start) return head;
    const uint64_t excess = head.fileLength - (Offset(last) + Size(last));
    if (excess < bestExcess) {
      best = head;
      bestExcess = excess;
    }
  }
  return best;
}

std::vector<Observation> MovieRebuild::Observe(const MovieHead& head) const {
  std::vector<Observation> seen;
  const int64_t origin = static_cast<int64_t>(head.origin);
  seen.push_back({0, head.certainEnd, origin});
  for (size_t i = 0; i < places_.size(); ++i) {
    const Placement& place = places_[i];
    if (place.position == 0 || place.missing) continue;
    const uint64_t certain = place.check.fit == SampleFit::kFits ? std::max<uint32_t>(place.check.checkedBytes, 1) : 1;
    if (place.switchedAt != 0) {
      seen.push_back({Offset(i), Offset(i) + place.switchedAt, Shift(i), i});
      seen.push_back({Offset(i) + place.switchedAt, Offset(i) + place.switchedAt + format_.nalLengthSize + 1,
                      place.secondShift, i});
      continue;
    }
    seen.push_back({Offset(i), Offset(i) + std::min<uint64_t>(certain, Size(i)), Shift(i), i});
  }
  if (!head.moovFirst)
    seen.push_back({head.moovOffset, head.moovOffset + moov_->moovSize,
                    ShiftOf(moov_->moovPosition, head.moovOffset)});
  std::stable_sort(seen.begin(), seen.end(), [](const Observation& a, const Observation& b) { return a.start < b.start; });
  return seen;
}

// The pieces of a file start at cluster boundaries, so their displacements
// differ by whole clusters: the largest power of two that divides all the
// differences is the most the cluster can be.
uint64_t MovieRebuild::ClusterOf(const std::vector<Observation>& observations) const {
  uint64_t cluster = kMaxCluster;
  const int64_t base = observations.front().shift;
  for (const Observation& seen : observations) {
    const auto difference = static_cast<uint64_t>(seen.shift > base ? seen.shift - base : base - seen.shift);
    while (cluster > kSector && difference % cluster != 0) cluster /= 2;
  }
  return cluster;
}

// Where the file leaves the piece of `before` for the piece of `after`: a
// sector boundary in [lo, hi], after the last byte the evidence puts in the
// first piece and before the first it puts in the second.
// The coded bytes of the sample an observation saw, in file offsets: the
// inside of the NAL unit its walk stopped in, or an MPEG-4 Part 2 frame
// after its start code.
std::optional<std::pair<uint64_t, uint64_t>> MovieRebuild::CodedSpan(const Observation& seen) const {
  if (seen.sample == SIZE_MAX) return std::nullopt;
  const Placement& place = places_[seen.sample];
  const uint64_t start = Offset(seen.sample);
  if (format_.HasNalUnits() && place.check.fit != SampleFit::kUnknown)
    return std::make_pair(start + place.check.checkedBytes,
                          start + std::max(place.check.unitEnd, place.check.checkedBytes));
  if (format_.codec == FourCc("mp4v")) return std::make_pair(start + 4, start + Size(seen.sample));
  return std::nullopt;
}

uint64_t MovieRebuild::ChooseBreak(uint64_t lo, uint64_t hi, const Observation& before, const Observation& after,
                                   uint64_t cluster, bool* guessed) {
  // Evidence puts the break at or before `oldLimit` (where something that
  // is not this file shows in the old piece's continuation) and after
  // `newLimit` (the last such thing in the new piece's lead-in). What shows
  // first past a piece's end is usually what lies right next to it on the
  // disk (another file, the zeros of a cluster's slack), so it also tells
  // where the break lies, not only on which side.
  uint64_t oldLimit = hi;
  uint64_t newLimit = lo;
  bool oldSeen = false;
  const std::vector<uint64_t>& foreign = traces_.foreignSectors;
  // Another file or a file-system structure starting in the old piece past
  // `lo` ends the piece there; one in the new piece before `hi` starts it
  // after that sector.
  const uint64_t oldFirst = RoundUp(At(lo, before.shift), kSector) / kSector;
  const uint64_t oldLast = At(hi, before.shift) / kSector;
  auto hit = std::lower_bound(foreign.begin(), foreign.end(), oldFirst);
  if (hit != foreign.end() && *hit <= oldLast) {
    oldLimit = std::min<uint64_t>(oldLimit, *hit * kSector - At(0, before.shift));
    oldSeen = true;
  }
  const uint64_t newFirst = At(lo, after.shift) / kSector;
  const uint64_t newEnd = At(hi, after.shift) / kSector;
  auto newHit = std::lower_bound(foreign.begin(), foreign.end(), newEnd);
  if (newHit != foreign.begin() && *(newHit - 1) >= newFirst)
    newLimit = std::max<uint64_t>(newLimit, (*(newHit - 1) + 1) * kSector - At(0, after.shift));
  // Inside a sample's coded data the encoder never leaves two zero bytes
  // before a byte below 3 (H.264, H.265: it escapes them), nor three zero
  // bytes in a row (MPEG-4 Part 2: no start code holds them).
  if (const std::optional<std::pair<uint64_t, uint64_t>> span = CodedSpan(before)) {
    const uint64_t from = std::max(lo, span->first);
    const uint64_t to = std::min(hi, span->second);
    const uint8_t below = format_.HasNalUnits() ? 3 : 1;
    const auto zeros = [&](const std::vector<uint8_t>& bytes, size_t k) {
      return bytes[k] < below && bytes[k - 1] == 0 && bytes[k - 2] == 0;
    };
    if (from < to && to - from <= (uint64_t{1} << 22)) {
      std::vector<uint8_t> bytes(static_cast<size_t>(to - from));
      if (device_.Read(At(from, before.shift), bytes)) {
        for (size_t k = 2; k < bytes.size(); ++k)
          if (zeros(bytes, k)) {
            oldLimit = std::min<uint64_t>(oldLimit, from + k);
            oldSeen = true;
            break;
          }
      }
      if (device_.Read(At(from, after.shift), bytes)) {
        for (size_t k = bytes.size(); k-- > 2;)
          if (zeros(bytes, k)) {
            newLimit = std::max<uint64_t>(newLimit, from + k - 1);
            break;
          }
      }
    }
  }
  // A sound sample whose first byte looks as the others do on one side only.
  if (soundLead_) {
    const std::vector<uint64_t>& sound = moov_->soundOffsets;
    for (auto at = std::lower_bound(sound.begin(), sound.end(), lo); at != sound.end() && *at < hi; ++at) {
      const bool inOld = SoundLeadAt(At(*at, before.shift));
      const bool inNew = SoundLeadAt(At(*at, after.shift));
      if (inOld && !inNew) newLimit = std::max<uint64_t>(newLimit, *at + 1);
      if (inNew && !inOld) oldLimit = std::min<uint64_t>(oldLimit, *at);
    }
  }
  DebugOutput(FormatText("    break in [%u, %u]: the evidence says after %u, not after %u", {lo, hi, newLimit, oldLimit}));
  uint64_t a = std::max(lo, newLimit);
  uint64_t b = std::min(hi, oldLimit);
  if (RoundUp(a, kSector) > b) {
    // The evidence contradicts itself (a false start found inside the
    // data, say): the bounds the samples give are all there is.
    a = lo;
    b = hi;
    oldSeen = false;
  }
  *guessed = false;
  // What follows a piece's end on the disk shows right there, or a folder's
  // sectors come first.
  if (oldSeen && b / kSector * kSector >= a) return EndBeforeFolders(a, b / kSector * kSector, before.shift);
  // Otherwise the boundary most aligned, up to the cluster size the pieces
  // share: a piece starts at a cluster, so at least as aligned as it. A
  // guess when, with clusters of the size cards commonly have, another
  // boundary would do.
  *guessed = RoundUp(a, kCommonCluster) + kCommonCluster <= b;
  for (uint64_t step = cluster; step >= kSector; step /= 2) {
    const uint64_t first = RoundUp(a, step);
    if (first <= b) return first;
  }
  *guessed = true;
  return RoundUp(lo, kSector);
}

// The old piece's `end` moved back over the folder sectors right before it,
// keeping it past `after`. A card's folder grows into the cluster after the
// file written last, so a later film that fills that file's place runs up to
// the folder's sector, which the deep scan's hits do not name (they name a
// folder's first sector only).
uint64_t MovieRebuild::EndBeforeFolders(uint64_t after, uint64_t end, int64_t shift) {
  std::array<uint8_t, kSector> sector{};
  while (end >= after + kSector && device_.Read(At(end - kSector, shift), sector)) {
    const ByteView view(sector);
    if (!HoldsFatDirectoryEntries(view) && !IsExfatDirectorySector(view, 0)) break;
    end -= kSector;
  }
  return end;
}

bool MovieRebuild::SoundLeadAt(uint64_t position) {
  std::array<uint8_t, 1> lead{};
  return device_.Read(position, lead) && (lead[0] >> 1) == *soundLead_;
}

// How the sound samples begin where the pieces around them are known: the
// first seven bits of an AAC frame name its first element (a mono or a
// stereo channel), the same in every frame. A pattern nearly every sample
// shares is kept; sound without one (PCM) gives none.
void MovieRebuild::LearnSoundLead(const std::vector<Observation>& seen) {
  soundLead_.reset();
  std::array<uint32_t, 128> counts{};
  uint32_t total = 0;
  size_t k = 0;
  for (const uint64_t offset : moov_->soundOffsets) {
    while (k + 1 < seen.size() && seen[k + 1].start <= offset) ++k;
    if (k + 1 >= seen.size() || seen[k].start > offset || seen[k].shift != seen[k + 1].shift) continue;
    std::array<uint8_t, 1> lead{};
    if (!device_.Read(At(offset, seen[k].shift), lead)) continue;
    ++counts[lead[0] >> 1];
    if (++total == kSoundLeadSamples) break;
  }
  const auto most = std::max_element(counts.begin(), counts.end());
  if (total >= kSoundLeadSamples / 4 && *most * 20 >= total * 19)
    soundLead_ = static_cast<uint8_t>(most - counts.begin());
}

bool MovieRebuild::BuildExtents(const MovieHead& head, bool damaged, RebuiltMovie* out) {
  const std::vector<Observation> seen = Observe(head);
  const uint64_t cluster = ClusterOf(seen);
  LearnSoundLead(seen);
  struct Piece {
    uint64_t start;
    int64_t shift;
  };
  std::vector<Piece> pieces{{0, seen.front().shift}};
  uint64_t certain = seen.front().end;
  for (size_t k = 1; k < seen.size(); ++k) {
    const Observation& here = seen[k];
    if (here.start >= head.fileLength) break;
    if (here.shift == pieces.back().shift) {
      certain = std::max(certain, here.end);
      continue;
    }
    // Every piece starts at a sector of the device.
    if ((here.shift - pieces.front().shift) % static_cast<int64_t>(kSector) != 0) continue;
    const uint64_t lo = std::max(certain, pieces.back().start + kSector);
    bool guessed = false;
    const uint64_t split = ChooseBreak(lo, here.start, seen[k - 1], here, cluster, &guessed);
    if (split <= pieces.back().start || split >= head.fileLength) continue;
    ++out->breaks;
    if (guessed) ++out->guessedBreaks;
    DebugOutput(FormatText("  piece from file byte %u at device byte %u (break chosen in [%u, %u]%s)",
                           {split, At(split, here.shift), lo, here.start, std::string_view(guessed ? ", guessed" : "")}));
    pieces.push_back({split, here.shift});
    certain = here.end;
  }
  // Extents in file order, neighbours on the device joined.
  out->extents.clear();
  const SectorRange& range = device_.range();
  for (size_t k = 0; k < pieces.size(); ++k) {
    const uint64_t end = k + 1 < pieces.size() ? pieces[k + 1].start : head.fileLength;
    const int64_t first = static_cast<int64_t>(pieces[k].start) + pieces[k].shift;
    const int64_t last = static_cast<int64_t>(end) + pieces[k].shift;
    if (first < 0 || first % static_cast<int64_t>(kSector) != 0) return false;
    const uint64_t sector = static_cast<uint64_t>(first) / kSector;
    const uint64_t endSector = RoundUp(static_cast<uint64_t>(last), kSector) / kSector;
    if (sector < range.first() || endSector > range.end() || endSector <= sector) {
      DebugOutput(FormatText("  piece %u would lie outside the device", {uint64_t{k}}));
      return false;
    }
    if (!out->extents.empty() &&
        out->extents.back().startSector + out->extents.back().sectorCount == sector)
      out->extents.back().sectorCount += endSector - sector;
    else
      out->extents.push_back({sector, endSector - sector});
  }
  // No two extents may share a sector: the file would hold the same bytes
  // twice. A damaged movie's missing stretches lie wherever the pieces
  // around them put them, which may be another piece.
  if (damaged) {
    out->size = head.fileLength;
    return true;
  }
  std::vector<Extent> sorted = out->extents;
  std::sort(sorted.begin(), sorted.end(), [](const Extent& a, const Extent& b) { return a.startSector < b.startSector; });
  for (size_t k = 1; k < sorted.size(); ++k) {
    if (sorted[k - 1].startSector + sorted[k - 1].sectorCount > sorted[k].startSector) {
      DebugOutput(FormatText("  extents overlap at sector %u", {sorted[k].startSector}));
      return false;
    }
  }
  out->size = head.fileLength;
  return true;
}

bool MovieRebuild::Try(const MoovInfo& moov, size_t index, std::vector<uint64_t> matched, RebuiltMovie* out,
                       std::vector<uint64_t>* used) {
  moov_ = &moov;
  format_ = SampleFormat{moov.codec, moov.nalLengthSize};
  std::vector<uint64_t> positions = matched;
  if (!FillSamplePositions(moov.sampleOffsets, positions)) {
    DebugOutput("  the match saw too few samples");
    return false;
  }
  places_.assign(positions.size(), {});
  for (size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] >= kMaxPosition) return false;
    places_[i].position = positions[i];
    places_[i].matched = matched[i] != 0;
  }
  Settle();
  const std::optional<MovieHead> head = FindHead();
  if (!head) {
    DebugOutput("  no ftyp leads to the samples");
    return false;
  }
  DebugOutput(FormatText("Moov Mdat match!  ftyp at byte 0x%X, %s", {head->origin, std::string_view(head->moovFirst ? "moov first" : "moov last")}));
  RebuiltMovie movie;
  movie.moov = index;
  movie.brand = head->brand;
  movie.created = moov.creationTime;
  for (const Placement& place : places_) movie.missingSamples += place.missing ? 1 : 0;
  if (!BuildExtents(*head, movie.missingSamples != 0, &movie)) {
    DebugOutput("  the pieces do not make extents on the device");
    return false;
  }
  std::string frags = "FileFrag(LBA,Size): ";
  for (const Extent& extent : movie.extents)
    frags += FormatText("[0x%X,0x%X]", {extent.startSector, extent.sectorCount});
  DebugOutput(frags);
  if (movie.missingSamples != 0) {
    movie.damage = FormatText(GetText("VideoDamagedFrames"), {uint64_t{movie.missingSamples}, uint64_t{places_.size()}});
    if (movie.damage.empty()) movie.damage = "damaged";
  }
  used->clear();
  for (const Placement& place : places_) used->push_back(place.missing ? 0 : place.position);
  *out = std::move(movie);
  return true;
}

std::vector<FtypWalk> WalkFtyps(const MovieTraces& traces, DeviceByteReader& device) {
  std::vector<FtypWalk> walks;
  for (const FoundAtom& ftyp : traces.ftyps) {
    FtypWalk walk{ftyp.position, 0, WalkTopAtoms(device, ftyp.position, 0)};
    uint64_t brand = 0;
    if (walk.atoms.empty() || !device.ReadBe(ftyp.position + 8, 4, &brand)) continue;
    walk.brand = static_cast<uint32_t>(brand);
    walks.push_back(std::move(walk));
  }
  return walks;
}

std::vector<uint64_t> UnionOf(const MovieTraces& traces) {
  std::vector<uint64_t> all;
  for (const auto* list : {&traces.sampleNal, &traces.sampleChains, &traces.sample01, &traces.sample02, &traces.sample20})
    all.insert(all.end(), list->begin(), list->end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

bool UsableMoov(const MoovInfo& moov) {
  if (moov.sampleOffsets.size() != moov.sampleSizes.size() || moov.sampleOffsets.empty()) return false;
  for (const uint64_t offset : moov.sampleOffsets)
    if (offset >= kMaxPosition) return false;
  return true;
}

}  // namespace

const char* MovieExtension(uint32_t brand) {
  if (brand == FourCc("qt  ")) return "mov";
  if ((brand >> 8) == (FourCc("3gp ") >> 8) || (brand >> 8) == (FourCc("3g2 ") >> 8)) return "3gp";
  if (brand == FourCc("M4V ") || brand == FourCc("M4VH") || brand == FourCc("M4VP")) return "m4v";
  return "mp4";
}

std::vector<RebuiltMovie> RebuildMovies(const MovieTraces& traces, DeviceByteReader& device) {
  std::vector<RebuiltMovie> movies;
  if (traces.moovs.empty()) return movies;
  struct Source {
    uint8_t kind;
    SampleCandidates candidates;
    bool half = false;  // tried with half as many candidates as samples
    bool nal = false;   // only for movies of NAL units
  };
  std::vector<Source> sources;
  sources.push_back({kVideoSampleNal, SampleCandidates(traces.sampleNal), false, true});
  sources.push_back({kVideoSampleChains, SampleCandidates(traces.sampleChains), false, false});
  sources.push_back({kVideoSample01, SampleCandidates(traces.sample01), false, false});
  sources.push_back({kVideoSample02, SampleCandidates(traces.sample02), false, false});
  sources.push_back({kVideoSample20, SampleCandidates(traces.sample20), true, false});
  const SampleCandidates all(UnionOf(traces));
  const std::vector<FtypWalk> ftyps = WalkFtyps(traces, device);

  // The shortest movies first, as their samples are the fewest to claim.
  std::vector<size_t> order;
  for (size_t i = 0; i < traces.moovs.size(); ++i)
    if (UsableMoov(traces.moovs[i])) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return traces.moovs[a].LastSampleOffset() < traces.moovs[b].LastSampleOffset();
  });
  MovieRebuild rebuild(traces, device, ftyps, all);
  for (const size_t index : order) {
    const MoovInfo& moov = traces.moovs[index];
    const size_t count = moov.sampleOffsets.size();
    DebugOutput(FormatText("Match moov: %u   0x%X   LastSampleFileOffset(MB): %u",
                           {uint64_t{index}, moov.moovPosition / kSector, moov.LastSampleOffset() >> 20}));
    // The first source that rebuilds the whole movie wins, else the one that
    // finds the most of it.
    std::optional<RebuiltMovie> best;
    Source* bestSource = nullptr;
    std::vector<uint64_t> bestUsed;
    for (Source& source : sources) {
      if (source.nal && moov.nalLengthSize == 0) continue;
      if (source.candidates.size() < (source.half ? count / 2 : count)) continue;
      std::optional<std::vector<uint64_t>> matched = MatchSamplePositions(moov.sampleOffsets, source.candidates);
      DebugOutput(FormatText("  source %u: %u candidates, %s", {uint64_t{source.kind}, uint64_t{source.candidates.size()},
                                                               std::string_view(matched ? "anchored" : "no anchor")}));
      if (!matched) continue;
      RebuiltMovie movie;
      std::vector<uint64_t> used;
      if (!rebuild.Try(moov, index, std::move(*matched), &movie, &used)) continue;
      if (best && movie.missingSamples >= best->missingSamples) continue;
      best = std::move(movie);
      bestSource = &source;
      bestUsed = std::move(used);
      if (best->missingSamples == 0) break;
    }
    if (!best) continue;
    // No position serves two movies.
    bestSource->candidates.Claim(bestUsed);
    movies.push_back(std::move(*best));
  }
  return movies;
}

}  // namespace vorsa
