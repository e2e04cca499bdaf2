// Any bytes as the stsc, stsz and stco (or co64) boxes of one track: the
// decoders read nothing outside their box, allocate nothing their box could
// not hold, and the table built from them has one offset per size, none
// running past 2^63, never more than kMaxTrackSamples.
#include <cstdint>
#include <cstdlib>

#include "video/sample_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size < 3) return 0;
  // The first two bytes say where the boxes are cut apart; the third picks co64.
  const ByteView input(data + 3, size - 3);
  const size_t a = std::min<size_t>(data[0] * 16, input.size());
  const size_t b = std::min<size_t>(a + data[1] * 16, input.size());
  const Parsed<std::vector<StscEntry>> stsc = DecodeStsc(input.Sub(0, a), 0);
  const Parsed<SampleSizes> stsz = DecodeStsz(input.Sub(a, b - a), 0);
  const Parsed<std::vector<uint64_t>> chunks = DecodeChunkOffsets(input.Sub(b, input.size() - b), data[2] & 1, 0);
  if (!stsc || !stsz || !chunks) return 0;
  if (stsz->uniform == 0 && stsz->listed.size() != stsz->count) std::abort();
  const Parsed<SampleTable> table = BuildSampleTable(*stsc, *stsz, *chunks);
  if (!table) return 0;
  if (table->offsets.size() != table->sizes.size() || table->offsets.size() > kMaxTrackSamples) std::abort();
  for (size_t i = 0; i < table->offsets.size(); ++i)
    if (table->offsets[i] > (uint64_t{1} << 63) - table->sizes[i]) std::abort();
  return 0;
}
