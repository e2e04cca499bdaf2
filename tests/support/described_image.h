// The device record a scan of an image starts from, for tests of the layers
// that see the device library.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device/source_info.h"

namespace vorsa::test {

// The record DescribeSource gives `image`, an Image device.
inline DiskInfo DescribedImage(const std::filesystem::path& image) {
  std::string error;
  auto device = DescribeSource(image.string(), &error);
  EXPECT_TRUE(device) << error;
  return device.value_or(DiskInfo{});
}

}  // namespace vorsa::test
