// Command-line values shared by the subcommands.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/video_choice.h"
#include "foundation/records.h"
#include "foundation/texts.h"

namespace vorsa::cli {

// A count or a number as the user types it: decimal, or hex with "0x".
std::optional<uint64_t> ParseNumber(std::string_view text);

// "FIRST:COUNT" in sectors, both decimal or 0x-prefixed hex, COUNT at least 1
// and the range's end addressable.
std::optional<SectorRange> ParseSectorRange(const std::string& text);

// A recovery mode by name or number: deep 1, deleted 2, format 3, usb 4,
// recycle 5, partition 6.
std::optional<RecoveryMode> ParseRecoveryMode(const std::string& text);
const char* RecoveryModeName(RecoveryMode mode);

// One option a command takes: a flag, or an option followed by its value.
struct OptionRule {
  std::string_view name;
  bool takesValue = false;
};

// A command line taken apart.
struct CommandLine {
  std::vector<std::string> positional;        // in order
  std::map<std::string, std::string> values;  // options with a value, by name
  std::set<std::string> flags;                // flags given

  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
  const std::string* Value(const std::string& option) const;
};

// The rules every command follows: "--" ends the options, so what follows
// is positional even when it starts with "-"; "--name=value" is "--name
// value"; an unknown option, one without its value and one given twice are
// errors. Fails with the message printed and `*status` set to 2.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::span<const OptionRule> options,
                                            const std::string& command, int* status);

// A command line of one SOURCE and options that each take one value.
struct SourceAndOptions {
  std::string source;
  std::map<std::string, std::string> values;  // by option, "--range" and the like
};
// Fails, with the message printed and `*status` set, as ParseCommandLine
// does, and on no SOURCE or more than one.
std::optional<SourceAndOptions> ParseSourceAndOptions(const std::vector<std::string>& args,
                                                      std::initializer_list<std::string_view> options,
                                                      const std::string& command, int* status);

// What the commands that run a scan are pointed at: one SOURCE, the mode
// ("--mode", deep when not given; mov and mts are deep scans for videos
// only), whether videos are reassembled beside the files ("--no-videos"),
// a partition of SOURCE's own table ("--partition N", decimal or 0x hex)
// and the file types carved ("--types LIST" or "--no-carve"). Fails, with
// the message printed and `*status` set to 2, on no SOURCE or more than
// one, a name that is no mode, a partition that is no number or a type
// that is none.
struct ScanChoice {
  std::string source;
  RecoveryMode mode = RecoveryMode::DeepScan;
  // "--mode mov" or "--mode mts": a deep scan for videos only;
  // "--no-videos": no video reassembly beside the file scan.
  VideoChoice videos;
  std::optional<uint32_t> partition;
  // The only types carved; none for "--no-carve"; every type when not given.
  std::optional<std::set<int32_t>> carvedTypes;
};
std::optional<ScanChoice> ParseScanChoice(const CommandLine& parsed, const std::string& command, int* status);

// The type ids "--types" names: each item of the comma-separated LIST is
// a primary extension ("jpg"), a group ("photo", "video", "document",
// "image", "audio", "archive", "other") or a type number. Nothing, with
// the item that is none of these in `*unknown`, when an item names no type.
std::optional<std::set<int32_t>> ParseTypeList(const std::string& list, std::string* unknown);

// Makes the file-type table's choices what `choice` asks for before its scan
// starts; leaves them as they are when it names no types.
void ApplyCarvedTypes(const ScanChoice& choice);

// Prints "vorsa-cli: <message>" on stderr, the message made safe for a
// terminal (TerminalText): it may echo what the user typed.
void Tell(const std::string& message);
// Tells `message` and returns `status`.
int Fail(int status, const std::string& message);
// A line of the command's output: `format` (a language text) filled in.
void PrintLine(const std::string& format, std::initializer_list<TextArg> args = {});
// The "seconds:" and "MB/s:" lines of a command that read `megabytes`.
void PrintSpeed(double seconds, double megabytes);
// "--range FIRST:COUNT lies outside SOURCE (N sectors)".
std::string RangeOutside(const std::string& option, const SectorRange& range, const std::string& source,
                         uint64_t sectors);
// "(see vorsa-cli COMMAND --help)", to end a usage error with.
std::string SeeHelp(const std::string& command);

}  // namespace vorsa::cli
