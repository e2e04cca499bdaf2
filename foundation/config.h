// The edition's configuration: the lookups every layer may use, and the line
// rules of the package's entries. The program's start-up reads the files
// (appkit/config_files.h) and installs what they hold here.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/texts.h"

namespace vorsa {

using ConfigMap = std::map<std::string, std::string>;

// The values read from "Base.dat" (name and value, such as {"Brand",
// "Vorsa"}); GetBaseCfg answers from them at once. Values longer than the
// loader allows are its business.
void InstallBaseCfg(const std::vector<std::pair<std::string, std::string>>& values);

// The edition's configuration (lines parsed by ParseConfigLines): marks it
// loaded, so that GetSoftCfg answers from it, and reads the switches once.
void InstallSoftCfg(ConfigMap soft);

// Lookups; a missing key (or a map not loaded) gives the empty text. Keys
// compare without regard to ASCII case, with or without their trailing ':'.
const std::string& GetBaseCfg(std::string_view key);
// The edition's value: "<Version>-<key>" when the configuration has it, else
// "Default-<key>".
const std::string& GetSoftCfg(std::string_view key);
// True when GetSoftCfg(key) is "1".
bool SoftCfgOn(std::string_view key);

// Switches read once when the configuration is installed.
struct ConfigSwitches {
  bool movFragRecovery = false;
  bool mtsFragRecovery = false;
  bool videoSampleSize = false;
  bool videoSample01 = false;
  bool videoSample02 = false;
  bool videoSample20 = false;
};
const ConfigSwitches& StartupSwitches();

// The keys a configuration line may set; lines for any other key are ignored.
const std::vector<std::string_view>& KnownConfigKeys();

// The line rules of the two text entries, shared with the package generator.
// Configuration lines: "Default-<Key>:<value>" or "<Version>-<Key>:<value>"
// for a known key written in its exact case; stored upper-cased.
ConfigMap ParseConfigLines(const std::vector<std::string>& lines, const std::string& version);
// Language lines: "<Key>:<text>"; a line whose first colon is its first
// character is ignored.
TextTable ParseLanguageLines(const std::vector<std::string>& lines);

// The languages an edition offers: Base.dat's "language" value, one name
// ("English") or several separated by ';' ("English;Chinese"), each naming a
// language file of the package. Blanks around a name are ignored.
std::vector<std::string> EditionLanguages(std::string_view value);

// The language code a language file stands for in locale names ("en" for
// English, "zh" for Chinese); empty for a language the program does not know.
std::string_view LanguageCode(std::string_view language);

// The language the texts are shown in. An edition of one language always
// shows it. An edition of several shows the one whose code begins the
// user's locale (`locale` as UserMessageLocale gives it: "zh_CN.UTF-8" picks
// Chinese), and its first language when the locale asks for none of them
// ("C", "POSIX", unset, or a language it lacks). Empty when none is offered.
std::string ChooseLanguage(const std::vector<std::string>& offered, std::string_view locale);

// Forgets both maps (for a fresh load, and for tests).
void ClearConfiguration();

}  // namespace vorsa
