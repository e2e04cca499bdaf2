// Replays a fuzz target's regression inputs (malformed/<target>/, the inputs
// that once crashed it) and its seeds (the real-tool fixture it starts from)
// through its entry point, in every build: a crash, a sanitizer report or an
// abort of the target's own checks fails the test and names the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vorsa::test {
namespace {

namespace fs = std::filesystem;

// The files of `path` (or `path` itself), in a fixed order.
std::vector<fs::path> InputsOf(const fs::path& path) {
  std::vector<fs::path> inputs;
  if (fs::is_regular_file(path)) inputs.push_back(path);
  if (fs::is_directory(path))
    for (const auto& entry : fs::recursive_directory_iterator(path))
      if (entry.is_regular_file()) inputs.push_back(entry.path());
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

// The target's regression inputs and its seeds, each alone in a buffer of
// its size, as the fuzzer hands them over. A target with nothing to replay
// fails: it would pass while testing nothing.
TEST(FuzzReplay, RegressionInputsAndSeeds) {
  std::vector<fs::path> inputs = InputsOf(VORSA_MALFORMED_DIR);
  const std::vector<fs::path> seeds = InputsOf(Fixture(VORSA_SEED_SCRIPT, VORSA_SEED_FIXTURE));
  inputs.insert(inputs.end(), seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty()) << "the seed fixture " << VORSA_SEED_FIXTURE << " holds no input";
  for (const fs::path& input : inputs) {
    // Said first: a crash ends the process before any test output.
    std::printf("replaying %s\n", input.c_str());
    std::fflush(stdout);
    const std::vector<uint8_t> bytes = ReadFile(input);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace vorsa::test
