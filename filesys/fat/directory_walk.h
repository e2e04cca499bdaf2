// What the FAT and exFAT directory walks share: the order in which folders
// are read and the limit on how deep they go.
//
// Walks are iterative. Live folders are read before deleted ones, so a
// cluster a deleted folder still names but a live folder now uses is read as
// the live folder's; each walk keeps a set of the clusters it read, so a
// directory that contains itself or an ancestor is listed once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorsa {

// Folders nest far less deeply in practice; a chain of folders deeper than
// this is damage (or a crafted volume) and is not followed.
inline constexpr uint32_t kMaxDirectoryDepth = 256;

// The folders still to read: live ones first, each group depth-first in the
// order the folders were listed. `Pending` has a `deleted` member.
template <typename Pending>
class DirectoryStacks {
 public:
  void Push(const Pending& dir) { (dir.deleted ? deleted_ : live_).push_back(dir); }
  // Pushes a directory's folders so that they are read in their listed order.
  void PushInOrder(const std::vector<Pending>& folders) {
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) Push(*it);
  }
  std::optional<Pending> Pop() {
    std::vector<Pending>& stack = live_.empty() ? deleted_ : live_;
    if (stack.empty()) return std::nullopt;
    Pending dir = stack.back();
    stack.pop_back();
    return dir;
  }

 private:
  std::vector<Pending> live_;
  std::vector<Pending> deleted_;
};

// A directory's entries, its live folders moved first (each group keeping
// its order): they get the lowest ids and are read first.
template <typename Entry>
void OrderLiveFoldersFirst(std::vector<Entry>& entries) {
  std::stable_partition(entries.begin(), entries.end(), [](const Entry& e) { return !e.deleted && e.IsFolder(); });
}

}  // namespace vorsa
