// The partitioned disk images tests/fixtures/partition_tables.sh makes, and
// the device record a scan of one starts from.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device/source_info.h"
#include "tests/support/fixtures.h"

namespace vorsa::test {

inline std::filesystem::path TableImage(const std::string& name) {
  return Fixture("partition_tables.sh", "partition_tables") / name;
}

// The record DescribeSource gives `image`, an Image device.
inline DiskInfo DescribedImage(const std::filesystem::path& image) {
  std::string error;
  auto device = DescribeSource(image.string(), &error);
  EXPECT_TRUE(device) << error;
  return device.value_or(DiskInfo{});
}

}  // namespace vorsa::test
