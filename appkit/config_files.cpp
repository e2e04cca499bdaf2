/*
 * Loads the configuration in steps that must follow SetConfigSource in order. ReadBaseCfg installs
 * the base keys. GetSoftCfgFromFile checks the package against its digest and then reads the
 * edition and language entries, which it locates through those base keys. InitSkins then decodes
 * the skins from the checked bytes. All steps share one Loader behind one mutex; the parsed
 * edition map waits there until InitSoftCfg installs it, and the package bytes are stored only
 * after every check has passed.
 */
#include "appkit/config_files.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "appkit/md5.h"
#include "appkit/skin_images.h"
#include "foundation/config.h"
#include "foundation/ini_file.h"
#include "foundation/process.h"
#include "foundation/text_entry.h"
#include "foundation/texts.h"
#include "foundation/whole_file.h"
#include "foundation/zip_memory.h"

namespace vorsa {
namespace {

// Text entries are small; a larger one is not a text of ours.
constexpr size_t kMaxTextEntry = 4 << 20;
constexpr size_t kMaxBaseValue = 259;

struct Loader {
  std::mutex lock;  // one load at a time
  ConfigSource source;
  ConfigMap soft;  // read by GetSoftCfgFromFile, installed by InitSoftCfg
  std::vector<uint8_t> package;
};

Loader& Load() {
  static Loader loader;
  return loader;
}

bool Fail(std::string* errorText, const std::string& code, const std::string& reason) {
  *errorText = reason.empty() ? code : code + " (" + reason + ")";
  return false;
}

bool ReadTextEntry(MemoryZip& zip, const std::string& name, std::vector<std::string>* lines, std::string* reason) {
  const auto bytes = zip.Read(name, kMaxTextEntry);
  if (!bytes) {
    *reason = name + " missing or damaged";
    return false;
  }
  std::string why;
  if (!DecodeTextEntry(*bytes, lines, &why)) {
    *reason = name + ": " + why;
    return false;
  }
  return true;
}

}  // namespace

void SetConfigSource(ConfigSource source) {
  Loader& loader = Load();
  std::lock_guard hold(loader.lock);
  loader.source = std::move(source);
}

bool ReadBaseCfg(std::string* errorText) {
  Loader& loader = Load();
  std::lock_guard hold(loader.lock);
  const std::filesystem::path path = loader.source.folder / "Base.dat";
  IniFile ini;
  std::string unreadable;
  // The file may be held by an installer for a moment: one more try, and
  // only when the file itself could not be read.
  if (!ini.Load(path, &unreadable)) {
    // The lock stays held through the one-second pause, so any other load waits as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    if (!ini.Load(path, &unreadable)) {
      // A failed read also empties the base map, so values from an earlier load do not remain.
      InstallBaseCfg({});
      return Fail(errorText, "ReadBaseCfg err 1", unreadable);
    }
  }
  struct BaseKey {
    const char* name;
    const char* missingError;  // nullptr: optional
  };
  static constexpr BaseKey kKeys[] = {
      {"Brand", "ReadBaseCfg err 1"}, {"Version", "ReadBaseCfg err 2"}, {"language", "ReadBaseCfg err 3"},
      {"Owner", nullptr},             {"Detail", nullptr},
  };
  std::vector<std::pair<std::string, std::string>> values;
  for (const BaseKey& key : kKeys) {
    std::string value = ini.Get("Setting", key.name).value_or("");
    if (value.size() > kMaxBaseValue) value.resize(kMaxBaseValue);
    // Example: with Brand and Version present and language empty, Brand and Version are installed
    // and the call fails with err 3; Owner and Detail come after language in the list and are
    // never read.
    if (value.empty()) {
      if (!key.missingError) continue;
      // The keys before the missing one stay readable, as the file has them.
      InstallBaseCfg(values);
      return Fail(errorText, key.missingError, std::string("Base.dat lacks ") + key.name);
    }
    values.emplace_back(key.name, std::move(value));
  }
  InstallBaseCfg(values);
  return true;
}

bool GetSoftCfgFromFile(std::string* errorText) {
  Loader& loader = Load();
  std::lock_guard hold(loader.lock);
  std::vector<uint8_t> package;
  std::string reason;
  if (!ReadWholeFile(loader.source.folder / "Recovery.dat", kMaxPackageSize, &package, &reason))
    return Fail(errorText, "GetSoftCfgFromFile err 1", reason);
  if (package.empty()) return Fail(errorText, "GetSoftCfgFromFile err 1", "Recovery.dat is empty");

  // An empty digest is taken to mean the hashing library could not be loaded: the user is told,
  // then FatalError is called.
  const std::string digest = Md5Hex(package);
  if (digest.empty()) {
    ShowUserMessage(GetText("LoadAdvapiFailed"));
    FatalError(1, "Load libcrypto failed!");
  }
  if (digest != loader.source.packageDigest)
    return Fail(errorText, "GetSoftCfgFromFile err 3", "Recovery.dat does not match this program");

  auto zip = MemoryZip::Open(package);
  if (!zip) return Fail(errorText, "GetSoftCfgFromFile err 4", "Recovery.dat is not a package");
  std::vector<std::string> lines;
  // This depends on ReadBaseCfg having run first: the entry lies under the Brand folder and its
  // lines are parsed against Version.
  if (!ReadTextEntry(*zip, GetBaseCfg("Brand") + "/VerCfg.txt", &lines, &reason))
    return Fail(errorText, "GetSoftCfgFromFile err 4", reason);
  loader.soft = ParseConfigLines(lines, GetBaseCfg("Version"));

  const std::string language = ChooseLanguage(EditionLanguages(GetBaseCfg("language")), UserMessageLocale());
  if (!ReadTextEntry(*zip, "Lang/" + language + ".txt", &lines, &reason))
    return Fail(errorText, "GetSoftCfgFromFile err 5", reason);
  InstallTexts(ParseLanguageLines(lines));
  // The bytes are stored only at the very end, so a package that failed any check leaves InitSkins
  // with nothing to read.
  loader.package = std::move(package);
  return true;
}

bool InitSoftCfg(std::string* errorText) {
  // Each of the two calls takes the lock on its own; this function locks only after both have
  // returned, because std::mutex is not recursive.
  if (!ReadBaseCfg(errorText) || !GetSoftCfgFromFile(errorText)) return false;
  Loader& loader = Load();
  std::lock_guard hold(loader.lock);
  // The map is moved out, and clear then gives the moved-from map a known empty state for a later
  // load.
  InstallSoftCfg(std::move(loader.soft));
  loader.soft.clear();
  return true;
}

bool InitSkins(std::string* errorText) {
  Loader& loader = Load();
  std::lock_guard hold(loader.lock);
  // The skins come from the bytes whose digest was checked, never from a
  // second read of the file.
  if (loader.package.empty()) return Fail(errorText, "InitSoftCfg err 1", "no package bytes");
  LoadSkinImages(loader.package, GetBaseCfg("Brand"), GetBaseCfg("Version"));
  return true;
}

void ResetConfiguration() {
  Loader& loader = Load();
  std::lock_guard hold(loader.lock);
  // The source folder and digest are kept, so a new load can follow without calling
  // SetConfigSource again.
  ClearConfiguration();
  loader.soft.clear();
  loader.package.clear();
  InstallTexts({});
  ClearSkinImages();
}

}  // namespace vorsa
