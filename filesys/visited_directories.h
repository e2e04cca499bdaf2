// The first sectors of the FAT directories read during the current scan.
//
// Every FAT parse records the directories it read here. Lost-partition
// reconstruction consults the list, so that a directory sector the scan met
// and a parse already listed does not become a catalogue of its own; the scan
// empties it when it starts. A parse keeps its own set against cycles and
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
  void Clear();

 private:
  mutable std::mutex lock_;
  mutable std::vector<uint64_t> sectors_;
  mutable bool sorted_ = true;
};

DirectorySectorList& VisitedDirectorySectors();

}  // namespace vorsa
