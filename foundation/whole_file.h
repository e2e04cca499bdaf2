// Small files read whole: the settings files and the configuration package.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorsa {

// Reads the regular file `path` whole into `bytes`. False, with the reason in
// `error` ("Base.dat: Permission denied", "Base.dat is not a regular file",
// "Recovery.dat is larger than 134217728 bytes"), when it cannot be opened or
// read, is not a regular file (a folder, a device, a pipe that would block)
// or holds more than `limit` bytes.
bool ReadWholeFile(const std::filesystem::path& path, uint64_t limit, std::vector<uint8_t>* bytes,
                   std::string* error);

}  // namespace vorsa
