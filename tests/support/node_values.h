// A catalogue node's name and child list as plain values, for comparing
// with what a test expects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/node_table.h"

namespace vorsa::test {

// The name of node `id`; empty for an id that names no valid node.
inline std::string NameAt(const PartInfo& part, uint32_t id) {
  const FileNode* node = GetNode(part, id);
  return node ? std::string(NameOf(part, *node)) : std::string();
}

// The child list of node `id`, as stored; empty for an invalid id.
inline std::vector<uint32_t> ChildIds(const PartInfo& part, uint32_t id) {
  const FileNode* node = GetNode(part, id);
  if (!node) return {};
  const std::span<const uint32_t> children = ChildrenOf(part, *node);
  return {children.begin(), children.end()};
}

}  // namespace vorsa::test
