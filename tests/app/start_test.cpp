// The desktop program starts, opens its window and closes it; a second start
// and a broken installation are told to the user.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "appkit/single_instance.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// Each test gets its own lock, settings and data folders.
class AppStart : public ::testing::Test {
 protected:
  // Gives each started program its own lock, settings and data folders under the test's temporary
  // folder.
  void SetUp() override {
    for (const char* folder : {"run", "config", "data"}) fs::create_directories(dir_ / folder);
    // The XDG base directory rules require the runtime folder to be owner-only (0700).
    fs::permissions(dir_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
  }
  // `environment` is put in front of the shell command, so assignments such as "LC_ALL= LANG=..."
  // apply to that run only. timeout limits a hang to 60 seconds. Returns the exit status, and
  // `output` gets what the program printed.
  int Start(const fs::path& program, std::string* output, const std::string& environment = "") {
    return test::RunCommand(environment + " QT_QPA_PLATFORM=offscreen timeout 60 '" + program.string() +
                                "' --quit-after-start",
                            output);
  }
  test::TempDir dir_;
};

TEST_F(AppStart, StartsOpensItsWindowAndQuits) {
  std::string output;
  EXPECT_EQ(Start(VORSA_APP, &output), 0) << output;
  EXPECT_NE(output.find("main window \"Vorsa Data Recovery\""), std::string::npos) << output;
  // The run counter is kept in registry.ini in the settings folder.
  EXPECT_TRUE(fs::exists(dir_ / "config" / "vorsa" / "registry.ini")) << "the run was counted";
}

TEST_F(AppStart, ASecondInstanceIsToldAndLeavesTheFirstAlone) {
  std::string error;
  // Takes the same named lock that the program takes, so the started program finds itself a second
  // instance and exits with 1.
  auto first = InstanceLock::TryAcquire("VorsaSingleRun-Standard", &error);
  ASSERT_TRUE(first) << error;
  std::string output;
  EXPECT_EQ(Start(VORSA_APP, &output), 1);
  EXPECT_NE(output.find("Vorsa is already running."), std::string::npos) << output;
  EXPECT_EQ(output.find("main window"), std::string::npos) << output;
  bool busy = false;
  // Asking again after the child has exited still fails with busy set, so the child did not take
  // or drop this lock.
  EXPECT_FALSE(InstanceLock::TryAcquire("VorsaSingleRun-Standard", &error, &busy));
  EXPECT_TRUE(busy) << "the first still holds its lock";
}

TEST_F(AppStart, ABrokenPackageIsToldInTheUsersLanguage) {
  // The program with a package that fails its digest.
  const fs::path folder = dir_ / "install";
  fs::create_directories(folder);
  const fs::path shipped = fs::path(VORSA_APP).parent_path();
  fs::copy_file(VORSA_APP, folder / "vorsa");
  fs::copy_file(shipped / "Base.dat", folder / "Base.dat");
  std::vector<uint8_t> package = test::ReadFile(shipped / "Recovery.dat");
  package[package.size() / 3] ^= 0x20;
  test::WriteFile(folder / "Recovery.dat", package);

  // Each case is a locale prefix and the failure message expected in that language.
  const std::pair<const char*, const char*> cases[] = {
      {"LC_ALL= LANG=en_GB.UTF-8", "Get software configuration failed. Please setup software again!"},
      {"LC_ALL= LANG=zh_CN.UTF-8", "抱歉，获取软件配置失败，请重新安装我们软件！"},
  };
  for (const auto& [environment, message] : cases) {
    std::string output;
    EXPECT_EQ(Start(folder / "vorsa", &output, environment), 1) << environment;
    EXPECT_NE(output.find(message), std::string::npos) << output;
  }
  // The event log goes to the user's data folder, never beside the program,
  // even where that folder is writable.
  std::vector<std::string> installed;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    installed.push_back(entry.path().filename().string());
  std::sort(installed.begin(), installed.end());
  EXPECT_EQ(installed, (std::vector<std::string>{"Base.dat", "Recovery.dat", "vorsa"}));
  const fs::path data = dir_ / "data" / "vorsa";
  // The data folder is created owner-only, whatever the umask.
  EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all);
  std::ifstream log(data / "events.log");
  std::string line, last;
  while (std::getline(log, line)) last = line;
  EXPECT_NE(last.find("Get config failed! Ver: 0.1.0 Svn: 1 OS: "), std::string::npos) << last;
  EXPECT_NE(last.find("GetSoftCfgFromFile err 3"), std::string::npos) << last;
}

TEST_F(AppStart, WithoutADisplayItPointsToTheCommandLine) {
  std::string output;
  // With env -u there is no display and no Qt platform, so the program must refuse to start the
  // window.
  const int status = test::RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 '" +
                                          std::string(VORSA_APP) + "'",
                                      &output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("needs a graphical session"), std::string::npos) << output;
  EXPECT_NE(output.find("vorsa-cli recover SOURCE --to DIR"), std::string::npos) << output;
  // Missing display must not be reported as a broken installation.
  EXPECT_EQ(output.find("reinstalling"), std::string::npos) << output;
}

}  // namespace
}  // namespace vorsa
