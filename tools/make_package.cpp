// Builds the files that ship next to the executables from the UTF-8 sources
// in package/: Base.dat, the package Recovery.dat and the source file that
// fixes the package's digest in the program.
//
// The package is reproducible: entries in a fixed order, fixed times, fixed
// compression. The build fails when a language lacks a text the code uses,
// when a text's format conversions differ from what the code passes, or when
// a configuration line would be ignored by the program.
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "appkit/md5.h"
#include "appkit/skin_images.h"
#include "foundation/config.h"
#include "foundation/ini_file.h"
#include "foundation/text_entry.h"
#include "foundation/texts.h"
#include "tools/skin_art.h"

namespace fs = std::filesystem;

namespace vorsa::tools {
namespace {

// 1980-01-01 00:00:00, the first time a ZIP entry can carry.
constexpr uLong kEntryTime = 0x00210000;

struct Options {
  fs::path source;
  fs::path out;
  std::string version;
  std::string build = "0";
  std::vector<fs::path> scan;
};

struct Problems {
  std::vector<std::string> list;
  void Add(const std::string& text) { list.push_back(text); }
};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> ReadLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadText(path));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (!lines.empty() && lines[0].starts_with("\xEF\xBB\xBF")) lines[0].erase(0, 3);
  return lines;
}

// package/text_keys.txt: "<Key> <conversions> [reserved]", '-' for a text
// that is not a format; '#' starts a comment line.
struct TextKeys {
  std::map<std::string, std::string> conversions;  // by upper-cased key
  std::map<std::string, std::string> names;        // upper-cased key -> as written
  std::set<std::string> reserved;                  // upper-cased
};

TextKeys ReadTextKeys(const fs::path& path, Problems& problems) {
  TextKeys keys;
  for (const std::string& line : ReadLines(path)) {
    std::istringstream fields(line);
    std::string key, conversions, mark;
    if (!(fields >> key) || key[0] == '#') continue;
    if (!(fields >> conversions)) problems.Add(path.string() + ": " + key + " has no conversions column");
    const std::string name = UpperAscii(key);
    if (keys.names.contains(name)) problems.Add(path.string() + ": " + key + " is listed twice");
    keys.conversions[name] = conversions == "-" ? "" : conversions;
    keys.names[name] = key;
    if (fields >> mark) {
      if (mark == "reserved") keys.reserved.insert(name);
      else problems.Add(path.string() + ": " + key + " has an unknown mark \"" + mark + "\"");
    }
  }
  return keys;
}

// The string literals of the call or braces that open at text[open]: in
// GetText(cached ? "Short" : "Long") both are keys.
std::vector<std::string> LiteralsWithin(const std::string& text, size_t open) {
  const char opening = text[open];
  const char closing = opening == '(' ? ')' : '}';
  std::vector<std::string> literals;
  int depth = 0;
  for (size_t at = open; at < text.size(); ++at) {
    if (text[at] == '"') {
      const size_t end = text.find('"', at + 1);
      if (end == std::string::npos) break;
      literals.push_back(text.substr(at + 1, end - at - 1));
      at = end;
    } else if (text[at] == opening) {
      ++depth;
    } else if (text[at] == closing && --depth == 0) {
      break;
    }
  }
  return literals;
}

// The keys the sources name: GetText("Key") where a text is looked up at
// once, TextKey{"Key"} where a key is kept for later.
void CheckUsedKeys(const Options& options, const TextKeys& keys, Problems& problems) {
  std::set<std::string> used;
  for (const fs::path& root : options.scan) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      const fs::path& path = it->path();
      if (path.extension() != ".cpp" && path.extension() != ".h") continue;
      const std::string text = ReadText(path);
      for (const std::string call : {"GetText(", "TextKey{"}) {
        for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
          for (const std::string& key : LiteralsWithin(text, at + call.size() - 1)) {
            const std::string name = UpperAscii(key);
            used.insert(name);
            if (!keys.conversions.contains(name))
              problems.Add(path.string() + ": the key \"" + key + "\" is not in package/text_keys.txt");
            else if (keys.reserved.contains(name))
              problems.Add(path.string() + ": " + key + " is used: take its reserved mark off in package/text_keys.txt");
          }
        }
      }
    }
  }
  for (const auto& [name, written] : keys.names)
    if (!used.contains(name) && !keys.reserved.contains(name))
      problems.Add("package/text_keys.txt: " + written + " is used nowhere: remove it (or mark it reserved for a "
                   "window that is coming)");
}

// Encodes the lines as the program reads them and checks what it will see.
std::vector<uint8_t> BuildEntry(const fs::path& path, std::vector<std::string>* decoded, Problems& problems) {
  const std::vector<uint8_t> entry = EncodeTextEntry(ReadLines(path));
  std::string error;
  if (!DecodeTextEntry(entry, decoded, &error)) problems.Add(path.string() + ": " + error);
  return entry;
}

void CheckLanguage(const fs::path& path, const std::vector<std::string>& lines, const TextKeys& keys,
                   Problems& problems) {
  std::map<std::string, std::string> texts;
  for (const auto& [key, value] : ParseLanguageLines(lines)) {
    std::string name = UpperAscii(key);
    name.pop_back();  // the ':'
    texts[name] = value;
  }
  for (const auto& [key, conversions] : keys.conversions) {
    const auto it = texts.find(key);
    if (it == texts.end() || it->second.empty()) {
      problems.Add(path.string() + ": lacks the text " + key);
      continue;
    }
    const std::string found = FormatConversions(it->second);
    if (found != conversions)
      problems.Add(path.string() + ": " + key + " has conversions \"" + found + "\", the code passes \"" +
                   conversions + "\"");
  }
  for (const auto& [key, value] : texts)
    if (!keys.conversions.contains(key)) problems.Add(path.string() + ": " + key + " is not in package/text_keys.txt");
}

void CheckConfiguration(const fs::path& path, const std::vector<std::string>& lines, const std::string& version,
                        Problems& problems) {
  for (const std::string& raw : lines) {
    const std::string_view line = CleanLine(raw);
    if (line.empty()) continue;
    bool known = false;
    for (std::string_view key : KnownConfigKeys())
      for (const std::string& prefix : {std::string("Default-"), version + "-"})
        known = known || line.starts_with(prefix + std::string(key) + ":");
    if (!known) problems.Add(path.string() + ": the program ignores the line \"" + std::string(line) + "\"");
  }
  const ConfigMap map = ParseConfigLines(lines, version);
  for (const char* key : {"SingleRunStr", "NormalName", "LocalName", "Company"}) {
    const std::string name = UpperAscii(key) + ":";
    if (!map.contains("DEFAULT-" + name) && !map.contains(UpperAscii(version) + "-" + name))
      problems.Add(path.string() + ": start-up needs a value for " + key);
  }
}

// package/skins.txt: "<name> <width> <height>", "{Version}" standing for the
// edition's Version value.
std::map<std::string, std::pair<uint32_t, uint32_t>> ReadSkinSizes(const fs::path& path, const std::string& version) {
  std::map<std::string, std::pair<uint32_t, uint32_t>> sizes;
  for (const std::string& line : ReadLines(path)) {
    std::istringstream fields(line);
    std::string name;
    uint32_t w = 0, h = 0;
    if (!(fields >> name) || name[0] == '#' || !(fields >> w >> h) || w == 0 || h == 0 || w > 4096 || h > 4096)
      continue;
    if (const size_t at = name.find("{Version}"); at != std::string::npos) name.replace(at, 9, version);
    sizes[name] = {w, h};
  }
  return sizes;
}

struct Entry {
  std::string name;
  std::vector<uint8_t> bytes;
};

bool WriteZip(const fs::path& path, const std::vector<Entry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const Entry& entry : entries) {
    zip_fileinfo info{};
    info.dosDate = kEntryTime;
    ok = ok && zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                     Z_BEST_COMPRESSION, 0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())) == ZIP_OK;
    ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
  }
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool WriteIfChanged(const fs::path& path, const std::string& text) {
  if (fs::exists(path) && ReadText(path) == text) return true;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

int Run(const Options& options) {
  Problems problems;
  IniFile base;
  const fs::path basePath = options.source / "Base.ini";
  if (!base.Load(basePath)) problems.Add(basePath.string() + ": cannot be read");
  const std::string brand = base.Get("Setting", "Brand").value_or("");
  const std::string version = base.Get("Setting", "Version").value_or("");
  const std::string language = base.Get("Setting", "language").value_or("");
  if (brand.empty() || version.empty() || language.empty())
    problems.Add(basePath.string() + ": Setting needs Brand, Version and language");

  const TextKeys keys = ReadTextKeys(options.source / "text_keys.txt", problems);
  CheckUsedKeys(options, keys, problems);

  std::vector<Entry> entries;
  std::vector<std::string> lines;
  const fs::path configPath = options.source / "VerCfg.txt";
  entries.push_back({brand + "/VerCfg.txt", BuildEntry(configPath, &lines, problems)});
  CheckConfiguration(configPath, lines, version, problems);

  std::vector<fs::path> languages;
  for (const auto& file : fs::directory_iterator(options.source / "Lang"))
    if (file.path().extension() == ".txt") languages.push_back(file.path());
  std::sort(languages.begin(), languages.end());
  std::set<std::string> shipped;
  for (const fs::path& path : languages) {
    entries.push_back({"Lang/" + path.filename().string(), BuildEntry(path, &lines, problems)});
    CheckLanguage(path, lines, keys, problems);
    shipped.insert(path.stem().string());
  }
  const std::vector<std::string> offered = EditionLanguages(language);
  for (const std::string& name : offered) {
    if (!shipped.contains(name)) problems.Add("package/Lang has no " + name + ".txt for Base.ini's language");
    // Of several languages, the user's locale picks one by its code.
    if (offered.size() > 1 && LanguageCode(name).empty())
      problems.Add("Base.ini: the program knows no locale code for " + name + ", so no user could choose it");
  }

  const auto sizes = ReadSkinSizes(options.source / "skins.txt", version);
  for (const std::string& name : SkinImageNames(version)) {
    const auto it = sizes.find(name);
    if (it == sizes.end()) {
      problems.Add("package/skins.txt: no size for " + name);
      continue;
    }
    const auto [w, h] = it->second;
    entries.push_back({brand + "/" + name, DrawSkinImage(name, w, h)});
  }

  if (!problems.list.empty()) {
    for (const std::string& problem : problems.list) std::cerr << "make-package: " << problem << "\n";
    return 1;
  }

  fs::create_directories(options.out);
  const fs::path package = options.out / "Recovery.dat";
  const fs::path partial = options.out / "Recovery.dat.part";
  fs::remove(partial);
  if (!WriteZip(partial, entries)) {
    std::cerr << "make-package: cannot write " << partial << "\n";
    return 1;
  }
  fs::rename(partial, package);
  fs::copy_file(basePath, options.out / "Base.dat", fs::copy_options::overwrite_existing);

  const std::string bytes = ReadText(package);
  const std::string digest = Md5Hex(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  const std::string source = "// Made by vorsa-make-package with Recovery.dat; do not edit.\n"
                             "#include \"tools/shipped_package.h\"\n\n"
                             "namespace vorsa {\n\n"
                             "const char kShippedPackageDigest[] = \"" + digest + "\";\n"
                             "const char kProgramVersion[] = \"" + options.version + "\";\n"
                             "const uint32_t kBuildNumber = " + options.build + ";\n\n"
                             "}  // namespace vorsa\n";
  if (!WriteIfChanged(options.out / "shipped_package.cpp", source)) {
    std::cerr << "make-package: cannot write shipped_package.cpp\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vorsa::tools

int main(int argc, char** argv) {
  vorsa::tools::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--source") options.source = value;
    else if (flag == "--out") options.out = value;
    else if (flag == "--version") options.version = value;
    else if (flag == "--build") options.build = std::to_string(std::stoul(value));
    else if (flag == "--scan") options.scan.push_back(value);
    else {
      std::cerr << "make-package: unknown option " << flag << "\n";
      return 2;
    }
  }
  if (options.source.empty() || options.out.empty() || argc % 2 == 0) {
    std::cerr << "usage: vorsa-make-package --source DIR --out DIR [--version TEXT] [--build N] [--scan DIR]...\n";
    return 2;
  }
  try {
    return vorsa::tools::Run(options);
  } catch (const std::exception& error) {
    std::cerr << "make-package: " << error.what() << "\n";
    return 1;
  }
}
