// OLE2 compound files (Office 97-2003 documents, spreadsheets and
// presentations, Visio drawings, Project plans) read from a span in memory.
//
// The span may be a carved candidate: cut short, or followed by bytes of
// something else. Every sector index, chain link, count and length is checked
// before use; a sector that lies beyond the span is "needs more data" (so
// that carving can offer a longer span), anything inconsistent is "not
// valid", and when both apply to one structure "not valid" wins, because
// more data cannot mend it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "carve/file_types.h"
#include "content/span_result.h"
#include "foundation/byte_view.h"

namespace vorsa {

// Fixed sizes of the format.
inline constexpr size_t kCompoundHeaderSize = 512;
inline constexpr size_t kCompoundDirEntrySize = 128;
inline constexpr uint32_t kCompoundMiniSectorSize = 64;
// Streams shorter than this live in the mini stream.
inline constexpr uint64_t kCompoundMiniStreamCutoff = 4096;

// Working limits, so that a damaged file cannot make the reader allocate
// without bound: no sector lies past 128 MiB (carving reads at most 64 MiB),
// a FAT holds at most 1,024,000 entries, and the FAT, the mini FAT, the
// directory, the mini stream and any stream read hold at most 4,096,000 bytes.
inline constexpr uint64_t kCompoundMaxSectorOffset = 0x8000000;
inline constexpr size_t kCompoundMaxFatEntries = 1024000;
inline constexpr size_t kCompoundMaxBuffer = 4096000;

// An opened compound file. It refers to the span it was opened over, which
// must outlive it; everything else it owns.
struct CompoundFile {
  ByteView span;
  uint32_t sectorShift = 9;  // 9 (512-byte sectors, version 3) or 12 (4096, version 4)
  std::vector<uint32_t> fat;
  std::vector<uint32_t> miniFat;
  std::vector<uint8_t> directory;   // whole 128-byte entries
  std::vector<uint8_t> miniStream;  // the root entry's stream

  uint32_t sectorSize() const { return 1u << sectorShift; }
  size_t entryCount() const { return directory.size() / kCompoundDirEntrySize; }
};

// Size and refined type (36 Word, 87 Excel, 90 PowerPoint, 91 Project,
// 96 Visio) of the compound file at the start of `span`. The size comes from
// the FAT: the end of the last sector in use. A size beyond the span is
// still kSizeKnown once the FAT and the directory were read; the streams may
// then lie beyond the span.
SpanVerdict ClassifyCompoundFile(ByteView span, uint64_t* size, TypeId* typeId);

// Opens the compound file at the start of `span`: FAT, directory, mini FAT
// and mini stream.
SpanVerdict OpenCompoundFile(ByteView span, CompoundFile* file);

// The stream `name` among the root storage's own entries (an embedded
// object's streams of the same name are not taken), cut to its size; of a
// stream longer than kCompoundMaxBuffer, its first kCompoundMaxBuffer bytes.
SpanVerdict ReadCompoundStream(const CompoundFile& file, std::string_view name, std::vector<uint8_t>* stream);

}  // namespace vorsa
