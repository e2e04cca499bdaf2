// The --help texts of the commands: the command line's words as they are
// typed, the rest language texts wrapped to the width of a terminal.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "foundation/texts.h"

namespace vorsa::cli {

struct HelpOption {
  std::string_view names;  // "--mode MODE", as typed
  TextKey text;
};

struct CommandHelp {
  std::string_view synopsis;        // "scan SOURCE [--mode MODE] ..."; '\n' goes on below
  std::span<const TextKey> about;   // paragraphs before the options
  std::span<const HelpOption> options;
  std::span<const TextKey> notes;   // paragraphs after them
};

// "usage: vorsa-cli <synopsis>", then the paragraphs and the options, each
// paragraph wrapped to 79 columns and the options' texts beside their names.
std::string HelpText(const CommandHelp& help);

}  // namespace vorsa::cli
