// Builds MP4 boxes for the tests: big-endian fields, sizes filled in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace vorsa::test {

class Box {
 public:
  explicit Box(std::string_view type) {
    U32(0);
    for (const char c : type) bytes_.push_back(static_cast<uint8_t>(c));
  }
  Box& U8(uint8_t value) {
    bytes_.push_back(value);
    return *this;
  }
  Box& U32(uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
    return *this;
  }
  Box& U64(uint64_t value) {
    U32(static_cast<uint32_t>(value >> 32));
    return U32(static_cast<uint32_t>(value));
  }
  Box& U32s(std::initializer_list<uint32_t> values) {
    for (const uint32_t v : values) U32(v);
    return *this;
  }
  Box& Zeros(size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
  }
  Box& Add(const Box& child) {
    const std::vector<uint8_t> bytes = child.Bytes();
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> bytes = bytes_;
    const auto size = static_cast<uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (24 - 8 * i));
    return bytes;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A full box: version and flags after the header.
inline Box FullBox(std::string_view type, uint8_t version = 0) {
  Box box(type);
  box.U8(version).U8(0).U8(0).U8(0);
  return box;
}

}  // namespace vorsa::test
