/*
 * Tests the process-level services: the single-instance lock, the crash handler, the background
 * event sender and its log file, fatal errors and the run counter. Tests that need a separate
 * process fork a child and read its exit status or the files it leaves. Lock and registry files
 * are sent to temporary folders through XDG_RUNTIME_DIR and XDG_CONFIG_HOME. The event sender
 * tests start the sender, report events and stop it before reading what arrived, since stopping
 * sends what is still queued.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "appkit/crash_handler.h"
#include "appkit/event_sender.h"
#include "appkit/registry.h"
#include "appkit/single_instance.h"
#include "foundation/events.h"
#include "foundation/process.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lock files go to a folder of this test.
class InstanceLockTest : public ::testing::Test {
 protected:
  // Overwriting the variable routes every lock file of the test into its own temporary folder.
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  test::TempDir dir_;
};

TEST_F(InstanceLockTest, ASecondInstanceIsRefused) {
  std::string error;
  bool busy = false;
  auto first = InstanceLock::TryAcquire("VorsaRun-A2", &error, &busy);
  ASSERT_TRUE(first) << error;
  EXPECT_TRUE(first->path().string().starts_with(dir_.path().string()));

  EXPECT_FALSE(InstanceLock::TryAcquire("VorsaRun-A2", &error, &busy));
  // A refusal inside the same process sets busy as well as failing.
  EXPECT_TRUE(busy);
  // Another process is refused too, and the first keeps its lock.
  const pid_t child = fork();
  if (child == 0) {
    std::string childError;
    // Exit code 3 stands for a refused lock, which the parent expects; 0 would mean the child took
    // it.
    _exit(InstanceLock::TryAcquire("VorsaRun-A2", &childError) ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 3);

  EXPECT_TRUE(InstanceLock::TryAcquire("VorsaRun-B1", &error)) << "another edition runs beside it";
  // A name that would leave the folder stays inside it.
  auto odd = InstanceLock::TryAcquire("../x/y", &error);
  ASSERT_TRUE(odd) << error;
  // Both locks share one folder, so "../" in the name did not move the file out of it.
  EXPECT_EQ(odd->path().parent_path(), first->path().parent_path());

  // Releasing the first lock makes its name free for the next TryAcquire.
  first.reset();
  EXPECT_TRUE(InstanceLock::TryAcquire("VorsaRun-A2", &error)) << "free again once the first ends";
}

// Runs `crash` in a child with the handler installed and returns how the
// child ended.
int CrashChild(const fs::path& folder, void (*crash)()) {
  const pid_t child = fork();
  if (child == 0) {
    InstallCrashHandler(CrashReportSetup{.folder = folder,
                                         .eventLog = folder / "events.log",
                                         .build = 7,
                                         .brand = "Vorsa",
                                         .version = "0.1.0",
                                         .installId = "ID1"});
    crash();
    // Reached only when `crash` returns; every case here is expected to end by a signal instead.
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

void NullWrite() {
  // Volatile keeps the write from being optimised away, so the store really happens.
  volatile uintptr_t address = 8;  // a page no process maps
  *reinterpret_cast<volatile int*>(address) = 1;
}
void RaiseFpe() { raise(SIGFPE); }
void Abort() { std::abort(); }

TEST(CrashHandler, ACrashedChildLeavesItsReport) {
  struct Case {
    void (*crash)();
    int signal;
    const char* name;
  };
  const Case cases[] = {{NullWrite, SIGSEGV, "SIGSEGV"}, {RaiseFpe, SIGFPE, "SIGFPE"}, {Abort, SIGABRT, "SIGABRT"}};
  for (const Case& c : cases) {
    test::TempDir dir;
    const int status = CrashChild(dir.path(), c.crash);
    // The handler writes its report and then lets the signal end the process, so the child still
    // dies of it.
    ASSERT_TRUE(WIFSIGNALED(status)) << c.name << ": the process still dies of its signal";
    EXPECT_EQ(WTERMSIG(status), c.signal);
    std::vector<fs::path> reports;
    for (const auto& file : fs::directory_iterator(dir.path()))
      if (file.path().extension() == ".dmp") reports.push_back(file.path());
    ASSERT_EQ(reports.size(), 1u) << c.name;
    const std::string name = reports[0].filename().string();
    EXPECT_TRUE(name.starts_with("7Vorsa3_")) << name;
    // The name has a fixed length: the prefix then four digits of hour and minute.
    EXPECT_EQ(name.size(), std::string("7Vorsa3_HHMM.dmp").size()) << name;
    const std::string report = ReadText(reports[0]);
    EXPECT_NE(report.find(std::string("(") + c.name + ")"), std::string::npos) << report;
    EXPECT_NE(report.find("build 7 brand Vorsa"), std::string::npos) << report;
    // The event line has the form of the log's other lines: a UTC time first.
    const std::string line = ReadText(dir / "events.log");
    EXPECT_NE(line.find("\tID1\t27\tExit exception"), std::string::npos) << line;
    const std::time_t now = std::time(nullptr);
    char year[8];
    std::strftime(year, sizeof year, "%Y-", std::gmtime(&now));
    // A UTC stamp of 19 characters starting with the year is followed by 'Z' at index 19.
    EXPECT_TRUE(line.starts_with(year) && line[19] == 'Z') << line;
  }
  // Hour 9 and minute 5 are written with leading zeros as "0905".
  EXPECT_EQ(CrashReportName(7, "Vorsa", 9, 5), "7Vorsa3_0905.dmp");
}

// An endpoint that holds every send until it is released.
class BlockedEndpoint : public EventEndpoint {
 public:
  bool Send(const EventReport& report, std::chrono::milliseconds) override {
    // Every send blocks here until Release sets the promise, which keeps all reports waiting in
    // the sender's queue.
    gate_.wait();
    std::lock_guard hold(lock_);
    sent_.push_back(report);
    return true;
  }
  void Release() { open_.set_value(); }
  std::vector<EventReport> Sent() {
    std::lock_guard hold(lock_);
    return sent_;
  }

 private:
  std::promise<void> open_;
  // gate_ is built from open_, so open_ must be declared before it; both are members, so their
  // declaration order sets their construction order.
  std::shared_future<void> gate_ = open_.get_future().share();
  std::mutex lock_;
  std::vector<EventReport> sent_;
};

TEST(EventSender, QueuedReportsNeverWaitAndKeepTheirOrder) {
  auto endpoint = std::make_shared<BlockedEndpoint>();
  StartEventSender(endpoint, "ID");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) ReportEvent(27, std::to_string(i), true);
  // Fifty reports queued while the endpoint blocks must return within two seconds, so ReportEvent
  // does not wait for a send.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "queueing does not wait";
  endpoint->Release();
  StopEventSender();  // sends what is still queued
  const std::vector<EventReport> sent = endpoint->Sent();
  ASSERT_EQ(sent.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(sent[i].text, std::to_string(i));
  // After StopEventSender a report no longer reaches the endpoint, so the count stays at 50.
  ReportEvent(27, "after the end", false);
  EXPECT_EQ(endpoint->Sent().size(), 50u);
}

TEST(EventSender, TheLogFileHoldsOneLinePerReport) {
  test::TempDir dir;
  const fs::path log = dir / "events.log";
  // The installation identifier of 100 characters is cut to 64 in each line.
  StartEventSender(std::make_shared<EventLogFile>(log), std::string(100, 'i'));
  ReportEvent(0, "line one\nline two", false);
  // 1023 ASCII bytes plus the two-byte "é" make 1025; the character is dropped whole, leaving
  // exactly 1023 bytes.
  ReportEvent(20, std::string(1023, 'x') + "é", true);  // 1025 bytes: the "é" does not fit
  StopEventSender();
  std::ifstream in(log);
  std::string first, second, more;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, more));
  // The newline inside the text is written as the two characters backslash and n, keeping the
  // report on one line.
  EXPECT_NE(first.find("\t" + std::string(64, 'i') + "\t0\tline one\\nline two"), std::string::npos) << first;
  EXPECT_TRUE(second.ends_with("\t20\t" + std::string(1023, 'x'))) << second.substr(second.size() - 20);

  // Without an installation identifier nothing is sent.
  StartEventSender(std::make_shared<EventLogFile>(log), "");
  ReportEvent(0, "dropped", false);
  StopEventSender();
  EXPECT_EQ(ReadText(log).find("dropped"), std::string::npos);
}

TEST(FatalErrorDeathTest, ReportsThenEndsWithItsCode) {
  test::TempDir dir;
  const fs::path log = dir / "events.log";
  // EXPECT_EXIT runs the block in a child process; the log it writes before exiting is read back
  // afterwards.
  EXPECT_EXIT(
      {
        StartEventSender(std::make_shared<EventLogFile>(log), "ID");
        FatalError(3, "Dev size failed!");
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_NE(ReadText(log).find("\tID\t1\tDev size failed!"), std::string::npos);
}

TEST(Registry, RunCountIsOneCharacterUpToTilde) {
  test::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  EXPECT_EQ(CountRun(), 1u);
  EXPECT_EQ(CountRun(), 2u);
  EXPECT_EQ(ReadRegistryValue("RunNum"), "2");
  ASSERT_TRUE(WriteRegistryValue("RunNum", "}"));
  // The count is stored as one character: after "}" comes "~", counted as '~' - '0' = 126 - 48 =
  // 78, and it stays at 78 on later runs.
  EXPECT_EQ(CountRun(), static_cast<unsigned>('~' - '0'));
  EXPECT_EQ(CountRun(), static_cast<unsigned>('~' - '0'));
  EXPECT_TRUE(fs::exists(dir / "vorsa" / "registry.ini"));
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace vorsa
