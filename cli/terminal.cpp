/*
 * Terminal output for the command line: the display width of UTF-8 text, with wide East Asian
 * ranges counted as two columns and control characters and combining marks as zero, word wrapping
 * that may also break between wide characters, escaping of control and bidirectional code points,
 * percentage bars and a live ProgressLine. When stderr is a terminal, ProgressLine redraws its
 * block of lines in place with ANSI cursor moves; otherwise it writes a throttled log line.
 * StopOnInterrupt installs SIGINT and SIGTERM handlers that set a shared flag, and FinishOutput
 * flushes and closes stdout so that late write errors are reported.
 */
#include "cli/terminal.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/texts.h"
#include "foundation/utf16.h"

namespace vorsa::cli {
namespace {

// Written from the signal handler, hence atomics.
std::atomic<bool> interrupted{false};
std::atomic<int> stopSignal{0};

void OnInterrupt(int signal) {
  // The first signal only sets the flag; a second one exits at once with 128 plus its number, for
  // example 130 for SIGINT.
  if (interrupted.exchange(true)) ::_exit(128 + signal);
  stopSignal = signal;
}

bool IsWide(uint32_t cp) {
  return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) || (cp >= 0x3041 && cp <= 0x33FF) ||
         (cp >= 0x3400 && cp <= 0x4DBF) || (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
         (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
         (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
         (cp >= 0x20000 && cp <= 0x3FFFD);
}

bool IsZeroWidth(uint32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || (cp >= 0x300 && cp <= 0x36F); }

// A malformed byte takes one column.
size_t WidthOf(std::optional<uint32_t> cp) {
  if (!cp) return 1;
  if (IsZeroWidth(*cp)) return 0;
  return IsWide(*cp) ? 2 : 1;
}

// Code points a terminal or a reader would take for something else.
bool NeedsEscape(uint32_t cp) {
  // Backslash is escaped too, so that escapes written by TerminalText can't be confused with the
  // text itself.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) ||
         cp == 0x200E || cp == 0x200F || cp == '\\';
}

// Wide punctuation a line must not start with, or end with.
bool IsClosingPunctuation(uint32_t cp) {
  return cp == 0x3001 || cp == 0x3002 || cp == 0x3009 || cp == 0x300B || cp == 0x300D || cp == 0x300F ||
         cp == 0x3011 || cp == 0xFF01 || cp == 0xFF09 || cp == 0xFF0C || cp == 0xFF0E || cp == 0xFF1A ||
         cp == 0xFF1B || cp == 0xFF1F;
}
bool IsOpeningPunctuation(uint32_t cp) {
  return cp == 0x3008 || cp == 0x300A || cp == 0x300C || cp == 0x300E || cp == 0x3010 || cp == 0xFF08;
}

struct TextUnit {
  // `end` is one past the last byte, as NextUtf8CodePoint advanced it.
  size_t begin, end;  // bytes of the code point (or of one malformed byte)
  size_t width;
  uint32_t cp;  // 0xFFFD for a malformed byte
};

std::vector<TextUnit> UnitsOf(std::string_view text) {
  std::vector<TextUnit> units;
  for (size_t i = 0; i < text.size();) {
    const size_t begin = i;
    const std::optional<uint32_t> cp = NextUtf8CodePoint(text, i);
    units.push_back({begin, i, WidthOf(cp), cp.value_or(0xFFFD)});
  }
  return units;
}

bool IsBlank(const TextUnit& unit) { return unit.cp == ' ' || unit.cp == '\t'; }

// Whether a line may end before units[k].
bool MayBreakBefore(const std::vector<TextUnit>& units, size_t k) {
  // Requires k >= 1.
  const TextUnit& before = units[k - 1];
  const TextUnit& at = units[k];
  // Blanks never start a line: a break goes after the blank, never before it.
  if (IsBlank(at)) return false;
  if (IsBlank(before)) return true;
  const bool wide = at.width == 2 || before.width == 2;
  // Between wide characters any position may break, except before closing punctuation or after
  // opening punctuation.
  return wide && !IsClosingPunctuation(at.cp) && !IsOpeningPunctuation(before.cp);
}

}  // namespace

std::vector<std::string> WrapText(std::string_view text, size_t columns) {
  const std::vector<TextUnit> units = UnitsOf(text);
  std::vector<std::string> lines;
  size_t start = 0;
  auto line = [&](size_t from, size_t to) {
    while (to > from && IsBlank(units[to - 1])) --to;
    lines.emplace_back(text.substr(units[from].begin, units[to - 1].end - units[from].begin));
  };
  while (start < units.size()) {
    while (start < units.size() && IsBlank(units[start])) ++start;
    if (start == units.size()) break;
    size_t width = 0;
    // Zero can mean "no break" because breaks are recorded only for k > start.
    size_t lastBreak = 0;  // none yet
    size_t k = start;
    for (; k < units.size(); ++k) {
      if (k > start && MayBreakBefore(units, k)) lastBreak = k;
      width += units[k].width;
      // Blanks may hang past the end: they go at the break.
      if (width > columns && lastBreak != 0 && !IsBlank(units[k])) break;
    }
    // The last piece takes all that is left; otherwise the line ends at the last break seen.
    const size_t end = k == units.size() ? k : lastBreak;
    line(start, end);
    start = end;
  }
  return lines;
}

void TerminalChannel::ShowMessage(const std::string& text) {
  // An empty message prints nothing.
  if (!text.empty()) TellLines(text);
}

void TellLines(const std::string& text) {
  // The `<=` prints a final empty line for text ending in "\n": "a\n" gives "a" and "". Each line
  // is escaped separately.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::fprintf(stderr, "%s\n", TerminalText(std::string_view(text).substr(start, end - start)).c_str());
    start = end + 1;
  }
}

size_t DisplayWidth(std::string_view text) {
  size_t width = 0;
  for (size_t i = 0; i < text.size();) width += WidthOf(NextUtf8CodePoint(text, i));
  return width;
}

std::string_view FitToWidth(std::string_view text, size_t columns) {
  size_t width = 0;
  size_t end = 0;
  while (end < text.size()) {
    size_t next = end;
    const size_t w = WidthOf(NextUtf8CodePoint(text, next));
    // Stops before a code point that would overflow, so none is split, and a wide character with
    // one column left is dropped.
    if (width + w > columns) break;
    width += w;
    end = next;
  }
  return text.substr(0, end);
}

std::string TerminalText(std::string_view text) {
  // Most names are printable ASCII without a backslash: nothing to escape.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }))
    return std::string(text);
  std::string out;
  out.reserve(text.size());
  char escape[16];
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const std::optional<uint32_t> cp = NextUtf8CodePoint(text, i);
    // A malformed byte is shown as its hex value.
    if (!cp) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<uint8_t>(text[start])));
      out += escape;
    } else if (!NeedsEscape(*cp)) {
      out.append(text.substr(start, i - start));
    } else if (*cp == '\\') {
      out += "\\\\";
    } else if (*cp == '\n') {
      out += "\\n";
    } else if (*cp == '\t') {
      out += "\\t";
    } else if (*cp == '\r') {
      out += "\\r";
    } else if (*cp < 0x80) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(*cp));
      out += escape;
    } else {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(*cp));
      out += escape;
    }
  }
  return out;
}

std::string LogLine(std::string_view label, double fraction, std::string_view details) {
  char percent[8];
  // Clamped and floored, then padded to three places: 0.999 gives " 99%".
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100)));
  return std::string(label) + " " + percent + "  " + std::string(details);
}

size_t TerminalColumns() {
  struct winsize size {};
  // Uses the terminal behind stderr, since progress is drawn there; 80 columns when there is none
  // or it reports zero.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

std::string ProgressBar(std::string_view label, double fraction, std::string_view details, size_t width) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  // The ten extra columns are the brackets, spaces and percentage.
  const size_t fixed = DisplayWidth(label) + DisplayWidth(details) + 10;
  // Example: width 100, label 4, details 40 gives fixed 54 and a bar of min(46, 30) = 30; when too
  // narrow the bar is 10 and the line is cut to fit.
  const size_t barWidth = width > fixed + 10 ? std::min<size_t>(width - fixed, 30) : 10;
  const size_t filled = static_cast<size_t>(std::floor(fraction * static_cast<double>(barWidth)));
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(std::floor(fraction * 100)));
  std::string line = std::string(label) + " [" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " +
                     percent + "  " + std::string(details);
  return std::string(FitToWidth(line, width));
}

ProgressLine::ProgressLine()
    : live_(::isatty(STDERR_FILENO) == 1), logEvery_(LogSeconds()), lastLogged_(std::chrono::steady_clock::now()) {}

double ProgressLine::LogSeconds() {
  const char* setting = std::getenv("VORSA_PROGRESS_SECONDS");
  if (!setting || !*setting) return 30;
  char* end = nullptr;
  const double seconds = std::strtod(setting, &end);
  // Unset, empty, malformed or negative settings give 30 seconds; "0" logs every change.
  return *end == '\0' && seconds >= 0 ? seconds : 30;
}

void ProgressLine::Show(const std::string& text, const std::optional<std::string>& logLine) {
  if (!live_) {
    std::string line = logLine.value_or(text);
    // Log mode writes one line per entry; an unchanged line is skipped, and `logged_` false marks
    // a line not yet written.
    std::replace(line.begin(), line.end(), '\n', ' ');
    if (line.empty() || line == logLine_) return;
    logLine_ = std::move(line);
    logged_ = false;
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - lastLogged_).count() < logEvery_) return;
    lastLogged_ = now;
    std::fprintf(stderr, "%s\n", logLine_.c_str());
    std::fflush(stderr);
    logged_ = anyLogged_ = true;
    return;
  }
  // A line as wide as the terminal makes it wrap; one column is kept free.
  const size_t columns = std::max<size_t>(TerminalColumns(), 2) - 1;
  // Back to the first line shown, then each line over the old one.
  if (linesShown_ > 1) std::fprintf(stderr, "\033[%zuF", linesShown_ - 1);
  std::fputc('\r', stderr);
  size_t lines = 0;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (lines > 0) std::fputs("\n", stderr);
    const std::string_view line = FitToWidth(std::string_view(text).substr(start, end - start), columns);
    std::fwrite(line.data(), 1, line.size(), stderr);
    // ESC[K clears whatever the old, longer line left on the right.
    std::fputs("\033[K", stderr);
    ++lines;
    start = end + 1;
  }
  // Clear lines left over from a longer display.
  for (size_t i = lines; i < linesShown_; ++i) std::fputs("\n\033[K", stderr);
  // Example: three lines shown, one now: two cleared lines follow, then the cursor goes up two,
  // back onto the new line.
  if (linesShown_ > lines) std::fprintf(stderr, "\033[%zuF", linesShown_ - lines);
  std::fflush(stderr);
  linesShown_ = lines;
}

void ProgressLine::Done() {
  if (linesShown_ > 0) std::fprintf(stderr, "\n");
  linesShown_ = 0;
  // A job shorter than one interval leaves the log alone.
  if (!live_ && anyLogged_ && !logged_) std::fprintf(stderr, "%s\n", logLine_.c_str());
  logged_ = true;
}

const std::atomic<bool>& StopOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  return interrupted;
}

// Falls back to SIGINT when no signal was recorded; SIGTERM (15) gives 143.
int InterruptedStatus() { return 128 + (stopSignal.load() != 0 ? stopSignal.load() : SIGINT); }

int FinishOutput(int status) {
  // Cleared so that an errno left over from earlier is never reported.
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0 && !std::ferror(stdout);
  int error = errno;
  // Closing reports what a network or FUSE file system kept back until then.
  if (std::fclose(stdout) != 0 && flushed) error = errno;
  else if (flushed) return status;
  std::fprintf(stderr, "vorsa-cli: %s%s%s\n", GetText("CliWriteError").c_str(), error ? ": " : "",
               error ? std::strerror(error) : "");
  // A write error turns a success into 1 and keeps any failure status.
  return status == 0 ? 1 : status;
}

}  // namespace vorsa::cli
