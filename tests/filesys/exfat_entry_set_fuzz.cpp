// The exFAT entry-set parser on arbitrary bytes: the decoder and the
// directory-sector tests alone, and a whole volume whose FAT, bitmap, root
// and clusters are the input, walked and its files located.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "filesys/exfat_volume.h"
#include "filesys/fat_file_data.h"
#include "layout/exfat_entry_set.h"
#include "tests/filesys/fuzzed_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    ParseDiagnostics diagnostics;
    ExfatEntrySetDecoder decoder(&diagnostics);
    ExfatFileSet set;
    for (size_t offset = 0; offset + kExfatEntryBytes <= rest.size(); offset += kExfatEntryBytes) {
      const std::vector<uint8_t> bytes(rest.begin() + offset, rest.begin() + offset + kExfatEntryBytes);
      const ByteView entry(bytes.data(), bytes.size());
      DecodeExfatLabel(entry);
      DecodeExfatBitmapEntry(entry);
      if (decoder.Feed(entry, set) == ExfatEntrySetDecoder::Result::End) break;
    }
    for (size_t offset = 0; offset < rest.size(); offset += 512) {
      const std::vector<uint8_t> sector(rest.begin() + offset, rest.begin() + std::min(rest.size(), offset + 512));
      const ByteView view(sector.data(), sector.size());
      IsExfatDirectorySector(view, data[0] / 2 % 16);
      LooksLikeExfatRootSector(view);
    }
    return 0;
  }
  test::FuzzedVolume volume(test::FuzzedKind::Exfat, rest);
  ParseExfatVolume(volume.part, ParseJob{}, volume.device);
  for (uint32_t id = 0; id < volume.part.table.nodeCount; ++id) LocateFatFileData(volume.part, id);
  return 0;
}
