// The exFAT volume walk, and the clusters of every file it lists (FAT
// chains, contiguous runs, the allocation bitmap), on a volume whose FAT and
// first clusters (the root's first) are the fuzzer's bytes: a crash, a hang,
// a sanitizer report or a read outside the volume fails.
#include <cstdint>
#include <cstdlib>

#include "filesys/fat/exfat_volume.h"
#include "filesys/fat/fat_file_data.h"
#include "tests/filesys/fuzzed_volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  const Parsed<ExfatVolume> v = DescribeExfatVolume(test::FuzzBootSector(test::FuzzedKind::Exfat), 0);
  if (!v) std::abort();  // the fuzzer's own boot sector must hold
  test::LaidOutVolume volume(test::FuzzedKind::Exfat, std::span(data, size), v->fatStart, v->boot.fatCount,
                             v->fatSectors, 0, v->geometry.dataStart);
  ParseDiagnostics diagnostics;
  ParseJob job;
  job.diagnostics = &diagnostics;
  ParseExfatVolume(volume.part, job, volume.device);
  for (uint32_t id = 0; id < volume.part.table.nodeCount; ++id) LocateFatFileData(volume.part, id);
  return 0;
}
