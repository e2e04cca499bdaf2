// What a document reader made of a span of bytes: the span of a carved
// candidate (raw disk from the candidate's first sector on, possibly cut
// short or followed by another file's bytes) or a found file's data.
//
// The numbers are the ones carving stores in its hit records.
#pragma once

#include <cstdint>
#include <string_view>

namespace vorsa {

enum class SpanResult : int32_t {
  kNoRule = 0,        // the type has no reader here
  kNeedMoreData = 3,  // a structure the reader needs lies beyond the span
  kSizeKnown = 4,     // the file is valid and its size is known
  kNotValid = 5,      // not a valid file of this kind
};

// A result and, unless the file was read, why not: a fixed text naming the
// structure and the check ("FAT: sector listed twice"), for tests and for
// diagnostics.
struct SpanVerdict {
  SpanResult result = SpanResult::kSizeKnown;
  std::string_view reason;

  bool ok() const { return result == SpanResult::kSizeKnown; }
  static SpanVerdict Read() { return {}; }
  static SpanVerdict NeedMore(std::string_view why) { return {SpanResult::kNeedMoreData, why}; }
  static SpanVerdict NotValid(std::string_view why) { return {SpanResult::kNotValid, why}; }
};

}  // namespace vorsa
