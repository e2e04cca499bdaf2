// Excel 97-2003: sheet names and shared strings of the BIFF8 "Workbook"
// stream.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "content/compound_file.h"
#include "content/office_text.h"
#include "foundation/utf16.h"

namespace vorsa {
namespace {

// A record: 16-bit type, 16-bit length, then that many bytes of data.
constexpr size_t kRecordHeader = 4;

namespace record {
constexpr uint16_t kBof = 0x0809;  // data +2: the substream's kind
constexpr uint16_t kEof = 0x000A;
constexpr uint16_t kBoundSheet = 0x0085;  // data +6: name length, +7: flags, +8: name
constexpr uint16_t kSst = 0x00FC;         // data +4: unique strings, +8: the strings
constexpr uint16_t kLabelSst = 0x00FD;    // data +6: shared string index
constexpr uint16_t kContinue = 0x003C;
}  // namespace record

constexpr uint16_t kGlobalsSubstream = 0x0005;
constexpr uint16_t kWorksheetSubstream = 0x0010;

// String flags: the characters are 16-bit, an extension block follows the
// runs, formatting runs follow the characters.
constexpr uint8_t kHighByte = 0x01;
constexpr uint8_t kExtension = 0x04;
constexpr uint8_t kRichText = 0x08;
constexpr size_t kRunSize = 4;
// Characters kept of one string: 512 when it is stored in 16 bits, 1024 in 8.
constexpr size_t kKeepWide = 512;
constexpr size_t kKeepNarrow = 1024;

const std::vector<uint16_t> kSeparator = {' ', '|', ' '};

struct Record {
  uint16_t type = 0;
  ByteView data;
  size_t next = 0;  // where the record after it starts
};

// The record at `at`, when its header and data lie in the stream.
bool RecordAt(ByteView stream, size_t at, Record* out) {
  if (!stream.Has(at, kRecordHeader)) return false;
  const uint16_t length = stream.U16(at + 2);
  if (!stream.Has(at + kRecordHeader, length)) return false;
  *out = Record{stream.U16(at), stream.Sub(at + kRecordHeader, length), at + kRecordHeader + length};
  return true;
}

// The shared strings' bytes: the SST record's data, then the data of each
// CONTINUE record after it, read as one sequence. Only where a record ends
// inside a string's characters does the next record start with a flag byte
// that says how the rest of the characters is stored.
class ContinuedBytes {
 public:
  explicit ContinuedBytes(std::vector<ByteView> segments) : segments_(std::move(segments)) {}

  bool Value(size_t width, uint32_t* value) {
    *value = 0;
    for (size_t i = 0; i < width; ++i) {
      if (!EnterData()) return false;
      *value |= uint32_t{segments_[segment_].U8(at_++)} << (8 * i);
    }
    return true;
  }

  bool Skip(uint64_t bytes) {
    while (bytes > 0) {
      if (!EnterData()) return false;
      const uint64_t step = std::min<uint64_t>(bytes, segments_[segment_].size() - at_);
      at_ += static_cast<size_t>(step);
      bytes -= step;
    }
    return true;
  }

  // Appends `count` characters, stored 16-bit when `wide`, keeping at most
  // `keep` of them.
  bool Characters(size_t count, bool wide, size_t keep, std::vector<uint16_t>* out) {
    size_t kept = 0;
    while (count > 0) {
      if (at_ == segments_[segment_].size()) {
        // The rest of the characters, after the next record's flag byte.
        if (segment_ + 1 == segments_.size() || segments_[segment_ + 1].empty()) return false;
        ++segment_;
        wide = (segments_[segment_].U8(0) & kHighByte) != 0;
        at_ = 1;
      }
      const ByteView& data = segments_[segment_];
      const size_t width = wide ? 2 : 1;
      const size_t available = (data.size() - at_) / width;
      if (available == 0) return false;  // a character split between records
      const size_t take = std::min(count, available);
      for (size_t i = 0; i < take; ++i, at_ += width)
        if (kept < keep) {
          out->push_back(wide ? data.U16(at_) : data.U8(at_));
          ++kept;
        }
      count -= take;
    }
    return true;
  }

 private:
  // Moves past exhausted records; false at the end of the last.
  bool EnterData() {
    while (at_ == segments_[segment_].size()) {
      if (segment_ + 1 == segments_.size()) return false;
      ++segment_;
      at_ = 0;
    }
    return true;
  }

  std::vector<ByteView> segments_;
  size_t segment_ = 0;
  size_t at_ = 0;
};

// The shared string table: all strings' characters, and where each starts.
struct SharedStrings {
  std::vector<uint16_t> pool;
  std::vector<size_t> starts{0};

  size_t count() const { return starts.size() - 1; }
  std::span<const uint16_t> At(size_t index) const {
    return std::span<const uint16_t>(pool).subspan(starts[index], starts[index + 1] - starts[index]);
  }
};

// Loads the strings of the SST record `sst` and the CONTINUE records after
// it, as many as are whole.
SharedStrings LoadSharedStrings(ByteView stream, const Record& sst) {
  std::vector<ByteView> segments{sst.data.From(8)};
  Record next;
  for (size_t at = sst.next; RecordAt(stream, at, &next) && next.type == record::kContinue; at = next.next)
    segments.push_back(next.data);
  ContinuedBytes bytes(std::move(segments));
  SharedStrings strings;
  for (uint32_t remaining = sst.data.U32(4); remaining > 0; --remaining) {
    uint32_t characters = 0, flags = 0, runs = 0, extension = 0;
    if (!bytes.Value(2, &characters) || !bytes.Value(1, &flags)) break;
    if ((flags & kRichText) != 0 && !bytes.Value(2, &runs)) break;
    if ((flags & kExtension) != 0 && !bytes.Value(4, &extension)) break;
    const bool wide = (flags & kHighByte) != 0;
    if (!bytes.Characters(characters, wide, wide ? kKeepWide : kKeepNarrow, &strings.pool)) break;
    strings.starts.push_back(strings.pool.size());
    if (!bytes.Skip(uint64_t{runs} * kRunSize + extension)) break;
  }
  // A string cut off by the end of the records was not counted.
  strings.pool.resize(strings.starts.back());
  return strings;
}

class WorkbookTextBuilder {
 public:
  WorkbookTextBuilder(ByteView stream, size_t limit) : stream_(stream), limit_(limit) {}

  bool Full() const { return text_.size() > limit_; }
  const std::vector<uint16_t>& text() const { return text_; }

  // The records of the substream [begin, end).
  void ReadSubstream(size_t begin, size_t end) {
    Record current;
    for (size_t at = begin; at < end && !Full() && RecordAt(stream_, at, &current); at = current.next) {
      if (current.type == record::kBoundSheet) {
        const size_t length = current.data.U8(6);
        const bool wide = (current.data.U8(7) & kHighByte) != 0;
        std::vector<uint16_t> name;
        for (size_t i = 0; i < length && current.data.Has(8 + (wide ? 2 * i : i), wide ? 2 : 1); ++i)
          name.push_back(wide ? current.data.U16(8 + 2 * i) : current.data.U8(8 + i));
        Append(name);
      } else if (current.type == record::kSst) {
        strings_ = LoadSharedStrings(stream_, current);
      } else if (current.type == record::kLabelSst && current.data.Has(6, 4)) {
        const uint32_t index = current.data.U32(6);
        if (index < strings_.count()) Append(strings_.At(index));
      }
    }
  }

 private:
  void Append(std::span<const uint16_t> piece) {
    if (!text_.empty()) text_.insert(text_.end(), kSeparator.begin(), kSeparator.end());
    text_.insert(text_.end(), piece.begin(), piece.end());
  }

  ByteView stream_;
  size_t limit_;
  SharedStrings strings_;
  std::vector<uint16_t> text_;
};

// Where the substream starting with the BOF record at `begin` ends: after its
// EOF record, with the substreams nested in it (a worksheet's charts)
// skipped. Zero when it has no end.
size_t SubstreamEnd(ByteView stream, size_t begin) {
  Record current;
  size_t depth = 0;
  for (size_t at = begin; RecordAt(stream, at, &current); at = current.next) {
    if (current.type == record::kBof) ++depth;
    if (current.type == record::kEof && --depth == 0) return current.next;
  }
  return 0;
}

}  // namespace

std::string WorkbookText(ByteView span, size_t limit) {
  CompoundFile file;
  std::vector<uint8_t> bytes;
  if (!ReadDocumentStream(span, "Workbook", &file, &bytes)) return {};
  const ByteView stream(bytes.data(), bytes.size());
  WorkbookTextBuilder builder(stream, limit);
  Record bof;
  for (size_t at = 0; !builder.Full() && RecordAt(stream, at, &bof) && bof.type == record::kBof;) {
    const size_t end = SubstreamEnd(stream, at);
    if (end == 0) break;
    const uint16_t kind = bof.data.U16(2);
    if (kind == kGlobalsSubstream || kind == kWorksheetSubstream) builder.ReadSubstream(at, end);
    at = end;
  }
  return Utf16ToUtf8(builder.text());
}

}  // namespace vorsa
