// The FAT12, FAT16 and FAT32 volume walks, and the cluster chains of every
// file they list, on a volume whose FAT, root and first clusters are the
// fuzzer's bytes (the first byte picks the width): a crash, a hang, a
// sanitizer report or a read outside the volume fails.
#include <cstdint>
#include <cstdlib>

#include "filesys/fat/fat_file_data.h"
#include "filesys/fat/fat_volume.h"
#include "tests/filesys/fuzzed_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size == 0) return 0;
  const auto kind = static_cast<test::FuzzedKind>(data[0] % 3);
  const Parsed<FatVolume> v = DescribeFatVolume(test::FuzzBootSector(kind), 0);
  if (!v) std::abort();  // the fuzzer's own boot sector must hold
  test::LaidOutVolume volume(kind, std::span(data + 1, size - 1), v->fatStart, v->boot.fatCount, v->fatSectors,
                             v->IsFat32() ? 0 : v->rootStart, v->geometry.dataStart);
  ParseDiagnostics diagnostics;
  ParseJob job;
  job.diagnostics = &diagnostics;
  ParseFatVolume(volume.part, job, volume.device);
  for (uint32_t id = 0; id < volume.part.table.nodeCount; ++id) LocateFatFileData(volume.part, id);
  return 0;
}
