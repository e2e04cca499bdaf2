/*
 * Builds a command's help text: the usage head and the synopsis, with later synopsis lines
 * indented under the first argument. Then come the about paragraphs, an aligned option list and
 * the notes, each wrapped to 79 columns.
 */
#include "cli/help.h"

#include <algorithm>
#include <vector>

#include "cli/terminal.h"

namespace vorsa::cli {
namespace {

constexpr size_t kColumns = 79;

// `paragraph` wrapped, its first line where the text stands, the others
// `indent` columns in.
void AddParagraph(std::string& text, std::string_view paragraph, size_t indent) {
  // The indent counts at most 39, so the wrap width never drops below 40 (79 - 39).
  const std::vector<std::string> lines = WrapText(paragraph, kColumns - std::min(indent, kColumns / 2));
  for (size_t i = 0; i < lines.size(); ++i) text += std::string(i == 0 ? 0 : indent, ' ') + lines[i] + "\n";
  // An empty paragraph still produces one blank line.
  if (lines.empty()) text += "\n";
}

}  // namespace

std::string HelpText(const CommandHelp& help) {
  const std::string head = GetText("CliUsage") + " vorsa-cli ";
  const std::string_view synopsis = help.synopsis;
  // Lines after the first line up with the command's first argument.
  const size_t indent = DisplayWidth(head) + std::min(synopsis.find(' '), synopsis.size()) + 1;
  std::string text = head;
  // The `<=` prints a synopsis without '\n' once, since start then becomes size + 1.
  for (size_t start = 0; start <= synopsis.size();) {
    const size_t end = std::min(synopsis.find('\n', start), synopsis.size());
    if (start > 0) text += std::string(indent, ' ');
    text += std::string(synopsis.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  for (TextKey paragraph : help.about) {
    text += "\n";
    AddParagraph(text, GetText(paragraph), 0);
  }
  if (!help.options.empty()) {
    size_t names = 0;
    for (const HelpOption& option : help.options) names = std::max(names, DisplayWidth(option.names));
    // Option texts start two columns after the widest name, which is itself indented two columns.
    const size_t column = 2 + names + 2;
    text += "\n";
    for (const HelpOption& option : help.options) {
      text += "  " + std::string(option.names) + std::string(column - 2 - DisplayWidth(option.names), ' ');
      AddParagraph(text, GetText(option.text), column);
    }
  }
  for (TextKey paragraph : help.notes) {
    text += "\n";
    AddParagraph(text, GetText(paragraph), 0);
  }
  return text;
}

}  // namespace vorsa::cli
