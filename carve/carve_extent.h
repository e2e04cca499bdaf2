// How long a file found by its signature is, whether it really is a file of
// that type, and sometimes which type it really is.
//
// A candidate is walked through its format's own structure (chunk headers,
// atom sizes, central directories, IFD chains, marker segments) from its
// first sector. The walk reads only what it needs, and what it needs often
// lies beyond the bytes at hand: it then stops with kNeedData, keeping its
// place in the CarveHit, and resumes when it is given a buffer that holds
// the bytes (the next chunk, or the window of recent chunks).
#pragma once

#include <cstdint>
#include <string>

#include "carve/file_types.h"
#include "foundation/byte_view.h"

namespace vorsa {

// The outcome of an extent attempt. The numbers are stored in hit records
// and saved scans.
enum class CarveResult : int32_t {
  kNoRule = 0,     // the type has no extent rule, or its end cannot be found: sized by the next hit
  kNeedData = 3,   // a read lies outside the bytes at hand
  kSizeKnown = 4,  // the file is valid and its size is known
  kNotValid = 5,   // not a valid file of this type; never listed
};

// The working record of one candidate. A new one is all zeros except typeId
// and startSector; every walk keeps its place here between attempts.
struct CarveHit {
  TypeId typeId = kNoTypeId;  // from the signature; a rule may refine it
  CarveResult status = CarveResult::kNoRule;
  uint64_t startSector = 0;
  uint64_t size = 0;        // 0 while unknown
  uint64_t readOffset = 0;  // from the file's first byte: the next structure the rule reads
  uint32_t readLength = 0;  // bytes the rule reads there; 0 while not chosen
  uint64_t pendingFirstSector = 0;  // the read that could not be served
  uint64_t pendingLastSector = 0;
  uint32_t stepValue = 0;  // format-specific remembered value
  uint32_t stepCount = 0;  // format-specific count of structures stepped over
  uint8_t phase = 0;       // format-specific phase
  uint8_t moovCount = 0;   // MP4 family
  uint8_t mdatCount = 0;
  uint8_t bigEndian = 0;   // TIFF "MM"
  uint64_t mark = 0;       // format-specific remembered offset or set (wider than stepValue)
  std::string nameText;    // a name from the document's text (UTF-8), or empty

  static CarveHit Start(TypeId typeId, uint64_t startSector) {
    CarveHit hit;
    hit.typeId = typeId;
    hit.startSector = startSector;
    return hit;
  }
};

// The bytes a candidate is carved from: a chunk or the window, and where
// they lie on the device.
struct CarveBuffer {
  ByteView bytes;             // a whole number of sectors
  uint64_t firstSector = 0;
  // The device ends where these bytes end: a read beyond them will never be
  // served, so a walk that needs one ends there.
  bool endsDevice = false;

  uint64_t SectorCount() const { return bytes.size() / 512; }
};

// The services of the document readers that carving needs for OLE2 compound
// files and Office 2007 packages. The readers sit above this layer; the scan
// hands them down. A missing one leaves its type without a rule.
struct DocumentReaders {
  // Size and refined type of the compound file at the start of `span`:
  // kSizeKnown, kNeedData (more of the file is needed) or kNotValid.
  CarveResult (*compoundFile)(ByteView span, uint64_t* size, TypeId* typeId) = nullptr;
  // A name of 1 to 48 characters from the document's text, or empty.
  std::string (*nameText)(ByteView span, TypeId typeId) = nullptr;
};

// No rule reads more than this at once; a file whose rule would needs is
// rejected (or, for the end rules of text formats, sized by the next hit).
constexpr uint32_t kMaxCarveRead = 0x4000000;  // 64 MiB
// A read starting this far past the bytes at hand rejects the candidate.
constexpr uint64_t kMaxCarveReach = 0x2000000;  // sectors (16 GiB)

// What a read of a candidate's bytes came to.
enum class CarveRead { kRead, kOutside, kFailed, kPastDevice };

struct CarveBytes {
  CarveRead outcome = CarveRead::kFailed;
  ByteView bytes;  // [readOffset, readOffset + length) of the candidate, when read
};

// The `readLength` bytes at `readOffset` of the candidate, as a view into the
// buffer. Outside the buffer sets the pending range to the sectors needed.
// A length of 0 or above kMaxCarveRead, a read ending before the buffer, or
// one starting more than kMaxCarveReach sectors past it, fails.
CarveBytes ReadCarveBytes(CarveHit& hit, const CarveBuffer& buffer);

// Applies the rule of the hit's type, sets hit.status to the result and
// returns it. The hit keeps its place when the result is kNeedData.
CarveResult CarveExtent(CarveHit& hit, const CarveBuffer& buffer, const DocumentReaders& documents);

// True when `typeId` has an extent rule.
bool HasCarveRule(TypeId typeId);

}  // namespace vorsa
