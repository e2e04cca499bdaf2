// The partitions a scan's lost-partition search found, as `vorsa-cli scan`
// prints them.
#pragma once

#include "scan/found_partitions.h"

namespace vorsa::cli {

// One line a partition: start, length, file system, label, the evidence that
// found it, and whether it was known before the search.
void PrintLostPartitions(const FoundInfo& found);

}  // namespace vorsa::cli
