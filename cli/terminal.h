// The command line's side of the engine's user channel, its live progress
// lines, what it prints of names from disks, and its answer to signals and
// to output that cannot be written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/user_channel.h"

namespace vorsa::cli {

// Messages go to stderr; the command line has no one to ask.
class TerminalChannel final : public UserChannel {
 public:
  void ShowMessage(const std::string& text) override;
};

// Prints each line of `text` on stderr as TerminalText makes it safe: what
// the engine says may hold the names of devices, folders and files.
void TellLines(const std::string& text);

// A few lines redrawn in place while stderr is a terminal. When it is not
// (a log of an unattended job), a plain line every LogSeconds() instead and,
// once one was, a last one when the display ends: the log shows how far the
// job got.
// Each line is cut to the terminal's width, so it never wraps and the lines
// keep redrawing in place.
class ProgressLine {
 public:
  ProgressLine();
  // Replaces what was shown; `text` may hold several lines. A log gets
  // `logLine` instead (one line: phase, done, rate, found; an empty one
  // logs nothing), or without it the lines of `text` side by side.
  void Show(const std::string& text, const std::optional<std::string>& logLine = std::nullopt);
  // Ends the display so that what follows starts on a fresh line.
  void Done();

  // Seconds between the lines of a log: VORSA_PROGRESS_SECONDS when it
  // holds a number, else 30.
  static double LogSeconds();

 private:
  bool live_;
  size_t linesShown_ = 0;
  double logEvery_;
  std::chrono::steady_clock::time_point lastLogged_;
  std::string logLine_;    // the latest line a log would get
  bool logged_ = false;    // whether it is in the log already
  bool anyLogged_ = false;
};

// Columns a text takes on a terminal: East Asian wide characters take two.
size_t DisplayWidth(std::string_view text);
// The longest start of `text` that takes at most `columns`, never cut inside
// a character.
std::string_view FitToWidth(std::string_view text, size_t columns);

// `text` cut into lines of at most `columns` (a word longer than that stays
// whole): at blanks, which go, and between East Asian wide characters,
// though never before closing punctuation or after opening punctuation.
std::vector<std::string> WrapText(std::string_view text, size_t columns);

// A name from a disk made safe to print on a line of its own: a backslash,
// control characters (a newline would split the line, an escape sequence
// would drive the terminal), direction overrides and bytes that are not
// UTF-8 are written as escapes (\n, \t, \\, \xHH, \u202E).
std::string TerminalText(std::string_view text);

// "label [#####.....]  45%  details", at most `width` columns.
std::string ProgressBar(std::string_view label, double fraction, std::string_view details, size_t width);
// "label  45%  details": a progress bar's figures on a line of a log.
std::string LogLine(std::string_view label, double fraction, std::string_view details);
// The terminal's width in columns (80 when it cannot be told).
size_t TerminalColumns();

// Ctrl-C and SIGTERM set the returned flag instead of ending the process, so
// a running job can stop cleanly. A second signal ends the process at once.
const std::atomic<bool>& StopOnInterrupt();
// The exit status of a command a signal stopped: 128 + the signal (130 for
// Ctrl-C, 143 for SIGTERM).
int InterruptedStatus();

// Flushes stdout; when what was printed could not all be written (a full
// disk, a closed pipe), says so on stderr and returns 1, as cat does.
// Otherwise returns `status`.
int FinishOutput(int status);

}  // namespace vorsa::cli
