// Whether a movie's sample really lies at a device position, judged by what
// its format puts inside every sample.
//
// H.264 and H.265 samples are NAL units behind length fields whose lengths
// add up to exactly the sample's size, which the moov gives: finding that
// walk at a position proves the sample's structure is there. MPEG-4 Part 2
// samples open with a start code, Motion-JPEG samples open with a start-
// of-image marker and close with an end-of-image one. Other formats cannot
// be checked.
#pragma once

#include <cstdint>

#include "video/device_byte_reader.h"

namespace vorsa {

enum class SampleFit : uint8_t {
  kUnknown,  // the format gives nothing to check
  kFits,
  kDoesNotFit,
};

struct SampleCheck {
  SampleFit fit = SampleFit::kUnknown;
  // Bytes from the sample's start that the check read and found as they
  // must be (for a NAL walk, up to and including the last NAL header).
  uint32_t checkedBytes = 0;
  // A NAL walk: where the unit after the last one checked would begin, by
  // that unit's length (the sample's size when the walk fitted). The bytes
  // from checkedBytes to here are the inside of one NAL unit.
  uint32_t unitEnd = 0;
  // The NAL walk's length fields, as offsets from the sample's start (at
  // most kMaxFields are kept), for placing a fragment's end between them.
  static constexpr size_t kMaxFields = 64;
  uint32_t fieldCount = 0;
  uint32_t fields[kMaxFields] = {};
};

// The sample format, and the width of its NAL length fields, as its moov
// describes it.
struct SampleFormat {
  uint32_t codec = 0;
  uint8_t nalLengthSize = 0;

  bool Checkable() const;
  bool HasNalUnits() const { return nalLengthSize != 0; }
};

// Checks the sample of `size` bytes at device byte `position`.
SampleCheck CheckSample(DeviceByteReader& device, uint64_t position, uint32_t size, const SampleFormat& format);

// A sample of NAL units whose start lies at `first` and whose rest lies at
// `second`, the file having continued elsewhere inside it: its units are
// read at `first` while they fit there, then at `second`. Fits when at least
// its first unit lies at `first` and the walk ends at the sample's size;
// `*switchedAt` is the offset of the first length field read at `second`.
bool SampleFitsAcross(DeviceByteReader& device, uint64_t first, uint64_t second, uint32_t size, const SampleFormat& format,
                      uint32_t* switchedAt);

}  // namespace vorsa
