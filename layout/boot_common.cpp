/*
 * Tells whether a byte count is a sector size file systems accept.
 */
#include "layout/boot_common.h"

#include "foundation/parse_result.h"

namespace vorsa {

bool IsLogicalSectorSize(uint64_t bytes) { return bytes >= 512 && bytes <= 4096 && IsPowerOfTwo(bytes); }

}  // namespace vorsa
