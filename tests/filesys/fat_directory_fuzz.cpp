// The FAT directory entry decoder on arbitrary bytes, entry by entry as a
// walk feeds it, and the "." and ".." test of a subdirectory's start. The
// volume walk has a fuzzer of its own (fat_volume_fuzz).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "layout/fat_directory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  ParseDiagnostics diagnostics;
  FatEntryDecoder decoder((data[0] & 1) != 0, &diagnostics);
  FatDirEntry entry;
  // An exactly sized copy, so that a read past an entry is caught.
  for (size_t offset = 0; offset + kFatEntryBytes <= rest.size(); offset += kFatEntryBytes) {
    const std::vector<uint8_t> bytes(rest.begin() + offset, rest.begin() + offset + kFatEntryBytes);
    if (decoder.Feed(ByteView(bytes.data(), bytes.size()), entry) == FatEntryDecoder::Result::End) break;
  }
  DecodeDotEntries(ByteView(rest.data(), rest.size()), (data[0] & 1) != 0);
  return 0;
}
