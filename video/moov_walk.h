// What a moov atom says about its movie: when it was made, how long it
// runs, and the file offset and size of every sample of its first video
// track, which is what the reassembly needs to find the samples on a disk.
//
// The walk goes through the boxes of each level in order: a box is 8 bytes
// of big-endian size and type followed by its content; a level ends at the
// first box that does not fit in what remains of its parent, whose size is
// 0 or 1, or whose type is not an atom type. Containers (moov, trak, mdia,
// minf, udta, tref, gmhd, CNTH, stbl) are entered to a fixed depth; the
// handler (hdlr) of a track tells video from sound; the sample tables of
// the first video track's stbl are built when its walk ends.
#pragma once

#include <cstdint>

#include "foundation/byte_view.h"
#include "foundation/file_node.h"
#include "foundation/parse_result.h"
#include "video/sample_tables.h"

namespace vorsa {

struct MovieSummary {
  // Of the last mvhd or mdhd box read; 0 when it gives none (a camera that
  // never set its clock writes 0, which is no date in 1904).
  PackedTime creationTime = 0;
  uint32_t durationSeconds = 0;  // duration ÷ time scale of that box; 0 when the scale is 0
  // The first video track: its sample entry's format ('avc1', 'hvc1',
  // 'mp4v', ...) and, for the formats that store NAL units behind length
  // fields, the width of those fields (1, 2 or 4); 0 otherwise.
  uint32_t codec = 0;
  uint8_t nalLengthSize = 0;
  SampleTable video;
  // The first sound track's samples, which lie between the video's in the
  // media data; empty when it has none or its tables are damaged.
  SampleTable sound;
};

// A movie is reassembled only from a video track of at least this many samples.
constexpr size_t kFewestMovieSamples = 5;

// Boxes nest no deeper than this below the moov; deeper ones are not entered.
constexpr int kMaxBoxDepth = 12;

// Walks the moov atom `moov` (header included) lying at byte `deviceOffset`.
// NotThis when it holds no video track of at least kFewestMovieSamples
// samples; damaged when the video track's sample tables are damaged.
Parsed<MovieSummary> WalkMoov(ByteView moov, uint64_t deviceOffset);

// Seconds since 1904-01-01 UTC (an mvhd or mdhd time) as local packed time;
// 0 for 0 and for times before 1970.
PackedTime MovieTimeToPacked(uint64_t seconds1904);

}  // namespace vorsa
