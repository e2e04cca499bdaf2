// Carves an image as the deep scan will and saves what it found, for the
// whole-image comparison with PhotoRec (bench/carve_vs_photorec.sh). A
// stand-in until `vorsa-cli recover --mode deep` carves through the scan.
//   carve_image IMAGE OUTPUT_FOLDER
#include <chrono>
#include <cstdio>

#include "tests/support/carve_driver.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: carve_image IMAGE OUTPUT_FOLDER\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const vorsa::test::CarvedImage carved = vorsa::test::CarveImage(argv[1]);
  const auto carvedAt = std::chrono::steady_clock::now();
  const auto saved = vorsa::test::SaveCarvedFiles(carved, argv[1], argv[2]);
  const auto end = std::chrono::steady_clock::now();
  const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
  std::printf("files %zu  carve %.3f s  save %.3f s\n", saved.size(), seconds(start, carvedAt), seconds(carvedAt, end));
  return carved.sectors == 0 ? 1 : 0;
}
