// Loading the edition's configuration and the user's language texts once at
// start-up, from "Base.dat" and the package "Recovery.dat" beside it, into
// the lookups of foundation/config.h and foundation/texts.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorsa {

// Where the configuration comes from: the folder holding "Base.dat" and
// "Recovery.dat", and the package digest fixed in the program at build time.
struct ConfigSource {
  std::filesystem::path folder;
  std::string packageDigest;  // 32 upper-case hexadecimal digits
};
void SetConfigSource(ConfigSource source);

// The largest package accepted (a file of exactly this size is read).
inline constexpr uint64_t kMaxPackageSize = 0x8000000;

// Reads the "Setting" section of Base.dat into the base map. Fails with
// "ReadBaseCfg err 1", "... err 2" or "... err 3" when Brand, Version or
// language is missing; a file that cannot be read at all is "err 1" with the
// reason it could not ("Base.dat: Permission denied").
bool ReadBaseCfg(std::string* errorText);

// Reads and verifies the package, then loads the configuration entry and the
// language entry: of the edition's languages, the one ChooseLanguage picks
// for the user's locale. Errors: "GetSoftCfgFromFile err 1" (package missing,
// unreadable, too large or empty), "err 3" (digest differs), "err 4"
// (configuration entry), "err 5" (language entry); each followed by a short
// reason in parentheses.
bool GetSoftCfgFromFile(std::string* errorText);

// ReadBaseCfg, GetSoftCfgFromFile, then the configuration installed and its
// switches read once.
bool InitSoftCfg(std::string* errorText);

// The skin images, from the package bytes InitSoftCfg verified ("InitSoftCfg
// err 1" without them). Only the desktop program needs them.
bool InitSkins(std::string* errorText);

// Forgets everything loaded: maps, texts, package bytes and skins (for a
// fresh load, and for tests).
void ResetConfiguration();

}  // namespace vorsa
