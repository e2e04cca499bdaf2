// Rebuilding MP4/QuickTime videos from what a scan found of them.
//
// For every moov atom whose sample table was read, the sample offsets are
// slid over the candidate positions of each source in turn until they line
// up (sample_match.h). Where the sample format allows, every sample whose
// place was guessed rather than seen is checked on the device
// (sample_check.h), a sample that does not fit is looked for once more, and
// one that cannot be found makes the movie damaged. The file's start is the
// ftyp atom whose atoms lead to this moov or to an mdat holding its
// samples; the file's pieces follow from the displacement of each sample,
// and each fragment's end is placed at the sector boundary the evidence
// allows: the NAL units read on either side, escaped zeros, the start of
// another file found by the scan, and the cluster size the pieces share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "video/atom_pass.h"
#include "video/device_byte_reader.h"
#include "video/video_hits.h"

namespace vorsa {

// What a scan found of MP4/QuickTime files.
struct MovieTraces {
  std::vector<FoundAtom> ftyps;  // at sector starts
  std::vector<MoovInfo> moovs;   // those whose sample table was read
  // Candidate sample positions by source, device bytes, ascending.
  std::vector<uint64_t> sampleChains;  // 203
  std::vector<uint64_t> sample01;      // 206
  std::vector<uint64_t> sample02;      // 205
  std::vector<uint64_t> sample20;      // 204
  std::vector<uint64_t> sampleNal;     // 209
  // Sectors where something else starts: a file found and sized by its
  // signature, or a file-system structure. Ascending.
  std::vector<uint64_t> foreignSectors;
};

struct RebuiltMovie {
  size_t moov = 0;  // index into MovieTraces::moovs
  std::vector<Extent> extents;
  uint64_t size = 0;
  uint32_t brand = 0;  // the ftyp's major brand
  PackedTime created = 0;
  uint32_t breaks = 0;          // places where the file continues elsewhere on the device
  uint32_t guessedBreaks = 0;   // of those, placed by rule where the evidence left a choice
  uint32_t missingSamples = 0;  // video samples not found
  std::string damage;           // why the file is not whole; empty when it is

  bool damaged() const { return !damage.empty(); }
};

// Rebuilds every movie it can, in the order of their last sample offsets;
// a candidate position serves one movie only.
std::vector<RebuiltMovie> RebuildMovies(const MovieTraces& traces, DeviceByteReader& device);

// The extension a movie is saved with, by its ftyp's major brand: "mov" for
// QuickTime, "3gp", "m4v", else "mp4".
const char* MovieExtension(uint32_t brand);

}  // namespace vorsa
