#include "content/zip_package.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "carve/zip_records.h"
#include "content/text_decoding.h"
#include "foundation/utf16.h"

namespace vorsa {
namespace {

using namespace zip;

constexpr size_t kMinSpan = 512;
// A walk that runs further than this past the span is not a carved ZIP's.
constexpr uint64_t kMaxOverrun = 0x10000000;

bool IsRecordAt(ByteView span, uint64_t at) {
  const uint32_t signature = span.U32(static_cast<size_t>(at));
  return span.Has(static_cast<size_t>(at), 4) &&
         (signature == kLocalHeader || signature == kCentralHeader || signature == kEndRecord);
}

// Where the data descriptor at `at` ends: 16 bytes with its signature, 24
// when its sizes are 64-bit, 12 or 20 without a signature. The right one is
// the one a ZIP record follows.
SpanVerdict PassDescriptor(ByteView span, uint64_t at, uint64_t* next) {
  const uint64_t shortest = span.U32(static_cast<size_t>(at)) == kDataDescriptor ? 16 : 12;
  for (const uint64_t length : {shortest, shortest + 8}) {
    if (IsRecordAt(span, at + length)) {
      *next = at + length;
      return SpanVerdict::Read();
    }
  }
  if (at + 28 > span.size()) return SpanVerdict::NeedMore("ZIP data descriptor: beyond the span");
  return SpanVerdict::NotValid("ZIP data descriptor: no record after it");
}

// The descriptor of an entry whose compressed size follows its data: the
// first descriptor signature whose size field equals the data's length.
SpanVerdict FindDescriptor(ByteView span, uint64_t dataStart, uint64_t* next) {
  static constexpr uint8_t kSignature[4] = {'P', 'K', 7, 8};
  const uint8_t* begin = span.data();
  const uint8_t* end = begin + span.size();
  for (const uint8_t* at = begin + std::min<uint64_t>(dataStart, span.size());; ++at) {
    at = std::search(at, end, std::begin(kSignature), std::end(kSignature));
    if (at == end) return SpanVerdict::NeedMore("ZIP data descriptor: beyond the span");
    const uint64_t offset = static_cast<uint64_t>(at - begin);
    if (!span.Has(static_cast<size_t>(offset), 12)) return SpanVerdict::NeedMore("ZIP data descriptor: beyond the span");
    if (span.U32(static_cast<size_t>(offset) + 8) == static_cast<uint32_t>(offset - dataStart))
      return PassDescriptor(span, offset, next);
  }
}

// Steps over the local entry at `at`: its header, name, extra field, data
// and, when its sizes follow the data, the descriptor.
SpanVerdict PassLocalEntry(ByteView span, uint64_t at, uint64_t* next) {
  const size_t x = static_cast<size_t>(at);
  if (!span.Has(x, local::kSize)) return SpanVerdict::NeedMore("ZIP local header: beyond the span");
  const uint64_t dataStart = at + local::kSize + span.U16(x + local::kNameLength) + span.U16(x + local::kExtraLength);
  const uint64_t packed = span.U32(x + local::kPackedSize);
  *next = dataStart + packed;
  // Data running past the span is for the walk to judge.
  if ((span.U16(x + local::kFlags) & local::kSizesFollowData) == 0 || *next > span.size()) return SpanVerdict::Read();
  return packed == 0 ? FindDescriptor(span, dataStart, next) : PassDescriptor(span, *next, next);
}

// Walks the archive's records; `onLocal` sees each local header's offset.
template <typename OnLocal>
SpanVerdict WalkZip(ByteView span, uint64_t* size, OnLocal onLocal) {
  *size = 0;
  if (span.empty()) return SpanVerdict::NotValid("ZIP: empty span");
  if (span.size() < kMinSpan) return SpanVerdict::NeedMore("ZIP: span shorter than a sector");
  uint64_t at = 0;
  while (true) {
    if (at + 4 > span.size()) {
      return at < span.size() || at - span.size() <= kMaxOverrun
                 ? SpanVerdict::NeedMore("ZIP: records run past the span")
                 : SpanVerdict::NotValid("ZIP: records run far past the span");
    }
    const size_t x = static_cast<size_t>(at);
    const uint32_t signature = span.U32(x);
    uint64_t next = 0;
    if (signature == kLocalHeader) {
      if (const SpanVerdict passed = PassLocalEntry(span, at, &next); !passed.ok()) return passed;
      onLocal(at);
    } else if (signature == kCentralHeader) {
      if (!span.Has(x, central::kSize)) return SpanVerdict::NeedMore("ZIP central header: beyond the span");
      next = at + central::kSize + span.U16(x + central::kNameLength) + span.U16(x + central::kExtraLength) +
             span.U16(x + central::kCommentLength);
    } else if (signature == kEndRecord) {
      if (!span.Has(x, end::kSize)) return SpanVerdict::NeedMore("ZIP end record: beyond the span");
      *size = at + end::kSize + span.U16(x + end::kCommentLength);
      return SpanVerdict::Read();
    } else {
      return SpanVerdict::NotValid("ZIP: not a record");
    }
    at = next;
  }
}

// The text's first line breaks go; the rest is cut to the units a text
// holds.
std::string FinishText(std::string text) {
  text.erase(0, text.find_first_not_of("\r\n"));
  return TruncateToUtf16Units(text, kOoxmlTextUnits);
}

// Appends `piece` with the XML escapes decoded; an escape that is not one
// stays as it stands.
void AppendUnescaped(std::string* text, std::string_view piece) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (size_t at = 0; at < piece.size();) {
    const size_t amp = piece.find('&', at);
    text->append(piece.substr(at, amp - at));
    if (amp == std::string_view::npos) return;
    at = amp + 1;
    const std::string_view rest = piece.substr(amp);
    const auto named = std::find_if(std::begin(kNamed), std::end(kNamed),
                                    [&](const auto& entity) { return rest.starts_with(entity.first); });
    if (named != std::end(kNamed)) {
      *text += named->second;
      at = amp + named->first.size();
      continue;
    }
    const size_t semicolon = rest.find(';');
    const bool hex = rest.starts_with("&#x") || rest.starts_with("&#X");
    uint32_t codePoint = 0;
    bool digits = rest.starts_with("&#") && semicolon != std::string_view::npos && semicolon <= 10 &&
                  semicolon > (hex ? 3u : 2u);
    for (size_t k = hex ? 3 : 2; digits && k < semicolon; ++k) {
      const char c = rest[k];
      const int value = c >= '0' && c <= '9' ? c - '0'
                        : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                        : -1;
      digits = value >= 0;
      codePoint = codePoint * (hex ? 16 : 10) + static_cast<uint32_t>(std::max(value, 0));
    }
    if (!digits || codePoint == 0 || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint < 0xE000)) {
      *text += '&';
      continue;
    }
    const std::vector<uint16_t> units =
        codePoint < 0x10000 ? std::vector<uint16_t>{static_cast<uint16_t>(codePoint)}
                            : std::vector<uint16_t>{static_cast<uint16_t>(0xD800 + ((codePoint - 0x10000) >> 10)),
                                                    static_cast<uint16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF))};
    *text += Utf16ToUtf8(units);
    at = amp + semicolon + 1;
  }
}

// The name of the tag between `<` and `>`, and its kind.
struct Tag {
  std::string_view localName;  // without its namespace prefix
  bool closing = false;        // </name>
  bool empty = false;          // <name/>
};

Tag ReadTag(std::string_view inside) {
  Tag tag;
  tag.closing = inside.starts_with('/');
  tag.empty = inside.ends_with('/');
  if (tag.closing) inside.remove_prefix(1);
  std::string_view name = inside.substr(0, inside.find_first_of(" \t\r\n/"));
  if (const size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  tag.localName = name;
  return tag;
}

// Line breaks collapse: an empty paragraph adds none.
void AppendLineBreak(std::string* text) {
  if (!text->empty() && text->back() != '\n') *text += "\r\n";
}

// The text of the parts `prefix` + 1, 2, ... + ".xml", in order.
std::string NumberedPartsText(MemoryZip& zip, const std::string& prefix) {
  constexpr int kMaxParts = 128;
  std::string text;
  for (int number = 0; number < kMaxParts && text.size() < 4 * kOoxmlTextUnits; ++number) {
    if (const auto xml = ExtractZipEntry(zip, prefix + std::to_string(number) + ".xml")) {
      text += StripXmlTags(*xml);
      AppendLineBreak(&text);
    }
  }
  return text;
}

}  // namespace

SpanVerdict CheckZipInMemory(ByteView span, uint64_t* size) {
  return WalkZip(span, size, [](uint64_t) {});
}

SpanVerdict ClassifyZipPackage(ByteView span, uint64_t* size, TypeId* typeId) {
  *typeId = 61;
  bool decided = false;
  // A name cut off by the span's end leaves the walk to say so.
  return WalkZip(span, size, [&](uint64_t at) {
    const size_t x = static_cast<size_t>(at);
    const auto name = span.Bytes(x + local::kSize, span.U16(x + local::kNameLength));
    const std::string_view text(reinterpret_cast<const char*>(name.data()), name.size());
    if (decided) return;
    if (const TypeId kind = OfficeKindOfEntry(text); kind != kNoTypeId) {
      *typeId = kind;
      decided = true;
    }
  });
}

std::optional<std::vector<uint8_t>> ExtractZipEntry(MemoryZip& zip, const std::string& name) {
  return zip.ReadPrefix(name, kXmlReadLimit);
}

std::string StripXmlTags(std::span<const uint8_t> xml) {
  const std::string_view examined(reinterpret_cast<const char*>(xml.data()), std::min(xml.size(), kXmlReadLimit));
  std::string text;
  bool inText = false;
  for (size_t at = 0; at < examined.size();) {
    // Text counts once a tag closes it: the last piece of XML cut off by
    // the limit is left out.
    const size_t open = examined.find('<', at);
    if (open == std::string_view::npos) break;
    if (inText) AppendUnescaped(&text, examined.substr(at, open - at));
    const size_t close = examined.find('>', open);
    if (close == std::string_view::npos) break;
    const Tag tag = ReadTag(examined.substr(open + 1, close - open - 1));
    // Text lies in the text elements: w:t in Word, a:t in drawings and
    // slides, t in shared and inline strings.
    inText = tag.localName == "t" && !tag.closing && !tag.empty;
    const bool paragraphEnd = tag.closing && (tag.localName == "p" || tag.localName == "si" || tag.localName == "is");
    if (paragraphEnd || (tag.localName == "br" && !tag.closing)) AppendLineBreak(&text);
    if (tag.localName == "tab" && !tag.closing) text += '\t';
    at = close + 1;
  }
  return text;
}

std::string OoxmlText(ByteView span, TypeId typeId) {
  uint64_t size = 0;
  if (!CheckZipInMemory(span, &size).ok()) return {};
  // The archive alone: the reader looks for its end record at the end of
  // what it is given, and a carved span goes on after the archive.
  auto zip = MemoryZip::Open(span.Bytes(0, static_cast<size_t>(std::min<uint64_t>(size, span.size()))));
  if (!zip) return {};
  std::string text;
  if (typeId == 37) {
    if (const auto xml = ExtractZipEntry(*zip, "word/document.xml")) text = StripXmlTags(*xml);
  } else if (typeId == 38) {
    // Writers that store cell strings in the cells leave out the shared ones.
    if (const auto xml = ExtractZipEntry(*zip, "xl/sharedStrings.xml")) text = StripXmlTags(*xml);
    else text = NumberedPartsText(*zip, "xl/worksheets/sheet");
  } else if (typeId == 89) {
    text = NumberedPartsText(*zip, "ppt/slides/slide");
  }
  const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return FinishText(RepairUtf8(bytes));
}

}  // namespace vorsa
