// The saved-scan loader over arbitrary files: it must end without a crash,
// and a save it accepts must read back the same after being written again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "persist/saved_scan_file.h"

namespace {

// The name carries the process id, so fuzzing processes running at once do not share scratch
// files.
std::filesystem::path Scratch(const char* name) {
  return std::filesystem::temp_directory_path() / ("vorsa-saved-scan-fuzz-" + std::to_string(::getpid()) + name);
}

vorsa::LoadedScan Load(const std::filesystem::path& path) {
  vorsa::SaveExpectation expected;
  expected.chunkCount = 3;
  expected.diskSectorCount = 3 * vorsa::kChunkSectors;
  vorsa::BufferedSaveFile file = vorsa::BufferedSaveFile::ForReading(path);
  return vorsa::ReadScanData(file, expected, {}, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::filesystem::path input = Scratch(".in");
  if (FILE* out = std::fopen(input.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, out);
    std::fclose(out);
  }
  vorsa::LoadedScan loaded = Load(input);
  std::filesystem::remove(input);
  // A refused input ends the run. Only an accepted save goes on to the round trip.
  if (!loaded) return 0;

  const size_t count = loaded.scan->hits.size();
  vorsa::HitStore hits;
  vorsa::ScanTask word;
  // An accepted save must also load into a HitStore and write again. Every failure calls abort so
  // the fuzzer records the input as a crash.
  if (!hits.LoadHits(loaded.scan->hits, word)) std::abort();
  const std::filesystem::path again = Scratch(".again");
  vorsa::BufferedSaveFile out = vorsa::BufferedSaveFile::ForWriting(again);
  std::string error;
  if (!vorsa::WriteScanData(out, loaded.scan->head, hits, {}, &error) || !out.Close()) std::abort();
  const vorsa::LoadedScan reread = Load(again);
  std::filesystem::remove(again);
  if (!reread || reread.scan->hits.size() != count) std::abort();
  for (size_t i = 0; i < count; ++i) {
    const vorsa::SectorInfo& a = loaded.scan->hits[i];
    const vorsa::SectorInfo& b = reread.scan->hits[i];
    // Only kind, status, sector and size are compared, not the payloads.
    if (a.kind != b.kind || a.status != b.status || a.sector != b.sector || a.size != b.size) std::abort();
  }
  return 0;
}
