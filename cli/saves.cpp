// vorsa-cli saves: the saved scans the index lists, and deleting one.
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/json_text.h"
#include "cli/terminal.h"
#include "persist/saved_scans.h"

namespace vorsa::cli {
namespace {

// Lists the scans recorded in a save folder's index, either as a numbered table or as a JSON
// array, or deletes one entry chosen by its number. RunSaves parses the command line and takes the
// folder from --folder or from ScanSaveFolder. It then takes one of two paths. With --delete it
// checks the number, reads the index to bound it and deletes that entry. Otherwise it reads the
// index and hands it to PrintJson or PrintTable. Both listings number entries as index position
// plus one, the same number --delete expects.
constexpr TextKey kSavesAbout[] = {TextKey{"CliSavesAbout"}};
constexpr HelpOption kSavesOptions[] = {
    {"--json", TextKey{"CliSavesOptJson"}},
    {"--delete N", TextKey{"CliSavesOptDelete"}},
    {"--folder DIR", TextKey{"CliSavesOptFolder"}},
};
constexpr TextKey kSavesNotes[] = {TextKey{"CliSavesExit"}};

// The second field marks which options take a value: --delete and --folder do, --json does not.
constexpr OptionRule kOptions[] = {{"--json", false}, {"--delete", true}, {"--folder", true}};

std::string Number(uint64_t value) { return std::to_string(value); }

// Accepts only a whole unsigned decimal with nothing before or after it and a value of at least 1,
// because entries are numbered from 1. "3" gives 3. "0", "3x", "-3", "" or a value too large for
// uint64_t (from_chars then reports an error) give nullopt.
std::optional<uint64_t> EntryNumber(const std::string& text) {
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Builds the whole array in one string and writes it with a single fputs. Each object sits on its
// own line, indented two spaces, and an empty list prints as [] on one line.
void PrintJson(const std::vector<ScanSaveEntry>& entries) {
  std::string out = "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    const ScanSaveEntry& e = entries[i];
    out += i ? ",\n  {" : "\n  {";
    // The number is the position plus one, so it matches what --delete takes.
    out += "\"number\": " + Number(i + 1);
    out += ", \"saved\": " + JsonString(e.saveTime);
    out += ", \"mode\": " + JsonString(RecoveryModeName(e.mode));
    out += ", \"completion\": " + JsonString(e.completion);
    out += ", \"readSuccess\": " + JsonString(e.readSuccess);
    out += ", \"displayName\": " + JsonString(e.displayName);
    out += ", \"modelName\": " + JsonString(e.modelName);
    // A volume save reports its volume path; any other device kind reports its open path.
    out += ", \"device\": " + JsonString(e.deviceKind == DeviceKind::Volume ? e.volumePath : e.openPath);
    out += ", \"source\": " + JsonString(e.sourcePath);
    out += ", \"firstSector\": " + Number(e.rangeStart);
    out += ", \"sectorCount\": " + Number(e.rangeLength);
    out += ", \"diskSectorCount\": " + Number(e.diskSectorCount);
    out += ", \"file\": " + JsonString(e.dataPath) + "}";
  }
  out += entries.empty() ? "]\n" : "\n]\n";
  std::fputs(out.c_str(), stdout);
}

// Prints two lines per entry. The first has the number, save time, mode padded to 9 columns,
// completion right-aligned in 5 and the display name; the second has the data file and read
// success. Names and paths go through TerminalText before printing. With no entries it prints a
// single line naming the folder.
void PrintTable(const std::vector<ScanSaveEntry>& entries, const std::filesystem::path& folder) {
  if (entries.empty()) {
    PrintLine(GetText("CliSavesNone"), {std::string_view(TerminalText(folder.string()))});
    return;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const ScanSaveEntry& e = entries[i];
    std::printf("%2zu  %s  %-9s %5s  %s\n", i + 1, e.saveTime.c_str(), RecoveryModeName(e.mode),
                e.completion.c_str(), TerminalText(e.displayName).c_str());
    std::printf("    %s\n", FormatText(GetText("CliSaveFile"), {std::string_view(TerminalText(e.dataPath)),
                                                                  std::string_view(e.readSuccess)})
                                .c_str());
  }
}

}  // namespace

const CommandHelp kSavesHelp = {"saves [--json] [--delete N] [--folder DIR]", kSavesAbout, kSavesOptions, kSavesNotes};

int RunSaves(const std::vector<std::string>& args) {
  int status = kExitOk;
  const auto parsed = ParseCommandLine(args, kOptions, "saves", &status);
  // On failure the status set by ParseCommandLine is returned as it stands.
  if (!parsed) return status;
  // saves works only on a folder, so any positional argument is a usage error that quotes the
  // first one.
  if (!parsed->positional.empty())
    return Fail(kExitUsage, FormatText(GetText("CliSavesTakesNoSource"), {std::string_view(parsed->positional[0])}) +
                                " " + SeeHelp("saves"));
  const std::string* folderName = parsed->Value("--folder");
  const std::filesystem::path folder = folderName ? std::filesystem::path(*folderName) : ScanSaveFolder();
  std::string error;
  if (const std::string* number = parsed->Value("--delete")) {
    const std::optional<uint64_t> n = EntryNumber(*number);
    // A number EntryNumber refuses is a usage error, checked before the index is read.
    if (!n) return Fail(kExitUsage, FormatText(GetText("CliSavesBadNumber"), {std::string_view(*number)}));
    const auto entries = ReadScanSaveIndex(folder, &error);
    if (!entries) return Fail(kExitFailed, error);
    // EntryNumber already guarantees n is at least 1, so only the upper bound is checked. With 3
    // entries, --delete 4 fails here, while --delete 3 goes on to index 2.
    if (*n > entries->size())
      return Fail(kExitFailed, FormatText(GetText("CliSavesNoSuch"), {*n, uint64_t{entries->size()}}));
    // The data path is taken before deletion for the message printed afterwards.
    const std::string file = (*entries)[*n - 1].dataPath;
    bool kept = false;
    if (!DeleteScanSaveEntry(folder, *n - 1, &error, &kept)) return Fail(kExitFailed, error);
    // kept, set by DeleteScanSaveEntry, chooses between the unlisted and the deleted message; both
    // give the number and the file.
    PrintLine(GetText(kept ? "CliSaveUnlisted" : "CliSaveDeleted"), {*n, std::string_view(TerminalText(file))});
    return kExitOk;
  }
  // If the index cannot be read, the reader's error becomes the message with kExitFailed.
  // Otherwise --json chooses the array and its absence the table.
  const auto entries = ReadScanSaveIndex(folder, &error);
  if (!entries) return Fail(kExitFailed, error);
  if (parsed->Has("--json")) PrintJson(*entries);
  else PrintTable(*entries, folder);
  return kExitOk;
}

}  // namespace vorsa::cli
