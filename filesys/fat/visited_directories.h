// The first sectors of the FAT directories read during one scan.
//
// Every FAT parse of the scan records the directories it read here (its
// ParsedPlaces). Lost-partition reconstruction consults the list, so that a
// directory sector the scan met and a parse already listed does not become
// a catalogue of its own. A parse keeps its own set against cycles and
// does not skip directories an earlier parse read, so parsing a volume a
// second time lists it whole again.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace vorsa {

class DirectorySectorList {
 public:
  void Add(uint64_t sector);
  bool Contains(uint64_t sector) const;
  // The sectors recorded so far, ascending.
  std::vector<uint64_t> Sorted() const;

 private:
  mutable std::mutex lock_;
  mutable std::vector<uint64_t> sectors_;
  mutable bool sorted_ = true;
};

}  // namespace vorsa
