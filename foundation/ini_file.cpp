/*
 * Parses and writes INI text into maps keyed by upper-cased section and key names, so lookups
 * ignore ASCII case. The first spelling of a section and the latest spelling of a key are kept for
 * writing. Load replaces all content, and Text writes sections in the order of their upper-cased
 * names.
 */
#include "foundation/ini_file.h"

#include <sstream>

#include "foundation/text_entry.h"
#include "foundation/whole_file.h"

namespace vorsa {

bool IniFile::Load(const std::filesystem::path& path, std::string* error) {
  // Cleared before reading, so a failed read leaves no sections at all.
  sections_.clear();
  // A settings file is a few hundred bytes; anything far larger is not ours.
  constexpr uint64_t kMaxSize = 1 << 20;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, kMaxSize, &bytes, error)) return false;
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  std::string line;
  Section* current = nullptr;
  bool first = true;
  while (std::getline(in, line)) {
    // A UTF-8 byte order mark is dropped from the first line only.
    if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    first = false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view text = TrimBlanks(line);
    if (text.empty() || text[0] == ';' || text[0] == '#') continue;
    if (text.front() == '[' && text.back() == ']') {
      const std::string name(TrimBlanks(text.substr(1, text.size() - 2)));
      Section& section = sections_[UpperAscii(name)];
      // A section that appears again merges into the first one and keeps the first spelling.
      if (section.name.empty()) section.name = name;
      current = &section;
      continue;
    }
    const size_t equals = text.find('=');
    // Lines before any section, lines without '=', and lines whose trimmed text starts with '='
    // are skipped; a repeated key overwrites the earlier one.
    if (!current || equals == std::string_view::npos || equals == 0) continue;
    const std::string key(TrimBlanks(text.substr(0, equals)));
    current->entries[UpperAscii(key)] = Entry{key, std::string(TrimBlanks(text.substr(equals + 1)))};
  }
  return true;
}

std::string IniFile::Text() const {
  std::string text;
  for (const auto& [upper, section] : sections_) {
    text += '[' + section.name + "]\n";
    for (const auto& [key, entry] : section.entries) text += entry.name + '=' + entry.value + '\n';
  }
  return text;
}

std::optional<std::string> IniFile::Get(const std::string& section, const std::string& key) const {
  const auto s = sections_.find(UpperAscii(section));
  if (s == sections_.end()) return std::nullopt;
  const auto e = s->second.entries.find(UpperAscii(key));
  if (e == s->second.entries.end()) return std::nullopt;
  return e->second.value;
}

void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
  Section& s = sections_[UpperAscii(section)];
  if (s.name.empty()) s.name = section;
  // Values are single lines; a line break would start a new key.
  std::string clean;
  for (char c : value)
    if (c != '\n' && c != '\r') clean += c;
  s.entries[UpperAscii(key)] = Entry{key, clean};
}

}  // namespace vorsa
