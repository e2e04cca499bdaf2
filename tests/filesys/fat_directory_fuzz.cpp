// The FAT directory parser on arbitrary bytes: the entry decoder alone, and
// a whole FAT12, FAT16 or FAT32 volume whose tables, root and clusters are
// the input, walked and its files located.
#include <cstddef>
#include <cstdint>
#include <span>

#include "filesys/fat_file_data.h"
#include "filesys/fat_volume.h"
#include "layout/fat_directory.h"
#include "tests/filesys/fuzzed_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size == 0) return 0;
  const std::span<const uint8_t> rest(data + 1, size - 1);
  const unsigned mode = data[0] % 4;
  if (mode == 3) {
    ParseDiagnostics diagnostics;
    FatEntryDecoder decoder((data[0] & 4) != 0, &diagnostics);
    FatDirEntry entry;
    // An exactly sized copy, so that a read past an entry is caught.
    for (size_t offset = 0; offset + kFatEntryBytes <= rest.size(); offset += kFatEntryBytes) {
      const std::vector<uint8_t> bytes(rest.begin() + offset, rest.begin() + offset + kFatEntryBytes);
      if (decoder.Feed(ByteView(bytes.data(), bytes.size()), entry) == FatEntryDecoder::Result::End) break;
    }
    DecodeDotEntries(ByteView(rest.data(), rest.size()), true);
    return 0;
  }
  test::FuzzedVolume volume(static_cast<test::FuzzedKind>(mode), rest);
  ParseFatVolume(volume.part, ParseJob{}, volume.device);
  for (uint32_t id = 0; id < volume.part.table.nodeCount; ++id) LocateFatFileData(volume.part, id);
  return 0;
}
