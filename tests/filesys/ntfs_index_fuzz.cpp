// Index records, the owner of an index block and recycle-bin $I files on
// arbitrary bytes.
#include "tests/filesys/ntfs_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorsa::fuzz::FuzzIndexAndRecycleInfo(data, size);
  return 0;
}
