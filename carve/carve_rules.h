// The extent rules of the format families, and what each reads a candidate
// through. Internal to carve/: the rest of the program calls CarveExtent.
#pragma once

#include <cstdint>

#include "carve/carve_extent.h"

namespace vorsa {

// One extent attempt: the candidate, the bytes at hand and the readers.
// Every read goes through here, so no rule can read outside the buffer, and
// the pending range of a read that lies outside is set in one place.
class CarveWalk {
 public:
  CarveWalk(CarveHit& candidate, const CarveBuffer& bytes, const DocumentReaders& readers)
      : hit(candidate), buffer(bytes), documents(readers) {}

  // The `length` bytes at hit.readOffset.
  bool Read(uint32_t length, ByteView* bytes);
  // At least `least` bytes at hit.readOffset, and as many more as the buffer
  // holds up to `most`: for walks over long runs of small structures.
  bool ReadUpTo(uint32_t least, uint32_t most, ByteView* bytes);
  // The file from its first byte: hit.readLength bytes, first set to what
  // the buffer holds from the file's start (at most kMaxCarveRead).
  bool ReadFromStart(ByteView* bytes);
  // Asks for `more` bytes from the start than the last ReadFromStart; false
  // when that would pass kMaxCarveRead.
  bool GrowFromStart(uint32_t more);

  // Moves hit.readOffset on; false when the offset would overflow.
  bool Step(uint64_t amount);

  // The last read lies beyond the end of the device: a walk that steps
  // until a structure does not fit has reached its end there.
  bool PastDevice() const { return outcome_ == CarveRead::kPastDevice; }
  // The result for a read that did not happen: kNeedData (the candidate is
  // parked, or stays unfinished at the device's end) or kNotValid.
  CarveResult Missing() const {
    return outcome_ == CarveRead::kFailed ? CarveResult::kNotValid : CarveResult::kNeedData;
  }
  CarveResult Found(uint64_t size) {
    hit.size = size;
    return CarveResult::kSizeKnown;
  }
  // The bytes the buffer holds from the file's start: the document readers
  // and the name are given the file as far as it is here.
  ByteView FileInBuffer(uint64_t limit) const;

  CarveHit& hit;
  const CarveBuffer& buffer;
  const DocumentReaders& documents;

 private:
  bool Finish(const CarveBytes& read, ByteView* bytes);
  CarveRead outcome_ = CarveRead::kRead;
};

// A step count above this is a walk over enough valid structures to trust
// (FLV, MPEG-PS, MP3).
constexpr uint32_t kTrustedSteps = 10;

// RIFF: AVI, WAV and WebP.
CarveResult CarveAvi(CarveWalk& walk);
CarveResult CarveWav(CarveWalk& walk);
CarveResult CarveWebp(CarveWalk& walk);
// Video containers.
CarveResult CarveFlv(CarveWalk& walk);
CarveResult CarveMkv(CarveWalk& walk);
CarveResult CarveMpegProgram(CarveWalk& walk);
CarveResult CarveRealMedia(CarveWalk& walk);
CarveResult CarveAsf(CarveWalk& walk);
CarveResult CarveQuickTime(CarveWalk& walk);
CarveResult CarveTransportStream(CarveWalk& walk);
// Archives and help files.
CarveResult CarveZip(CarveWalk& walk);
CarveResult CarveOoxml(CarveWalk& walk);
CarveResult CarveRar(CarveWalk& walk);
CarveResult Carve7z(CarveWalk& walk);
CarveResult CarveGzip(CarveWalk& walk);
CarveResult CarveChm(CarveWalk& walk);
CarveResult CarveHlp(CarveWalk& walk);
// Pictures.
CarveResult CarveBmp(CarveWalk& walk);
CarveResult CarveJpeg(CarveWalk& walk);
CarveResult CarvePng(CarveWalk& walk);
CarveResult CarveGif(CarveWalk& walk);
CarveResult CarveTiff(CarveWalk& walk);
// Sound.
CarveResult CarveMp3(CarveWalk& walk);
// Documents and text.
CarveResult CarveCompoundFile(CarveWalk& walk);
CarveResult CarvePdf(CarveWalk& walk);
CarveResult CarveRtf(CarveWalk& walk);
CarveResult CarveText(CarveWalk& walk);

}  // namespace vorsa
