/*
 * Writes a DFXML report while files are saved, into a ".part" file that only a fully successful
 * Finish renames into place. Open creates that file exclusively and writes the header, creator and
 * source sections. FileDone then adds one fileobject per file, with byte runs built from the
 * file's layout and gaps. Put keeps the first write error and drops every later write. Finish and
 * the destructor both delete the part file when the report cannot be completed, so any report at
 * the final path is whole.
 */
#include "recovery/dfxml_report.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <span>

#include "foundation/utf16.h"

namespace vorsa {
namespace {

// Opens the dfxml root element, which Finish closes.
constexpr char kHeader[] =
    "<?xml version='1.0' encoding='UTF-8'?>\n"
    "<dfxml xmlns='http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML'\n"
    "       xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
    "       xmlns:vorsa='urn:vorsa:dfxml'\n"
    "       version='1.0'>\n";

// Only `text` is escaped, so `name` must be literal element markup.
std::string Element(const char* name, std::string_view text) {
  return std::string("  <") + name + ">" + XmlText(text) + "</" + name + ">\n";
}

std::string Number(uint64_t value) { return std::to_string(value); }

// A packed local time as ISO 8601 in UTC; empty when it names no moment.
std::string IsoTime(PackedTime time) {
  // A packed time of 0 counts as no moment; an empty result makes FileDone leave the time element
  // out.
  const std::optional<time_t> seconds = time != 0 ? LocalTimeOf(time) : std::nullopt;
  std::tm utc{};
  if (!seconds || !::gmtime_r(&*seconds, &utc)) return {};
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// The byte runs of a file as saved: where its bytes lie on the source, with
// the zeros written for a sparse hole, past the valid length, or in `gaps`
// (sectors that could not be read, data not found) as fill runs.
std::string ByteRuns(const FileDataLayout& layout, std::span<const FileBytes> gaps) {
  std::string runs = "  <byte_runs>\n";
  // `where` and `extra` are ready-made attribute text that starts with a space.
  auto run = [&](uint64_t fileOffset, const std::string& where, uint64_t length, const std::string& extra = {}) {
    runs += "    <byte_run file_offset='" + Number(fileOffset) + "'" + where + " len='" + Number(length) + "'" + extra +
            "/>\n";
  };
  auto fill = [&](uint64_t fileOffset, uint64_t length) { run(fileOffset, " fill='0'", length); };
  // Bytes read from the source at `imageOffset`, less the gaps among them.
  size_t gap = 0;
  auto stored = [&](uint64_t fileOffset, uint64_t imageOffset, uint64_t length) {
    const uint64_t end = fileOffset + length;
    auto read = [&](uint64_t from, uint64_t to) {
      if (to > from) run(from, " img_offset='" + Number(imageOffset + (from - fileOffset)) + "'", to - from);
    };
    while (gap < gaps.size() && gaps[gap].offset + gaps[gap].length <= fileOffset) ++gap;
    uint64_t at = fileOffset;
    // Example: a range over file bytes 0-100 at image offset 1000 with a gap at 30-40 gives a run
    // of 30 bytes at 1000, a fill of 10 at 30, and a run of 60 at 1040.
    for (size_t g = gap; g < gaps.size() && gaps[g].offset < end; ++g) {
      const uint64_t from = std::max(gaps[g].offset, at);
      const uint64_t to = std::min(gaps[g].offset + gaps[g].length, end);
      read(at, from);
      if (to > from) fill(from, to - from);
      // Taking the max keeps `at` from moving back when gaps overlap.
      at = std::max(at, to);
    }
    read(at, end);
  };
  // Resident data has no place on the image, so its one run has no img_offset.
  if (layout.resident) run(0, "", layout.size, " type='resident'");
  for (const DataPiece& piece : layout.pieces) {
    // Bytes at or past the valid length are zeros, whatever lies on disk.
    const uint64_t valid = layout.validLength > piece.fileOffset ? layout.validLength - piece.fileOffset : 0;
    switch (piece.kind) {
      case DataPiece::Kind::Stored: {
        const uint64_t bytes = std::min(piece.length, valid);
        if (bytes > 0) stored(piece.fileOffset, piece.deviceOffset, bytes);
        if (bytes < piece.length) fill(piece.fileOffset + bytes, piece.length - bytes);
        break;
      }
      case DataPiece::Kind::Zeros: fill(piece.fileOffset, piece.length); break;
      case DataPiece::Kind::Compressed: {
        // A unit that could not be had whole was written as zeros.
        const bool lost = std::any_of(gaps.begin(), gaps.end(), [&](const FileBytes& g) {
          return g.offset <= piece.fileOffset && g.offset + g.length >= piece.fileOffset + piece.length;
        });
        if (lost) {
          fill(piece.fileOffset, piece.length);
          break;
        }
        // Every stored range of a unit shares the unit's file_offset and gives the unit's full
        // uncompressed length.
        for (const DeviceBytes& bytes : piece.stored)
          run(piece.fileOffset, " img_offset='" + Number(bytes.offset) + "'", bytes.length,
              " type='compressed' uncompressed_len='" + Number(piece.length) + "'");
        break;
      }
    }
  }
  const uint64_t covered = layout.CoveredBytes();
  // Bytes past the last piece were saved as zeros.
  if (!layout.resident && covered < layout.size) fill(covered, layout.size - covered);
  return runs + "  </byte_runs>\n";
}

}  // namespace

std::string XmlText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    // NextUtf8CodePoint moves `i` past the bytes it consumed, and `start` keeps where they began
    // so valid characters can be copied as they stood.
    const std::optional<uint32_t> cp = NextUtf8CodePoint(text, i);
    if (!cp) {
      out += "\xEF\xBF\xBD";
    } else if (*cp == '&') {
      out += "&amp;";
    } else if (*cp == '<') {
      out += "&lt;";
    } else if (*cp == '>') {
      out += "&gt;";
    } else if (*cp == '\'') {
      out += "&apos;";
    } else if (*cp == '"') {
      out += "&quot;";
    } else if (*cp < 0x20 || *cp == 0x7F) {
      // Example: a tab (0x09) becomes U+2409 and DEL becomes U+2421; every picture lies below
      // U+FFFF, so three UTF-8 bytes always hold it.
      const uint32_t picture = *cp == 0x7F ? 0x2421 : 0x2400 + *cp;
      out += static_cast<char>(0xE0 | (picture >> 12));
      out += static_cast<char>(0x80 | ((picture >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (picture & 0x3F));
    } else if (*cp == 0xFFFE || *cp == 0xFFFF) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

DfxmlReport::DfxmlReport(std::filesystem::path path, DfxmlSource source)
    : path_(std::move(path)), partPath_(path_.string() + ".part"), source_(std::move(source)) {}

// An open stream means Finish never ran: the partial report is removed.
DfxmlReport::~DfxmlReport() {
  if (out_) {
    std::fclose(out_);
    std::remove(partPath_.c_str());
  }
}

bool DfxmlReport::Open(std::string* error) {
  // "x" fails if the file already exists. A leftover part file is removed and the open is tried
  // once more.
  out_ = std::fopen(partPath_.c_str(), "wx");
  if (!out_ && errno == EEXIST) {
    std::remove(partPath_.c_str());
    out_ = std::fopen(partPath_.c_str(), "wx");
  }
  if (!out_) {
    if (error) *error = partPath_.string() + ": " + std::strerror(errno);
    return false;
  }
  // Stays empty when the clock cannot be converted.
  char started[32] = "";
  const time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc)) std::strftime(started, sizeof started, "%Y-%m-%dT%H:%M:%SZ", &utc);
  Put(kHeader);
  Put("  <metadata>\n    <dc:type>Recovered files</dc:type>\n  </metadata>\n");
  Put("  <creator version='1.0'>\n    <program>" + XmlText(source_.program) + "</program>\n    <version>" +
      XmlText(source_.version) + "</version>\n    <execution_environment>\n      <command_line>" +
      XmlText(source_.commandLine) + "</command_line>\n      <start_time>" + started +
      "</start_time>\n    </execution_environment>\n  </creator>\n");
  Put("  <source>\n    <image_filename>" + XmlText(source_.imageFilename) + "</image_filename>\n    <imagesize>" +
      Number(source_.imageSize) + "</imagesize>\n    <sectorsize>512</sectorsize>\n  </source>\n");
  // A failed write leaves out_ open, so the destructor deletes the part file.
  return error_ == 0;
}

// What became of a file, in one word: whole, gaps (all its bytes written,
// zeros where they could not be had), partial (cut short), emptied.
const char* FileStatus(const SavedFile& file) {
  switch (file.outcome) {
    case FileOutcome::Saved: return file.gapBytes > 0 ? "gaps" : "whole";
    case FileOutcome::Partial: return "partial";
    case FileOutcome::Emptied: return "emptied";
    // An empty status makes FileDone skip the file.
    default: return "";
  }
}

void DfxmlReport::FileDone(const SavedFile& file) {
  const char* status = FileStatus(file);
  // Does nothing before Open succeeds or after Finish.
  if (!out_ || *status == 0) return;
  std::string object = "<fileobject>\n";
  object += Element("filename", file.savedPath.string());
  object += Element("vorsa:found_path", file.foundPath);
  object += Element("filesize", Number(file.size));
  object += Element("alloc", file.deleted ? "0" : "1");
  if (const std::string modified = IsoTime(file.modified); !modified.empty()) object += Element("mtime", modified);
  if (const std::string created = IsoTime(file.created); !created.empty()) object += Element("crtime", created);
  // An emptied file holds none of the bytes its runs name.
  if (file.layout && file.outcome != FileOutcome::Emptied) object += ByteRuns(*file.layout, file.gaps);
  object += Element("vorsa:status", status);
  if (file.outcome == FileOutcome::Partial) object += Element("vorsa:partial", file.reason);
  if (file.outcome == FileOutcome::Emptied) object += Element("vorsa:emptied", file.reason);
  if (file.outcome == FileOutcome::Saved && !file.reason.empty()) object += Element("vorsa:note", file.reason);
  // The digests are written as given, without XmlText.
  if (!file.md5.empty()) object += "  <hashdigest type='md5'>" + file.md5 + "</hashdigest>\n";
  if (!file.sha256.empty()) object += "  <hashdigest type='sha256'>" + file.sha256 + "</hashdigest>\n";
  Put(object + "</fileobject>\n");
}

void DfxmlReport::Put(const std::string& text) {
  // A short write may leave errno at 0, so EIO stands in. Once error_ is set, no further text is
  // written.
  if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), out_) != text.size()) error_ = errno ? errno : EIO;
}

bool DfxmlReport::Finish(std::string* error) {
  if (!out_) return false;
  Put("</dfxml>\n");
  if (error_ == 0 && std::fflush(out_) != 0) error_ = errno;
  // out_ is cleared before fclose, so the destructor never closes it a second time, even when the
  // close fails.
  std::FILE* out = std::exchange(out_, nullptr);
  if (std::fclose(out) != 0 && error_ == 0) error_ = errno;
  // The rename happens only when every write, the flush and the close succeeded.
  if (error_ == 0 && std::rename(partPath_.c_str(), path_.c_str()) != 0) error_ = errno;
  if (error_ != 0) {
    std::remove(partPath_.c_str());
    if (error) *error = path_.string() + ": " + std::strerror(error_);
    return false;
  }
  return true;
}

}  // namespace vorsa
