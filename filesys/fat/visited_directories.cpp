/*
 * Add appends sectors under the mutex and only marks the list unsorted; Contains and Sorted sort
 * and deduplicate it lazily on their first call after an add, so a run of adds costs no sorting
 * until someone reads the list.
 */
#include "filesys/fat/visited_directories.h"

#include <algorithm>

namespace vorsa {
namespace {

void SortUnique(std::vector<uint64_t>& sectors) {
  std::sort(sectors.begin(), sectors.end());
  sectors.erase(std::unique(sectors.begin(), sectors.end()), sectors.end());
}

}  // namespace

void DirectorySectorList::Add(uint64_t sector) {
  std::lock_guard hold(lock_);
  sectors_.push_back(sector);
  sorted_ = false;
}

bool DirectorySectorList::Contains(uint64_t sector) const {
  std::lock_guard hold(lock_);
  // Sorting inside a const method is why sectors_ and sorted_ are mutable; the same lock covers
  // it, so concurrent readers and adders never see a half-sorted list.
  if (!sorted_) {
    SortUnique(sectors_);
    sorted_ = true;
  }
  return std::binary_search(sectors_.begin(), sectors_.end(), sector);
}

std::vector<uint64_t> DirectorySectorList::Sorted() const {
  std::lock_guard hold(lock_);
  if (!sorted_) {
    SortUnique(sectors_);
    sorted_ = true;
  }
  return sectors_;
}

}  // namespace vorsa
