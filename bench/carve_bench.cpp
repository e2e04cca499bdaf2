// Carving runs on the deep scan's handler thread for every chunk: these
// measure one 8 MiB chunk of mixed data (random bytes, zeros and a file every
// 64 KiB: JPEG, MP4, ZIP, PNG, BMP, WAV, HTML) through signature matching and
// the Carver, and the extent rules alone over the chunk's hits.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <random>
#include <string_view>
#include <vector>

#include "carve/carver.h"
#include "carve/signatures.h"
#include "foundation/crc32.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<uint8_t>;

constexpr size_t kSector = 512;
constexpr size_t kChunkSectors = 16384;
constexpr size_t kSpacing = 0x10000;

// Writes v most significant byte first into b[at] to b[at + 3], as MP4 box and PNG chunk fields
// are laid out: 400 becomes 00 00 01 90. b must already hold at + 4 bytes.
void Be32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Least significant byte first, as the ZIP, BMP and WAV fields are: 8000 becomes 40 1F 00 00.
void Le32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Files of the common formats, of 4 to 40 KiB, with random contents where
// their formats allow.
std::vector<Bytes> SampleFiles(std::mt19937& rng) {
  const auto noise = [&](size_t n, bool noMarkers) {
    Bytes b(n);
    for (auto& byte : b) byte = static_cast<uint8_t>(rng());
    // With noMarkers, every 0xFF becomes 0x7F, so the JPEG scan data holds no marker byte and the
    // end marker appended after it is the first one a reader meets.
    if (noMarkers) std::replace(b.begin(), b.end(), uint8_t{0xFF}, uint8_t{0x7F});
    return b;
  };
  std::vector<Bytes> files;
  Bytes jpeg = Text("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"sv);
  const Bytes scan = noise(30000, true);
  jpeg.insert(jpeg.end(), scan.begin(), scan.end());
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  files.push_back(jpeg);
  Bytes mp4 = Text("\0\0\0\x18" "ftypisom\0\0\x02\0isommp41"sv);
  Bytes moov(400, 0), mdat(20000, 0);
  Be32(moov, 0, 400);
  std::memcpy(&moov[4], "moov", 4);
  Be32(mdat, 0, 20000);
  std::memcpy(&mdat[4], "mdat", 4);
  mp4.insert(mp4.end(), moov.begin(), moov.end());
  mp4.insert(mp4.end(), mdat.begin(), mdat.end());
  files.push_back(mp4);
  Bytes zip = Text("PK\x03\x04\x0A\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x05\0\0\0notes"sv);
  const Bytes data = noise(8000, false);
  // Both size fields of the ZIP local header, at offsets 18 and 22, are set to the 8000 bytes of
  // data that follow the name.
  Le32(zip, 18, 8000);
  Le32(zip, 22, 8000);
  zip.insert(zip.end(), data.begin(), data.end());
  const Bytes end = Text("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"sv);
  zip.insert(zip.end(), end.begin(), end.end());
  files.push_back(zip);
  Bytes png = Text("\x89PNG\r\n\x1A\n"sv);
  for (const std::string_view type : {"IHDR"sv, "IDAT"sv, "IEND"sv}) {
    const size_t length = type == "IHDR"sv ? 13 : type == "IDAT"sv ? 12000 : 0;
    // Each PNG chunk is a 4-byte length, a 4-byte type, length bytes of data left zero and a
    // 4-byte CRC, hence 12 + length.
    Bytes chunk(12 + length, 0);
    Be32(chunk, 0, static_cast<uint32_t>(length));
    std::memcpy(&chunk[4], type.data(), 4);
    // The CRC covers the type and data, bytes 4 to length + 7, and fills the last four bytes: for
    // IHDR it covers 17 bytes and sits at byte 21 of a 25-byte chunk.
    Be32(chunk, 8 + length, Crc32(std::span<const uint8_t>(chunk).subspan(4, length + 4)));
    png.insert(png.end(), chunk.begin(), chunk.end());
  }
  files.push_back(png);
  // A 64 by 48 picture of 3 bytes a pixel after a 54-byte header is 9,270 bytes; each 192-byte row
  // is already a multiple of 4, so no row padding is needed.
  Bytes bmp(54 + 64 * 3 * 48, 0);
  std::memcpy(bmp.data(), "BM", 2);
  Le32(bmp, 2, static_cast<uint32_t>(bmp.size()));
  Le32(bmp, 10, 54);
  Le32(bmp, 14, 40);
  Le32(bmp, 18, 64);
  Le32(bmp, 22, 48);
  bmp[26] = 1;
  bmp[28] = 24;
  files.push_back(bmp);
  Bytes wav = Text("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x44\xAC\0\0\x88\x58\x01\0\x02\0\x10\0data\0\0\0\0"sv);
  wav.resize(wav.size() + 10000, 0x11);
  // The RIFF size counts every byte after its own id and size fields, hence the total minus 8.
  Le32(wav, 4, static_cast<uint32_t>(wav.size() - 8));
  Le32(wav, 40, 10000);
  files.push_back(wav);
  Bytes html = Text("<!DOCTYPE html>\n<html><body>\n"sv);
  for (int i = 0; i < 200; ++i) {
    const Bytes line = Text("<p>A line of the page, with some words in it.</p>\n"sv);
    html.insert(html.end(), line.begin(), line.end());
  }
  const Bytes close = Text("</body></html>\n"sv);
  html.insert(html.end(), close.begin(), close.end());
  files.push_back(html);
  return files;
}

Bytes MixedChunk() {
  // A fixed seed gives the same chunk in every run, and the same generator goes on to fill the
  // sample files.
  std::mt19937 rng(11);
  Bytes chunk(kSector * kChunkSectors);
  for (auto& byte : chunk) byte = static_cast<uint8_t>(rng());
  // Zeroes one block in every four, 32 of the 128.
  for (size_t at = 0; at < chunk.size(); at += 4 * kSpacing) std::fill_n(chunk.begin() + at, kSpacing, 0);
  const std::vector<Bytes> files = SampleFiles(rng);
  size_t next = 0;
  // Files start half a block in, at 32 KiB, 96 KiB and so on, always on a sector boundary; a start
  // needs a whole block before the end, giving 127 files that cycle through the seven samples.
  for (size_t at = kSpacing / 2; at + kSpacing <= chunk.size(); at += kSpacing) {
    const Bytes& file = files[next++ % files.size()];
    std::copy(file.begin(), file.end(), chunk.begin() + static_cast<ptrdiff_t>(at));
  }
  return chunk;
}

std::vector<ChunkHit> Hits(const Bytes& chunk) {
  std::vector<ChunkHit> hits;
  for (size_t i = 0; i < kChunkSectors; ++i) {
    TypeId type = kNoTypeId;
    // Only the start of each sector is matched; a match stores the sector index with the type
    // found.
    if (MatchFileSignature({chunk.data() + i * kSector, kSector}, &type)) hits.push_back({i, type});
  }
  return hits;
}

// Signature matching and the Carver over the chunk, as the handler runs them.
void BM_CarverOverMixedChunk(benchmark::State& state) {
  const Bytes chunk = MixedChunk();
  size_t files = 0;
  for (auto _ : state) {
    // A fresh Carver and scan each iteration, so no state carries between timed runs; the device
    // spans four chunks, with this one at sector 0.
    Carver carver;
    CarveScan scan;
    scan.device = *SectorRange::Of(0, kChunkSectors * 4);
    carver.Begin(std::move(scan));
    // Signature matching is inside the timed loop, as the handler does it for each chunk.
    const std::vector<ChunkHit> hits = Hits(chunk);
    files = carver.ProcessChunk(CarveChunk{chunk, 0, hits}).size();
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_CarverOverMixedChunk)->Unit(benchmark::kMillisecond);

// The extent rules alone, over the chunk's hits.
void BM_CarveExtentOverHits(benchmark::State& state) {
  const Bytes chunk = MixedChunk();
  // Hits are found once, outside the timing, so only the extent rules are measured.
  const std::vector<ChunkHit> hits = Hits(chunk);
  const CarveBuffer buffer{ByteView(chunk.data(), chunk.size()), 0, false};
  for (auto _ : state) {
    for (const ChunkHit& found : hits) {
      // Each hit starts from a fresh CarveHit for its type and sector, so no extent depends on
      // another hit.
      CarveHit hit = CarveHit::Start(found.kind, found.sector);
      benchmark::DoNotOptimize(CarveExtent(hit, buffer, {}));
    }
  }
  state.counters["hits"] = static_cast<double>(hits.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(BM_CarveExtentOverHits)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vorsa
