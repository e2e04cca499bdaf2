// The one walk over the folder trees of the catalogue: a node table's own
// tree and the trees of the view entries alike.
//
// Child lists come from disk data. They may name a node twice, name an
// ancestor or the node itself, name the root, or name ids past the table.
// The walk keeps its own stack instead of recursing and offers every node at
// most once, so it ends after one pass over the nodes whatever the lists
// hold, and each node it goes below has exactly one parent on the walk.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "catalogue/node_table.h"

namespace vorsa {

class TreeWalk {
 public:
  // For trees whose ids lie below `bound`.
  explicit TreeWalk(uint32_t bound) : met_(bound, 0) {}

  // Walks depth first from `start`, children in list order. `children(id)`
  // gives the child list of a node the walk stands on (a span of ids). Each
  // child met for the first time (never the root, never an id at or beyond
  // the bound) is offered once to `enter(child)`; when that returns true the
  // walk goes below the child, and calls `leave(child)` once everything below
  // it has been left. `leave(start)` comes last. The lists may change under
  // the walk only at `leave` of their own node, or (for other nodes' lists)
  // at any time. Nodes met by earlier walks of this object are not offered
  // again.
  template <typename Children, typename Enter, typename Leave>
  void Walk(uint32_t start, Children children, Enter enter, Leave leave) {
    if (start >= met_.size()) return;
    met_[start] = 1;
    struct Frame {
      uint32_t id;
      size_t next;
    };
    std::vector<Frame> stack{{start, 0}};
    while (!stack.empty()) {
      const uint32_t id = stack.back().id;
      const std::span<const uint32_t> list = children(id);
      if (stack.back().next < list.size()) {
        const uint32_t child = list[stack.back().next++];
        if (child == kRootNodeId || child >= met_.size() || met_[child]) continue;
        met_[child] = 1;
        if (enter(child)) stack.push_back(Frame{child, 0});
        continue;
      }
      stack.pop_back();
      leave(id);
    }
  }

  // Whether a walk of this object started at `id` or offered it.
  bool Met(uint32_t id) const { return id < met_.size() && met_[id] != 0; }

 private:
  std::vector<uint8_t> met_;
};

// One walk of the tree below `start`, as TreeWalk::Walk.
template <typename Children, typename Enter, typename Leave>
void WalkTree(uint32_t start, uint32_t bound, Children children, Enter enter, Leave leave) {
  TreeWalk(bound).Walk(start, children, enter, leave);
}

// Ids a walk of a node table may meet: below the count and inside the table.
inline uint32_t WalkBound(const NodeTable& table) { return std::min(table.nodeCount, table.capacity()); }

// The child lists of a node table; the walk stands only on the start and on
// children it was allowed to enter, and finds no list on a node freed under it.
inline auto ChildListsOf(const NodeTable& table) {
  return [&table](uint32_t id) {
    const FileNode* node = table.Find(id);
    return node ? table.Children(*node) : std::span<const uint32_t>();
  };
}

// One walk of a node table's tree from `start`, which must be a valid node;
// only valid children are offered to `enter`.
template <typename Enter, typename Leave>
void WalkNodes(const NodeTable& table, uint32_t start, Enter enter, Leave leave) {
  TreeWalk(WalkBound(table))
      .Walk(start, ChildListsOf(table), [&](uint32_t child) { return table.IsValid(child) && enter(child); }, leave);
}

}  // namespace vorsa
