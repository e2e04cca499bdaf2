// The device record of a path given on the command line or picked as an image.
#pragma once

#include <optional>
#include <string>

#include "foundation/records.h"

namespace vorsa {

// An image file becomes an Image device, a block device a Disk read whole.
// Fails with the reason when the path cannot be opened or holds no sector.
std::optional<DiskInfo> DescribeSource(const std::string& path, std::string* error);

// The device a scan of `path` reads, as the picker would list it: a block
// device the machine lists as a volume becomes that volume (read through its
// disk), a listed disk its disk record; anything else as DescribeSource
// gives it. Lists the machine's devices when `path` is a block device.
std::optional<DiskInfo> DescribeScanSource(const std::string& path, std::string* error);

}  // namespace vorsa
