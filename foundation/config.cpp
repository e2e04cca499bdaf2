/*
 * Holds the process-wide configuration: the base values from Base.dat, the edition's parsed
 * configuration lines, and switches read from them. Every key is stored upper-cased with a
 * trailing ':', so lookups ignore case and the colon. Soft lookups take their version prefix from
 * the base map's "VERSION:" entry, and InstallSoftCfg reads the switches at once. The base values
 * must therefore be installed first, or the switches get only the Default- values. Only installing
 * and clearing take the lock; lookups read the maps without it.
 */
#include "foundation/config.h"

#include <algorithm>
#include <mutex>

#include "foundation/events.h"
#include "foundation/text_entry.h"

namespace vorsa {
namespace {

struct Configuration {
  std::mutex lock;  // guards installing; lookups run after it, read-only
  ConfigMap base;
  ConfigMap soft;
  bool softLoaded = false;
  ConfigSwitches switches;
};

Configuration& Config() {
  static Configuration config;
  return config;
}

// "scanrange" and "ScanRange:" both become "SCANRANGE:".
std::string MapKey(std::string_view key) {
  std::string upper = UpperAscii(key);
  if (upper.empty() || upper.back() != ':') upper += ':';
  return upper;
}

const std::string& Lookup(const ConfigMap& map, const std::string& key) {
  // A reference to this static stays valid however long the caller keeps it.
  static const std::string kEmpty;
  const auto it = map.find(key);
  return it == map.end() ? kEmpty : it->second;
}

}  // namespace

ConfigMap ParseConfigLines(const std::vector<std::string>& lines, const std::string& version) {
  ConfigMap map;
  const std::string versionPrefix = version + "-";
  for (const std::string& raw : lines) {
    const std::string_view line = CleanLine(raw);
    if (line.empty()) continue;
    // Each line is tried against every known key with both prefixes, matched case-sensitively. The
    // colon is part of the name, so "Default-WebParam:" never matches the key "Web". With version
    // "v2", the line "v2-Splash: 1" is stored as "V2-SPLASH:" = "1". A later line for the same
    // name overwrites an earlier one.
    for (std::string_view known : KnownConfigKeys()) {
      for (const std::string& prefix : {std::string("Default-"), versionPrefix}) {
        const std::string name = prefix + std::string(known) + ":";
        if (!line.starts_with(name)) continue;
        map.insert_or_assign(UpperAscii(name), std::string(TrimBlanks(line.substr(name.size()))));
      }
    }
  }
  return map;
}

TextTable ParseLanguageLines(const std::vector<std::string>& lines) {
  TextTable table;
  for (const std::string& raw : lines) {
    const std::string_view line = CleanLine(raw);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    // The key keeps its colon and its case as written: "Title: Hello " stores "Title:" = "Hello",
    // and a later duplicate wins.
    table.insert_or_assign(std::string(line.substr(0, colon + 1)), std::string(TrimBlanks(line.substr(colon + 1))));
  }
  return table;
}

std::vector<std::string> EditionLanguages(std::string_view value) {
  std::vector<std::string> languages;
  while (!value.empty()) {
    // When no ';' remains, npos is clamped to the size, so the rest of the text is the last name.
    const size_t end = std::min(value.find(';'), value.size());
    const std::string_view name = TrimBlanks(value.substr(0, end));
    if (!name.empty()) languages.emplace_back(name);
    // Steps past the ';' without overrunning the end: "English; ;Chinese" yields {"English",
    // "Chinese"}.
    value.remove_prefix(std::min(end + 1, value.size()));
  }
  return languages;
}

std::string_view LanguageCode(std::string_view language) {
  static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {{"English", "en"}, {"Chinese", "zh"}};
  for (const auto& [name, code] : kCodes)
    if (name == language) return code;
  return {};
}

std::string ChooseLanguage(const std::vector<std::string>& offered, std::string_view locale) {
  if (offered.empty()) return {};
  // "zh_CN.UTF-8@variant": the language is what comes before the territory.
  const std::string_view asked = locale.substr(0, locale.find_first_of("_.@"));
  for (const std::string& language : offered)
    if (!asked.empty() && LanguageCode(language) == asked) return language;
  return offered.front();
}

void InstallBaseCfg(const std::vector<std::pair<std::string, std::string>>& values) {
  Configuration& config = Config();
  std::lock_guard hold(config.lock);
  config.base.clear();
  for (const auto& [name, value] : values) config.base.insert_or_assign(MapKey(name), value);
}

void InstallSoftCfg(ConfigMap soft) {
  Configuration& config = Config();
  {
    std::lock_guard hold(config.lock);
    config.soft = std::move(soft);
    config.softLoaded = true;
  }
  // The switches are read after the new map is in place and use whatever "VERSION:" the base map
  // holds at this moment.
  config.switches = ConfigSwitches{
      .movFragRecovery = SoftCfgOn("MovFragRecovery"),
      .mtsFragRecovery = SoftCfgOn("MtsFragRecovery"),
      .videoSampleSize = SoftCfgOn("VideoSampleSize"),
      .videoSample01 = SoftCfgOn("VideoSample01"),
      .videoSample02 = SoftCfgOn("VideoSample02"),
      .videoSample20 = SoftCfgOn("VideoSample20"),
  };
}

const std::string& GetBaseCfg(std::string_view key) { return Lookup(Config().base, MapKey(key)); }

const std::string& GetSoftCfg(std::string_view key) {
  static const std::string kEmpty;
  const Configuration& config = Config();
  // Before InstallSoftCfg has run, this returns the empty text without logging.
  if (!config.softLoaded) return kEmpty;
  const std::string& version = Lookup(config.base, "VERSION:");
  const std::string name = MapKey(key);
  // With "VERSION:" = "v2" and key "splash", this tries "V2-SPLASH:" first, then
  // "DEFAULT-SPLASH:"; a miss on both is logged.
  if (auto it = config.soft.find(UpperAscii(version) + "-" + name); it != config.soft.end()) return it->second;
  if (auto it = config.soft.find("DEFAULT-" + name); it != config.soft.end()) return it->second;
  DebugOutput("****** Get soft cfg failed: " + version + " " + std::string(key));
  return kEmpty;
}

// Only the exact text "1" counts. ParseConfigLines trims blanks from values, so " 1 " in a line
// still becomes "1".
bool SoftCfgOn(std::string_view key) { return GetSoftCfg(key) == "1"; }

const ConfigSwitches& StartupSwitches() { return Config().switches; }

const std::vector<std::string_view>& KnownConfigKeys() {
  // ParseConfigLines matches lines against these exact spellings, so a configuration line must
  // write each key in the case it has here.
  static const std::vector<std::string_view> kKeys = {
      // switches and names read by the program
      "ParseFileSys", "ClassifyFile", "ShowAllFile", "MovFragRecovery", "MtsFragRecovery", "VideoSampleSize",
      "VideoSample01", "VideoSample02", "VideoSample20", "ShowUsbDev", "MustScanEnd", "SetParam", "ShowProInfo",
      "ShowDev", "NewMenu", "Splash", "ShowSaveSet", "SaveDir", "ProName", "SingleRunStr", "NormalName",
      "LocalName", "Company", "SoftCreater",
      // links, advertising, update notices and contact data
      "Web", "WebParam", "Link1", "Link2", "Link3", "Link4", "Link5", "SoftDown", "ProDown", "Android", "Iphone",
      "Advert", "ServerMail", "QQ", "ShowServeQQ", "NeedUpdate", "MustUpdate", "HelpSoft", "HelpDeep",
      "HelpDelete", "HelpFileSel", "HelpFormat", "HelpParam", "HelpPartLost", "HelpRecycle", "HelpUsbDev",
      "VideoHelp", "HelpAndroid", "HelpIphone",
      // kept in the list though nothing reads them as values
      "SureQuit", "ShowLoadImage", "cmf", "tmp",
  };
  return kKeys;
}

void ClearConfiguration() {
  Configuration& config = Config();
  std::lock_guard hold(config.lock);
  config.base.clear();
  config.soft.clear();
  config.softLoaded = false;
  config.switches = {};
}

}  // namespace vorsa
