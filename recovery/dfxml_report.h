// A DFXML report of a save, the forensic field's XML form of a file list:
// one fileobject per file written, with the name it was saved as, where it
// was found, its size, times and deleted state, the byte runs its data was
// read from, and its MD5 and SHA-256 as written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "recovery/save.h"

namespace vorsa {

struct DfxmlSource {
  std::string program;      // "vorsa-cli"
  std::string version;
  std::string commandLine;
  std::string imageFilename;  // what was read
  uint64_t imageSize = 0;     // bytes
};

// Written as files are saved, under a temporary name beside `path`, and put
// in place by Finish: a report that exists is complete.
class DfxmlReport final : public SaveObserver {
 public:
  DfxmlReport(std::filesystem::path path, DfxmlSource source);
  ~DfxmlReport() override;
  DfxmlReport(const DfxmlReport&) = delete;
  DfxmlReport& operator=(const DfxmlReport&) = delete;

  // False with the reason when the report cannot be written at all.
  bool Open(std::string* error);
  void FileDone(const SavedFile& file) override;
  // Ends the report and puts it in place; false with the reason when any
  // write failed.
  bool Finish(std::string* error);

 private:
  void Put(const std::string& text);

  std::filesystem::path path_;
  std::filesystem::path partPath_;
  DfxmlSource source_;
  std::FILE* out_ = nullptr;
  int error_ = 0;
};

// `text` as XML character data: markup characters escaped, malformed UTF-8
// as U+FFFD and control characters, which XML 1.0 cannot hold, as the
// control pictures U+2400 to U+2421.
std::string XmlText(std::string_view text);

}  // namespace vorsa
