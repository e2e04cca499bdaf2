/*
 * Tests loading the program's configuration from a folder holding Base.dat and the packaged
 * Recovery.dat. Each test starts from a reset configuration, copies a zip fixture in as the
 * package and records its MD5 as the digest the program expects. It then writes Base.dat and runs
 * InitSoftCfg, or calls ReadBaseCfg directly. The cases cover lookups, per-version overrides,
 * missing base keys, unreadable files, bad language files, and damaged or oversized packages, each
 * checked by the prefix of the error text.
 */
#include "appkit/config_files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "appkit/md5.h"
#include "appkit/skin_images.h"
#include "foundation/config.h"
#include "foundation/texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

std::string Md5Of(const fs::path& path) { return Md5Hex(test::ReadFile(path)); }

void WriteBase(const fs::path& folder, const std::string& settings) {
  std::ofstream(folder / "Base.dat") << "[Setting]\n" << settings;
}

// A folder with Base.dat and the zip-made test package; the digest the
// program would carry is that of the untouched package.
class PackageFolder : public ::testing::Test {
 protected:
  // Resetting first clears what an earlier test loaded, because the configuration is process-wide;
  // TearDown resets again so no loaded values leak into later tests.
  void SetUp() override {
    ResetConfiguration();
    fs::copy_file(test::Fixture("config_package.sh", "config_package.zip"), dir_ / "Recovery.dat");
    digest_ = Md5Of(dir_ / "Recovery.dat");
    SetConfigSource({dir_.path(), digest_});
  }
  void TearDown() override { ResetConfiguration(); }

  // Rewrites Base.dat on every call, so one test can try several settings in the same folder; the
  // result is "ok" or the error text, which the tests compare by prefix.
  std::string Init(const std::string& settings) {
    WriteBase(dir_.path(), settings);
    std::string error;
    return InitSoftCfg(&error) ? "ok" : error;
  }

  test::TempDir dir_;
  std::string digest_;
};

TEST_F(PackageFolder, LanguageLookupsFoldCaseAndTrim) {
  ASSERT_EQ(Init("Brand=Vorsa\nVersion=A2\nlanguage=English\n"), "ok");
  // Keys fold case and lose a trailing colon, so all three spellings reach the same entry.
  for (const char* key : {"ScanRange", "scanrange", "SCANRANGE:"}) EXPECT_EQ(GetText(key), "Scanned range") << key;
  EXPECT_EQ(GetText("SoftRunning"), "%s is running");
  // A colon-first line gives no key; a line without a colon none either.
  EXPECT_EQ(GetText(""), "");
  EXPECT_EQ(GetText("No colon on this line"), "");
  EXPECT_EQ(GetText("Link"), "http://vorsa.example.org/x");
}

TEST_F(PackageFolder, VersionValuesBeatDefaults) {
  struct Case {
    const char* version;
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"A2", "ParseFileSys", "0"},      // "A2-" wins over "Default-"
      {"B7", "ParseFileSys", "1"},      // the default, its comment cut
      {"A2", "ClassifyFile", "0"},      // "default-" in lower case is not a default
      {"A2", "Web", "http://vorsa.example.org/a//b"},  // a link is not a comment
      {"A2", "NoSuchKey", ""},          // not a key the program knows
      {"A2", "SingleRunStr", "VorsaTestRun"},
      {"B7", "SingleRunStr", ""},
      {"a2", "parsefilesys:", "1"},     // the prefix is compared in its exact case
  };
  for (const Case& c : cases) {
    // Each version is loaded from a clean state so that no value from the previous case can answer
    // the lookup.
    ResetConfiguration();
    ASSERT_EQ(Init(std::string("Brand=Vorsa\nVersion=") + c.version + "\nlanguage=English\n"), "ok");
    EXPECT_EQ(GetSoftCfg(c.key), c.value) << c.version << " " << c.key;
  }
  // The base value is the one from the last case, "a2", and the key itself matched regardless of
  // case.
  EXPECT_EQ(GetBaseCfg("version"), "a2");
  EXPECT_EQ(GetBaseCfg("Owner"), "");
}

TEST_F(PackageFolder, BaseDatLackingARequiredKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"Version=A2\nlanguage=English\n", "ReadBaseCfg err 1"},
      {"Brand=Vorsa\nlanguage=English\n", "ReadBaseCfg err 2"},
      {"Brand=Vorsa\nVersion=A2\nlanguage=\n", "ReadBaseCfg err 3"},
  };
  // The error number tells the missing key: 1 for Brand, 2 for Version, 3 for an empty language.
  for (const auto& [settings, error] : cases) EXPECT_TRUE(Init(settings).starts_with(error)) << settings;
  // After the last failure the Brand read from Base.dat stays, while no package value is loaded.
  EXPECT_EQ(GetBaseCfg("Brand"), "Vorsa");
  EXPECT_EQ(GetSoftCfg("ParseFileSys"), "") << "nothing is loaded after a failure";
  fs::remove(dir_ / "Base.dat");
  std::string missing;
  EXPECT_FALSE(ReadBaseCfg(&missing));
  EXPECT_TRUE(missing.starts_with("ReadBaseCfg err 1")) << missing;
  EXPECT_EQ(missing, "ReadBaseCfg err 1 (Base.dat: No such file or directory)");
}

// ReadBaseCfg's error as an ordinary user's process meets it: root reads
// every file whatever its permissions.
std::string ReadBaseCfgAsUser() {
  // The child writes its error into the pipe and the parent reads until end of file.
  int channel[2];
  if (::pipe(channel) != 0) return "no pipe";
  const pid_t child = ::fork();
  // The child drops root to user and group 65534 before reading; it exits with 2 when that fails
  // and with 3 when the error cannot be written whole.
  if (child == 0) {
    ::close(channel[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    std::string error;
    ReadBaseCfg(&error);
    const bool sent = ::write(channel[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
    ::_exit(sent ? 0 : 3);
  }
  ::close(channel[1]);
  std::string error;
  char buffer[256];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) error.append(buffer, static_cast<size_t>(n));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Any exit other than a clean 0 is reported as "child failed", so a failed drop of root never
  // passes as a read error.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? error : "child failed";
}

// A Base.dat that cannot be read is told with the reason, not as a file that
// lacks its Brand.
TEST_F(PackageFolder, AnUnreadableBaseDatIsToldWithItsReason) {
  // A directory under the file's name makes the read fail before any permission check.
  fs::create_directory(dir_ / "Base.dat");
  std::string error;
  EXPECT_FALSE(ReadBaseCfg(&error));
  EXPECT_EQ(error, "ReadBaseCfg err 1 (Base.dat is not a regular file)");
  EXPECT_EQ(GetBaseCfg("Brand"), "");

  fs::remove(dir_ / "Base.dat");
  WriteBase(dir_.path(), "Brand=Vorsa\nVersion=A2\nlanguage=English\n");
  fs::permissions(dir_ / "Base.dat", fs::perms::none, fs::perm_options::replace);
  // Others need execute permission on the folder so the dropped user can reach the file and meet
  // its own permission error.
  fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);
  EXPECT_EQ(ReadBaseCfgAsUser(), "ReadBaseCfg err 1 (Base.dat: Permission denied)");
}

TEST_F(PackageFolder, BadLanguageEntries) {
  const std::pair<const char*, const char*> cases[] = {
      {"Odd", "GetSoftCfgFromFile err 5 (Lang/Odd.txt: odd byte count"},
      {"Long", "GetSoftCfgFromFile err 5 (Lang/Long.txt: line 1 longer than 1023"},
      {"Missing", "GetSoftCfgFromFile err 5 (Lang/Missing.txt missing"},
      {"Fits", "ok"},
  };
  for (const auto& [language, error] : cases) {
    EXPECT_TRUE(Init(std::string("Brand=Vorsa\nVersion=A2\nlanguage=") + language + "\n").starts_with(error))
        << language;
  }
  // The last loop case loaded "Fits", whose ScanRange text is 1012 bytes long.
  EXPECT_EQ(GetText("ScanRange").size(), 1012u);
  // A brand without a configuration entry.
  EXPECT_TRUE(Init("Brand=Other\nVersion=A2\nlanguage=English\n").starts_with("GetSoftCfgFromFile err 4"));
}

TEST_F(PackageFolder, DamagedOrMissingPackage) {
  const fs::path package = dir_ / "Recovery.dat";
  const std::vector<uint8_t> good = test::ReadFile(package);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool matchDigest;  // the program carries the digest of these very bytes
    const char* error;
  };
  std::vector<uint8_t> flipped = good;
  // Flipping one low bit changes the bytes but keeps the size, so only the digest can catch it.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  const std::vector<uint8_t> notZip(100, 0x41);
  // With the original digest any change fails as err 3; with a digest of the new bytes the content
  // itself is judged, giving err 4 for bytes that are no zip; empty bytes give err 1 even with a
  // matching digest.
  const Case cases[] = {
      {"flipped byte", flipped, false, "GetSoftCfgFromFile err 3"},
      {"truncated", truncated, false, "GetSoftCfgFromFile err 3"},
      {"truncated, digest of its bytes", truncated, true, "GetSoftCfgFromFile err 4"},
      {"not a zip", notZip, true, "GetSoftCfgFromFile err 4"},
      {"empty", {}, true, "GetSoftCfgFromFile err 1"},
  };
  for (const Case& c : cases) {
    ResetConfiguration();
    test::WriteFile(package, c.bytes);
    SetConfigSource({dir_.path(), c.matchDigest ? Md5Hex(c.bytes) : digest_});
    EXPECT_TRUE(Init("Brand=Vorsa\nVersion=A2\nlanguage=English\n").starts_with(c.error)) << c.name;
  }
  fs::remove(package);
  EXPECT_TRUE(Init("Brand=Vorsa\nVersion=A2\nlanguage=English\n").starts_with("GetSoftCfgFromFile err 1")) << "missing";
}

TEST_F(PackageFolder, PackageSizeLimit) {
  const fs::path package = dir_ / "Recovery.dat";
  // resize_file pads with zero bytes, so the file is one byte over the limit and is refused as err
  // 1 before its digest is checked.
  fs::resize_file(package, kMaxPackageSize + 1);
  EXPECT_TRUE(Init("Brand=Vorsa\nVersion=A2\nlanguage=English\n").starts_with("GetSoftCfgFromFile err 1"));
  // Exactly the limit is read (and then fails only its digest).
  fs::resize_file(package, kMaxPackageSize);
  EXPECT_TRUE(Init("Brand=Vorsa\nVersion=A2\nlanguage=English\n").starts_with("GetSoftCfgFromFile err 3"));
}

}  // namespace
}  // namespace vorsa
