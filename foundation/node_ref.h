// How the engine names one node of the results to the front ends and back.
#pragma once

#include <cstdint>

namespace vorsa {

// A node of the result set: a catalogue index and a node id. An index with
// kViewBit set addresses view catalogue (index & 0xFFFF).
struct NodeRef {
  static constexpr uint32_t kViewBit = 0x10000;

  uint32_t catalogue = 0;
  uint32_t nodeId = 0;

  bool IsView() const { return (catalogue & kViewBit) != 0; }
  uint32_t ViewIndex() const { return catalogue & 0xFFFF; }
  friend bool operator==(const NodeRef&, const NodeRef&) = default;
};

}  // namespace vorsa
