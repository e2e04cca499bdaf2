/*
 * Turns command-line words into the values the subcommands use. ParseCommandLine splits the words
 * into positional words, flags and option values against a command's rule table.
 * ParseSourceAndOptions and ParseScanChoice take that result, check how many positional words
 * there are and read their own options. ParseNumber underlies every numeric value, sector range
 * and type number. ParseTypeList resolves "--types" items through the file-type table, and
 * ApplyCarvedTypes writes the chosen set back into that table before a scan; errors go through
 * Fail, which prints with Tell and hands back the exit status.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstdio>

#include "carve/file_types.h"
#include "cli/command.h"
#include "cli/terminal.h"
#include "foundation/texts.h"

namespace vorsa::cli {
namespace {

struct ModeName {
  const char* name;
  RecoveryMode mode;
};
// Order matters: RecoveryModeName returns the first entry with a matching mode, so LostPartition
// is shown as "partition", never "lost-partition".
constexpr ModeName kModeNames[] = {
    {"deep", RecoveryMode::DeepScan},       {"deleted", RecoveryMode::DeletedFiles},
    {"format", RecoveryMode::Formatted},    {"usb", RecoveryMode::UsbCard},
    {"recycle", RecoveryMode::RecycleBin},  {"partition", RecoveryMode::LostPartition},
    {"lost-partition", RecoveryMode::LostPartition},
};

// Callers reach this only after finding more than one positional word, so indexes 0 and 1 exist;
// only the first two sources are named.
std::string ManySources(const std::vector<std::string>& positional) {
  return FormatText(GetText("CliManySources"), {std::string_view(positional[0]), std::string_view(positional[1])});
}

// The groups "--types" takes, as the file-type table's categories.
struct TypeGroup {
  const char* name;
  int32_t category;
};
// An item equal to one of these names selects every row of that category in TypesNamed, and takes
// precedence over a file extension spelled the same way.
constexpr TypeGroup kTypeGroups[] = {
    {"document", kCategoryDocument}, {"photo", kCategoryPhoto},     {"image", kCategoryImage},
    {"audio", kCategoryAudio},       {"video", kCategoryVideo},     {"archive", kCategoryZipFile},
    {"other", kCategoryOther},
};

// Lowers only 'A'..'Z', so bytes outside ASCII (such as UTF-8 sequences) pass through unchanged
// and no locale is consulted.
std::string AsciiLowered(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// The rows one item of "--types" names; none when it names no type.
std::set<int32_t> TypesNamed(std::string_view item) {
  std::set<int32_t> types;
  const std::string name = AsciiLowered(item);
  // A numeric item is only ever a type id, decimal or "0x" hex. It must be below the row count and
  // name a file type, otherwise the empty set comes back and the item counts as unknown.
  if (const auto number = ParseNumber(name)) {
    if (*number < static_cast<uint64_t>(kFileTypeRowCount) && IsFileType(static_cast<TypeId>(*number)))
      types.insert(static_cast<TypeId>(*number));
    return types;
  }
  const auto group = std::find_if(std::begin(kTypeGroups), std::end(kTypeGroups),
                                  [&](const TypeGroup& g) { return name == g.name; });
  // Without a group, every file-type row whose lowered extension equals the item is taken, so an
  // extension that several types share selects all of them.
  for (TypeId id = kFirstFileType; id < kFileTypeRowCount; ++id) {
    if (!IsFileType(id)) continue;
    const FileTypeInfo& row = FileTypeRow(id);
    if (group != std::end(kTypeGroups) ? row.category == group->category : AsciiLowered(row.extension) == name)
      types.insert(id);
  }
  return types;
}

}  // namespace

// "0x1F" gives 31 and "017" gives 17, because a leading zero does not mean octal. A bare "0x" has
// size 2, stays base 10 and fails on the 'x'. The whole text must be consumed, so " 12" and "12k"
// fail. Values above UINT64_MAX and any sign are refused by from_chars.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// start may equal the size, so the item after a final comma is still looked up: "jpg,png" yields
// "jpg" (0..3), then "png" (4..7), then stops at start 8. Items are merged in a set, so repeats
// are harmless. `unknown` is written only on failure and must point somewhere.
std::optional<std::set<int32_t>> ParseTypeList(const std::string& list, std::string* unknown) {
  std::set<int32_t> types;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    const std::set<int32_t> named = TypesNamed(item);
    if (named.empty()) {
      *unknown = item;
      return std::nullopt;
    }
    types.insert(named.begin(), named.end());
    start = comma + 1;
  }
  return types;
}

// An absent set means no choice was given, and the table stays as it is. Otherwise each row is
// enabled exactly when its id is in the set, so the empty set from "--no-carve" disables all. Each
// category's check state is then recomputed from the new rows so both tables agree when stored.
void ApplyCarvedTypes(const ScanChoice& choice) {
  if (!choice.carvedTypes) return;
  std::vector<FileTypeInfo> types;
  std::vector<FileCategory> categories;
  CopyFileTypeRows(types, false);
  CopyCategoryRows(categories, false);
  for (FileTypeInfo& row : types) row.enabled = choice.carvedTypes->count(row.typeId) ? 1 : 0;
  for (FileCategory& category : categories) category.checked = CategoryCheckState(category, types);
  ApplyFileTypeChoices(types, categories);
}

// A number matches only as std::to_string prints it, so "6" works but "06" and "0x6" do not.
std::optional<RecoveryMode> ParseRecoveryMode(const std::string& text) {
  for (const ModeName& m : kModeNames)
    if (text == m.name || text == std::to_string(static_cast<int>(m.mode))) return m.mode;
  return std::nullopt;
}

const char* RecoveryModeName(RecoveryMode mode) {
  for (const ModeName& m : kModeNames)
    if (m.mode == mode) return m.name;
  return "none";
}

// Split at the first colon, so a second colon lands in COUNT and ParseNumber rejects it. Example:
// "2048:0x800" gives first 2048 and count 2048; a COUNT of 0 is refused.
std::optional<SectorRange> ParseSectorRange(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto first = ParseNumber(std::string_view(text).substr(0, colon));
  auto count = ParseNumber(std::string_view(text).substr(colon + 1));
  if (!first || !count || *count == 0) return std::nullopt;
  return SectorRange::Of(*first, *count);
}

const std::string* CommandLine::Value(const std::string& option) const {
  const auto found = values.find(option);
  return found == values.end() ? nullptr : &found->second;
}

// A word shorter than two characters, such as "-", is positional. An option name is the text
// before '=' and must match a rule exactly, so abbreviations are unknown options. A value option
// without '=' takes the next word even when it starts with '-'. "--name=" gives an empty value.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::span<const OptionRule> options,
                                            const std::string& command, int* status) {
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message + " " + SeeHelp(command));
    return std::nullopt;
  };
  CommandLine parsed;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      parsed.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto option = std::find_if(options.begin(), options.end(), [&](const OptionRule& o) { return o.name == name; });
    if (option == options.end()) return fail(FormatText(GetText("CliUnknownOption"), {std::string_view(arg)}));
    if (parsed.flags.count(name) || parsed.values.count(name))
      return fail(FormatText(GetText("CliGivenTwice"), {std::string_view(name)}));
    if (!option->takesValue) {
      if (equals != std::string::npos) return fail(FormatText(GetText("CliTakesNoValue"), {std::string_view(name)}));
      parsed.flags.insert(name);
    } else if (equals != std::string::npos) {
      parsed.values[name] = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      parsed.values[name] = args[++i];
    } else {
      return fail(FormatText(GetText("CliNeedsValue"), {std::string_view(name)}));
    }
  }
  return parsed;
}

// Every listed option takes a value and there are no flags, so a caller with a flag must remove it
// from `args` beforehand.
std::optional<SourceAndOptions> ParseSourceAndOptions(const std::vector<std::string>& args,
                                                      std::initializer_list<std::string_view> options,
                                                      const std::string& command, int* status) {
  std::vector<OptionRule> rules;
  for (std::string_view option : options) rules.push_back({option, true});
  std::optional<CommandLine> parsed = ParseCommandLine(args, rules, command, status);
  if (!parsed) return std::nullopt;
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message);
    return std::nullopt;
  };
  if (parsed->positional.empty()) return fail(GetText("CliNoSource") + " " + SeeHelp(command));
  if (parsed->positional.size() > 1) return fail(ManySources(parsed->positional));
  return SourceAndOptions{parsed->positional[0], std::move(parsed->values)};
}

// Options are checked in the order mode, videos, partition, types, so only the first problem in
// that order is reported. "mov" and "mts" leave `mode` at DeepScan and only narrow the videos.
std::optional<ScanChoice> ParseScanChoice(const CommandLine& parsed, const std::string& command, int* status) {
  auto fail = [&](const std::string& message) {
    *status = Fail(kExitUsage, message + " " + SeeHelp(command));
    return std::nullopt;
  };
  if (parsed.positional.empty()) return fail(GetText("CliNoSource"));
  if (parsed.positional.size() > 1) return fail(ManySources(parsed.positional));
  ScanChoice choice;
  choice.source = parsed.positional[0];
  if (const std::string* mode = parsed.Value("--mode")) {
    if (*mode == "mov" || *mode == "mts") {
      choice.videos.only = *mode == "mov" ? VideoOnly::Movies : VideoOnly::Streams;
    } else {
      const auto chosen = ParseRecoveryMode(*mode);
      if (!chosen) return fail(FormatText(GetText("CliUnknownMode"), {std::string_view(*mode)}));
      choice.mode = *chosen;
    }
  }
  choice.videos.beside = !parsed.Has("--no-videos");
  // `videos.only` can have been changed only by "--mode" above, so this check refuses
  // "--no-videos" combined with mov or mts.
  if (!choice.videos.beside && choice.videos.only != VideoOnly::None) return fail(GetText("CliNoVideosWithVideoMode"));
  if (const std::string* partition = parsed.Value("--partition")) {
    const std::optional<uint64_t> number = ParseNumber(*partition);
    if (!number || *number > UINT32_MAX)
      return fail(FormatText(GetText("CliBadPartition"), {std::string_view(*partition)}));
    choice.partition = static_cast<uint32_t>(*number);
  }
  if (const std::string* list = parsed.Value("--types")) {
    if (parsed.Has("--no-carve")) return fail(GetText("CliTypesOrNoCarve"));
    std::string unknown;
    choice.carvedTypes = ParseTypeList(*list, &unknown);
    if (!choice.carvedTypes) return fail(FormatText(GetText("CliUnknownType"), {std::string_view(unknown)}));
  } else if (parsed.Has("--no-carve")) {
    // An empty set, not an absent one: ApplyCarvedTypes then disables every type.
    choice.carvedTypes.emplace();
  }
  return choice;
}

// What a message holds may come from the user (paths, patterns) or from a
// disk: escaped, as a listing escapes names.
void Tell(const std::string& message) { std::fprintf(stderr, "vorsa-cli: %s\n", TerminalText(message).c_str()); }

int Fail(int status, const std::string& message) {
  Tell(message);
  return status;
}

// Writes to stdout without TerminalText, unlike Tell, so callers escape text that comes from disk
// or the user themselves.
void PrintLine(const std::string& format, std::initializer_list<TextArg> args) {
  std::printf("%s\n", FormatText(format, args).c_str());
}

// The rate is 0 when no time has passed, so there is no division by zero.
void PrintSpeed(double seconds, double megabytes) {
  PrintLine(GetText("CliSeconds"), {seconds});
  PrintLine(GetText("CliMegabytesPerSecond"), {seconds > 0 ? megabytes / seconds : 0.0});
}

std::string RangeOutside(const std::string& option, const SectorRange& range, const std::string& source,
                         uint64_t sectors) {
  return FormatText(GetText("CliRangeOutside"), {std::string_view(option), range.first(), range.count(),
                                                 std::string_view(source), sectors});
}

std::string SeeHelp(const std::string& command) {
  return FormatText(GetText("CliSeeHelp"), {std::string_view(command)});
}

}  // namespace vorsa::cli
