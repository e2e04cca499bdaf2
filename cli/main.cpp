// vorsa-cli: the scripting face of Vorsa.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/help.h"
#include "cli/terminal.h"
#include "foundation/texts.h"

namespace vorsa::cli {
namespace {

// The dispatch table: main matches argv[1] against each name in order, and the overview lists the
// commands in this same order.
const Command kCommands[] = {
    {"sweep", TextKey{"CliSummarySweep"}, kSweepHelp, RunSweep},
    {"scan", TextKey{"CliSummaryScan"}, kScanHelp, RunScan},
    {"list", TextKey{"CliSummaryList"}, kListHelp, RunList},
    {"devices", TextKey{"CliSummaryDevices"}, kDevicesHelp, RunDevices},
    {"identify", TextKey{"CliSummaryIdentify"}, kIdentifyHelp, RunIdentify},
    {"recover", TextKey{"CliSummaryRecover"}, kRecoverHelp, RunRecover},
    {"clone", TextKey{"CliSummaryClone"}, kCloneHelp, RunClone},
};

void PrintOverview(FILE* out) {
  std::fprintf(out, "%s vorsa-cli COMMAND [ARGS...]\n\n%s\n", GetText("CliUsage").c_str(),
               GetText("CliCommands").c_str());
  for (const Command& command : kCommands)
    std::fprintf(out, "  %-10s %s\n", command.name, GetText(command.summary).c_str());
  std::fprintf(out, "\n");
  for (const std::string& line : WrapText(GetText("CliOverviewHint"), 79)) std::fprintf(out, "%s\n", line.c_str());
}

// A --help or -h anywhere among a command's arguments shows that command's help instead of running
// it.
bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg == "--help" || arg == "-h") return true;
  return false;
}

}  // namespace
}  // namespace vorsa::cli

int main(int argc, char** argv) {
  using namespace vorsa::cli;
  // Nothing else runs when the configuration fails to load, not even the overview or help.
  if (!LoadConfiguration()) return kExitFailed;
  // No command at all is a usage error, so the overview goes to stderr with kExitUsage; asked-for
  // help goes to stdout and exits with kExitOk.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintOverview(argc < 2 ? stderr : stdout);
    return FinishOutput(argc < 2 ? kExitUsage : kExitOk);
  }
  if (std::strcmp(argv[1], "--version") == 0) return FinishOutput(PrintVersion());
  // Only the command's own arguments, without the program and command names.
  const std::vector<std::string> args(argv + 2, argv + argc);
  for (const Command& command : kCommands) {
    if (command.name != std::string(argv[1])) continue;
    if (WantsHelp(args)) {
      std::fputs(HelpText(command.help).c_str(), stdout);
      return FinishOutput(kExitOk);
    }
    // The command's exit status passes through FinishOutput before main returns it.
    return FinishOutput(command.run(args));
  }
  // A name matching no command is a usage error.
  return Fail(kExitUsage, vorsa::FormatText(vorsa::GetText("CliUnknownCommand"), {std::string_view(argv[1])}));
}
