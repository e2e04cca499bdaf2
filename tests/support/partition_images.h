// The partitioned disk images tests/fixtures/partition_tables.sh makes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"

namespace vorsa::test {

inline std::filesystem::path TableImage(const std::string& name) {
  return Fixture("partition_tables.sh", "partition_tables") / name;
}

}  // namespace vorsa::test
