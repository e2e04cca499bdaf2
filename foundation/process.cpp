/*
 * Keeps the process-wide facts and the user-message channel in one state built on first use and
 * guarded by a mutex. It also reads facts about the running system: the kernel release and word
 * size, physical memory, and the locale the user wants messages in. FatalError reports the event
 * and leaves without unwinding.
 */
#include "foundation/process.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/events.h"

namespace vorsa {
namespace {

struct ProcessState {
  std::mutex lock;
  ProcessFacts facts;
  UserChannel* channel = nullptr;
};

ProcessState& State() {
  static ProcessState state;
  return state;
}

}  // namespace

// Takes no lock, so readers see whatever SetFacts stored before them.
const ProcessFacts& Facts() { return State().facts; }

void SetFacts(ProcessFacts facts) {
  ProcessState& state = State();
  std::lock_guard hold(state.lock);
  state.facts = std::move(facts);
}

std::string OperatingSystemText() {
  utsname name{};
  unsigned major = 0, minor = 0;
  // When uname fails or the release does not start with two numbers, the unread parts stay 0. For
  // example, release "6.8.0-31-generic" in a 64-bit process gives "6.8.64".
  if (::uname(&name) == 0) std::sscanf(name.release, "%u.%u", &major, &minor);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(sizeof(void*) * 8);
}

bool MemoryMiB(uint64_t* total, uint64_t* available) {
  struct sysinfo info{};
  // sysinfo counts memory in units of mem_unit bytes, and shifting right by 20 turns bytes into
  // MiB. Buffer memory counts as available along with free memory.
  if (::sysinfo(&info) != 0) return false;
  *total = static_cast<uint64_t>(info.totalram) * info.mem_unit >> 20;
  *available = static_cast<uint64_t>(info.freeram + info.bufferram) * info.mem_unit >> 20;
  return true;
}

void InstallMessageChannel(UserChannel* channel) {
  ProcessState& state = State();
  std::lock_guard hold(state.lock);
  state.channel = channel;
}

void ShowUserMessage(const std::string& text) {
  UserChannel* channel = nullptr;
  {
    ProcessState& state = State();
    std::lock_guard hold(state.lock);
    // The pointer is copied under the lock and the call is made outside it, so a slow channel
    // never holds the lock.
    channel = state.channel;
  }
  if (channel) channel->ShowMessage(text);
  else std::fprintf(stderr, "%s\n", text.c_str());
}

std::string UserMessageLocale() {
  // The order in which the C library itself picks the messages' locale.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
    if (const char* value = std::getenv(variable); value && *value) return value;
  return {};
}

bool UserLanguageIsChinese() {
  const std::string locale = UserMessageLocale();
  // Only these two prefixes count, so "zh_HK" or a bare "zh" gives false.
  return locale.starts_with("zh_CN") || locale.starts_with("zh_TW");
}

void FatalError(int exitCode, std::string_view text) {
  ReportEvent(kEventFatal, text, false);
  // Flushes every output stream, since _Exit does not.
  std::fflush(nullptr);
  // Background threads may still run: leave without static destructors.
  std::_Exit(exitCode);
}

}  // namespace vorsa
