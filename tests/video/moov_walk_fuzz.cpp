// Any bytes as a chunk of a scan and as a moov atom: the per-byte pass reads
// nothing outside the chunk, and the moov walk ends, reads nothing outside
// the atom and builds no table its boxes could not hold. MP4 files given
// as they are (the seeds) have their moov found first.
#include <cstdint>
#include <cstdlib>

#include "video/atom_pass.h"
#include "video/moov_walk.h"

namespace {

using namespace vorsa;

// The moov of a file walked by its top-level atoms; the whole input when
// there is none.
ByteView MoovOf(const ByteView& input) {
  for (size_t at = 0; input.Has(at, 8);) {
    const uint32_t size = input.Be32(at);
    if (input.Matches(at + 4, std::string_view("moov"))) return input.Sub(at, std::min<size_t>(size, input.size() - at));
    if (size < 8) break;
    at += size;
  }
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView input(data, size);
  ChunkAtoms atoms;
  FindAtomsAndSampleStarts(input, size, 512, SampleStartSwitches{}, atoms);
  for (const FoundAtom& atom : atoms.atoms)
    if (atom.position < 512 || atom.position - 512 >= size) std::abort();

  const Parsed<MovieSummary> movie = WalkMoov(MoovOf(input), 0);
  if (movie) {
    if (movie->video.offsets.size() != movie->video.sizes.size()) std::abort();
    if (movie->video.offsets.size() < kFewestMovieSamples || movie->video.offsets.size() > kMaxTrackSamples) std::abort();
  }
  return 0;
}
