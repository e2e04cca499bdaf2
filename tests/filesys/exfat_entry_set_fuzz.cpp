// The exFAT entry-set decoder on arbitrary bytes, entry by entry as a walk
// feeds it, with the label and bitmap entries and the directory-sector tests
// of the deep scan. The volume walk has a fuzzer of its own
// (exfat_volume_fuzz).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "layout/exfat_entry_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  ParseDiagnostics diagnostics;
  ExfatEntrySetDecoder decoder(&diagnostics);
  ExfatFileSet set;
  for (size_t offset = 0; offset + kExfatEntryBytes <= rest.size(); offset += kExfatEntryBytes) {
    // An exactly sized copy, so that a read past an entry is caught.
    const std::vector<uint8_t> bytes(rest.begin() + offset, rest.begin() + offset + kExfatEntryBytes);
    const ByteView entry(bytes.data(), bytes.size());
    DecodeExfatLabel(entry);
    DecodeExfatBitmapEntry(entry);
    if (decoder.Feed(entry, set) == ExfatEntrySetDecoder::Result::End) break;
  }
  for (size_t offset = 0; offset < rest.size(); offset += 512) {
    const std::vector<uint8_t> sector(rest.begin() + offset, rest.begin() + std::min(rest.size(), offset + 512));
    const ByteView view(sector.data(), sector.size());
    IsExfatDirectorySector(view, data[0] % 16);
    LooksLikeExfatRootSector(view);
  }
  return 0;
}
