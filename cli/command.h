// The subcommands of vorsa-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/help.h"
#include "foundation/records.h"
#include "foundation/texts.h"

namespace vorsa::cli {

// Exit statuses: 0 done, 1 a failure stopped the work, 2 the command line
// was wrong, 3 the work finished but not all of it came out whole (a file
// saved with gaps, cut short or not saved), 128 + the signal when stopped by
// one (130 Ctrl-C, 143 SIGTERM).
enum ExitStatus : int { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitIncomplete = 3, kExitInterrupted = 130 };

struct Command {
  const char* name;
  TextKey summary;
  const CommandHelp& help;  // the --help text
  int (*run)(const std::vector<std::string>& args);
};

// Loads the shipped configuration and language texts; false (after telling
// the user why) when they cannot be loaded.
bool LoadConfiguration();
// "--version": the program's version and build, and the edition.
int PrintVersion();

int RunSweep(const std::vector<std::string>& args);
extern const CommandHelp kSweepHelp;
int RunScan(const std::vector<std::string>& args);
extern const CommandHelp kScanHelp;

int RunList(const std::vector<std::string>& args);
extern const CommandHelp kListHelp;

int RunIdentify(const std::vector<std::string>& args);
extern const CommandHelp kIdentifyHelp;

int RunDevices(const std::vector<std::string>& args);
extern const CommandHelp kDevicesHelp;

int RunRecover(const std::vector<std::string>& args);
extern const CommandHelp kRecoverHelp;

// The device SOURCE names, as the device picker lists it: a partition as its
// volume (read through its disk), a disk, or an image file; with `partition`,
// that partition of an image's or a disk's own table as a volume read
// through it.
std::optional<DiskInfo> DeviceToScan(const std::string& source, std::optional<uint32_t> partition,
                                     std::string* error);
// Whether `device` may be scanned in `mode`: refused, with the reason on
// stderr, where "vorsa-cli devices" marks it as not scannable in that mode;
// a mode the device settles to another is announced there.
bool CheckScanMode(const DiskInfo& device, RecoveryMode mode);
// True for the volume record of a disk without a table that one file system
// fills (a loop device of a bare volume): a volume, but no partition of
// another device.
bool IsWholeDiskVolume(const DiskInfo& device);
int RunClone(const std::vector<std::string>& args);
extern const CommandHelp kCloneHelp;

int RunSaves(const std::vector<std::string>& args);
extern const CommandHelp kSavesHelp;

}  // namespace vorsa::cli
