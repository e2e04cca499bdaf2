// vorsa-cli identify: the type a deep scan would give a file that started at a
// sector boundary, judged from its first sector alone as a scan judges it;
// with --text, also what the document readers make of the whole file.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "carve/carved_records.h"
#include "carve/signatures.h"
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/terminal.h"
#include "content/compound_file.h"
#include "content/document_text.h"
#include "content/text_decoding.h"
#include "content/zip_package.h"
#include "foundation/records.h"
#include "foundation/texts.h"
#include "platform/block_source.h"

namespace vorsa::cli {

namespace {

constexpr TextKey kIdentifyAbout[] = {TextKey{"CliIdentifyAbout"}};
constexpr HelpOption kIdentifyOptions[] = {{"--text", TextKey{"CliIdentifyOptText"}}};
constexpr TextKey kIdentifyNotes[] = {TextKey{"CliIdentifyDevices"}, TextKey{"CliIdentifyExit"}};

}  // namespace

const CommandHelp kIdentifyHelp = {"identify [--text] FILE...", kIdentifyAbout, kIdentifyOptions, kIdentifyNotes};

namespace {

using Sector = std::array<uint8_t, kSectorSize>;

// The first sector of `path`, zero-padded; false with `error` set when the
// file cannot be opened or read.
bool ReadFirstSector(const std::string& path, Sector& sector, std::string& error) {
  sector.fill(0);
  // A FIFO is refused rather than waited on; a directory opens and fails to read.
  const int fd = platform::OpenForReading(path, &error);
  if (fd < 0) return false;
  size_t filled = 0;
  while (filled < sector.size()) {
    const ssize_t got = ::read(fd, sector.data() + filled, sector.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  ::close(fd);
  return true;
}

// Carving reads no more of a candidate than this.
constexpr size_t kMaxCarveRead = 0x4000000;
constexpr size_t kPreviewLines = 10;
constexpr size_t kPlainTextTest = 1024;
constexpr size_t kTextPreviewBytes = 0x10000;

// The first kMaxCarveRead bytes of `path`; false with `error` set when the
// file cannot be read.
bool ReadSpan(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  constexpr size_t kStep = 1 << 20;
  size_t got = kStep;
  while (got == kStep && bytes.size() < kMaxCarveRead) {
    const size_t filled = bytes.size();
    bytes.resize(filled + kStep);
    got = std::fread(bytes.data() + filled, 1, kStep, file);
    bytes.resize(filled + got);
  }
  const bool failed = std::ferror(file) != 0;
  if (failed) error = std::strerror(errno);
  std::fclose(file);
  return !failed;
}

// What the document readers make of a file of signature type `type`: its
// size and refined type, as carving would find them.
struct Reading {
  SpanVerdict verdict{SpanResult::kNoRule, {}};
  uint64_t size = 0;
  TypeId typeId = kNoTypeId;
};

Reading ReadDocument(ByteView span, TypeId type) {
  Reading reading;
  reading.typeId = type;
  if (type == 36) reading.verdict = ClassifyCompoundFile(span, &reading.size, &reading.typeId);
  if (type == 37 || type == 61) reading.verdict = ClassifyZipPackage(span, &reading.size, &reading.typeId);
  if (reading.verdict.result != SpanResult::kSizeKnown) reading.typeId = type;
  return reading;
}

std::string FoundSizeText(const Reading& reading) {
  switch (reading.verdict.result) {
    case SpanResult::kSizeKnown: return std::to_string(reading.size);
    case SpanResult::kNeedMoreData: return GetText("IdentifyNeedsMore");
    case SpanResult::kNotValid: return GetText("IdentifyNotValid");
    case SpanResult::kNoRule: break;
  }
  return GetText("IdentifyNoReader");
}

// The preview a found file of this type would show: a document's text or an
// archive's members, else the text of a text file or of one that looks like
// text.
std::string PreviewText(const std::string& path, ByteView span, TypeId type) {
  std::string text = DocumentPreviewText(span, type);
  if (!text.empty()) return text;
  const auto head = span.Bytes(0, std::min(span.size(), kTextPreviewBytes));
  if (IsTextType(type) || IsTextType(TypeIdFromFileName(path)) || LooksLikePlainText(head, kPlainTextTest))
    return PreviewTextFromBytes(head);
  return {};
}

void PrintReading(const std::string& path, const std::vector<uint8_t>& bytes, TypeId signatureType) {
  const ByteView span(bytes.data(), bytes.size());
  const Reading reading = ReadDocument(span, signatureType);
  std::printf("  %s: %s\n", GetText("IdentifySize").c_str(), FoundSizeText(reading).c_str());
  if (reading.typeId == kNoTypeId) {
    std::printf("  %s: -\n  %s: -\n", GetText("IdentifyType").c_str(), GetText("IdentifyName").c_str());
  } else {
    std::printf("  %s: %d %s\n", GetText("IdentifyType").c_str(), reading.typeId, TypeName(reading.typeId).c_str());
    std::printf("  %s: %s\n", GetText("IdentifyName").c_str(),
                TerminalText(CarvedFileName(0, reading.typeId, DocumentNameText(span, reading.typeId))).c_str());
  }
  const std::string text = PreviewText(path, span, reading.typeId);
  std::printf("  %s:%s\n", GetText("IdentifyText").c_str(), text.empty() ? " -" : "");
  size_t lines = 0;
  for (size_t at = 0; at < text.size() && lines < kPreviewLines; ++lines) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    std::printf("    %s\n", TerminalText(line).c_str());
    at = end + 1;
  }
}

}  // namespace

int RunIdentify(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  bool withText = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--text") {
      withText = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      return Fail(kExitUsage,
                  FormatText(GetText("CliUnknownOption"), {std::string_view(arg)}) + " " + SeeHelp("identify"));
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return Fail(kExitUsage, GetText("CliNoFile") + " " + SeeHelp("identify"));

  int status = kExitOk;
  for (const std::string& path : files) {
    Sector sector;
    std::string error;
    if (!ReadFirstSector(path, sector, error)) {
      status = Fail(kExitFailed, path + ": " + FormatText(GetText("CliCannotRead"), {std::string_view(error)}));
      continue;
    }
    std::vector<uint8_t> bytes;
    if (withText && !ReadSpan(path, bytes, error)) {
      status = Fail(kExitFailed, path + ": " + FormatText(GetText("CliCannotRead"), {std::string_view(error)}));
      continue;
    }
    TypeId type = kNoTypeId;
    if (MatchFileSignature(sector, &type)) {
      const FileTypeInfo& row = FileTypeRow(type);
      std::printf("%s\t%d\t%s\t%s\n", TerminalText(path).c_str(), type, row.extension.c_str(),
                  GetText(row.description).c_str());
    } else {
      std::printf("%s\t%d\t-\t-\n", TerminalText(path).c_str(), type);
    }
    if (withText) PrintReading(path, bytes, type);
  }
  return status;
}

}  // namespace vorsa::cli
