// File records and their run lists, data streams and layouts on arbitrary
// bytes: none may read outside what it is given, loop or allocate by a count
// from the input.
#include "tests/filesys/ntfs_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vorsa::fuzz::FuzzMftRecord(data, size);
  return 0;
}
