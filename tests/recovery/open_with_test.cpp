// Opening a found file with the desktop's default program, and the save
// commands as the results window runs them.
#include "recovery/open_with.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "tests/recovery/saving_fixture.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::FileRow;

// The results window: a fixed choice, and a progress window that waits.
class FakeUi final : public SaveCommandUi {
 public:
  // FakeUi holds the fixture's UserChannel, so every message the commands send lands in the same
  // log that the tests read back through user.log().
  explicit FakeUi(UserChannel& user) : user_(user) {}
  UserChannel& user() override { return user_; }
  // Records the totals the command offered, so a test can check the file and byte counts, and then
  // answers with whatever choice the test set. Left empty, it answers with no choice at all.
  std::optional<Choice> AskSaveChoice(SaveTotals totals) override {
    asked = totals;
    return choice;
  }
  // Polls in 100 ms steps until the job has ended, so a command returns only after its work is
  // done and the test can read the written files straight away.
  void WaitWithProgress(const JobHandle& job) override {
    while (!job.WaitEnded(std::chrono::milliseconds(100))) {
    }
  }
  std::optional<Choice> choice;
  SaveTotals asked;

 private:
  UserChannel& user_;
};

class OpenWithTest : public test::SavingTest {
 protected:
  // The catalogue is added first, and only then is the image overwritten, so the bytes placed
  // below are the ones the files are read from.
  void SetUp() override {
    SavingTest::SetUp();
    ::setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    context.device.deviceKind = DeviceKind::Image;
    context.device.openPath = image.string();
    context.environment.saveDir = "Found";
    AddCatalogue({{5, "photo.jpg", NodeKind::File, 100, 3000},
                  {5, "setup.exe", NodeKind::File, 200, 3000},
                  {5, "renamed.txt", NodeKind::File, 300, 3000},
                  {5, "docs", NodeKind::Folder},
                  {9, "a.txt", NodeKind::File, 400, 10}});
    // renamed.txt holds a program.
    const uint8_t elf[] = {0x7F, 'E', 'L', 'F'};
    // The header starts at byte 300 * 512, which is the start sector given in renamed.txt's row.
    // Its name says text, but its first bytes say program.
    std::copy(std::begin(elf), std::end(elf), imageBytes.begin() + 300 * 512);
    test::WriteFile(image, imageBytes);
  }
  void TearDown() override { ::unsetenv("XDG_CACHE_HOME"); }

  // Rows are numbered from 6 in the order given: photo.jpg is 6, setup.exe 7, renamed.txt 8 and
  // docs 9, all in catalogue 4. The launcher records the path instead of starting anything, and
  // reports success.
  bool Open(uint32_t id) {
    return OpenWithAssociatedProgram(results, {4, id}, ui, context, [&](const fs::path& path, std::string*) {
      launched.push_back(path);
      return true;
    });
  }

  SaveContext context;
  FakeUi ui{user};
  std::vector<fs::path> launched;
};

TEST_F(OpenWithTest, WritesAPrivateCopyAndNeverOpensPrograms) {
  ASSERT_TRUE(Open(6));
  ASSERT_EQ(launched.size(), 1u);
  const fs::path opened = launched[0];
  EXPECT_EQ(opened, TempOpenFolder() / "photo.jpg");
  EXPECT_EQ(test::ReadFile(opened), ImageBytes(100, 3000));
  struct stat st {};
  ASSERT_EQ(::stat(opened.c_str(), &st), 0);
  // The copy is readable by its owner only: 0600 on the file and 0700 on the folder that holds it.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(opened.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  EXPECT_FALSE(Open(7)) << "a program by its name";
  EXPECT_FALSE(Open(8)) << "a program by its bytes";
  // Still one launch: neither refused file reached the launcher.
  EXPECT_EQ(launched.size(), 1u);
  EXPECT_EQ(user.log().back(), "message Programs are not opened.");
  EXPECT_FALSE(Open(9)) << "a folder";

  // Opening again replaces the earlier copy, which is released first.
  ASSERT_TRUE(Open(6));
  // The second copy of photo.jpg takes the same path as the first.
  EXPECT_EQ(launched.back(), opened);
}

// Names are matched without regard to case, as ".JPG", ".EXE" and ".AppImage" show. The heads
// tried are a "#!/" line, an "MZ" header and an ELF header, each under a harmless name.
TEST(MayOpenWithDefaultProgram, RefusesProgramsAndScripts) {
  const std::vector<uint8_t> none;
  EXPECT_TRUE(MayOpenWithDefaultProgram("photo.JPG", none));
  for (const char* name : {"setup.EXE", "run.sh", "tool.py", "app.desktop", "x.AppImage", "lib.jar"})
    EXPECT_FALSE(MayOpenWithDefaultProgram(name, none)) << name;
  for (std::vector<uint8_t> head : {std::vector<uint8_t>{'#', '!', '/'}, std::vector<uint8_t>{'M', 'Z', 0x90},
                                    std::vector<uint8_t>{0x7F, 'E', 'L', 'F'}})
    EXPECT_FALSE(MayOpenWithDefaultProgram("notes.txt", head));
}

TEST_F(OpenWithTest, TheCommandsAskRunAndSummarise) {
  FakeUi noChoice(user);
  // Nothing is ticked yet, so the command refuses before it asks for any choice.
  EXPECT_FALSE(vorsa::SaveChecked(results, noChoice, context));
  EXPECT_EQ(user.log().back(), "message Tick files first.");

  // Ticking the root ticks all four files. 3 * 3000 + 10 = 9010 bytes, and 9010 / 1024 is about
  // 8.80 KB, which is the figure in the summary.
  results.ToggleCheck({4, kRootNodeId}, nullptr);
  ui.choice = SaveCommandUi::Choice{target, ExistsPolicy::Skip, ReadErrorPolicy::ClearFile};
  ASSERT_TRUE(vorsa::SaveChecked(results, ui, context));
  EXPECT_EQ(ui.asked.files, 4u);
  EXPECT_EQ(ui.asked.bytes, 9010u);
  EXPECT_EQ(user.log().back(), "message 4 files recovered (8.80(KB)).");
  EXPECT_EQ(test::ReadFile(CatalogueFolder(4) / "docs/a.txt"), ImageBytes(400, 10));

  // One folder on its own.
  target = dir / "single";
  ui.choice->folder = target;
  // Saving node 9, the docs folder, on its own writes only a.txt. It goes under the new target,
  // inside the save folder named "Found".
  ASSERT_TRUE(SaveSelection(results, {4, 9}, ui, context));
  EXPECT_EQ(ui.asked.files, 1u);
  EXPECT_EQ(test::ReadFile(target / "Found/docs/a.txt"), ImageBytes(400, 10));
  EXPECT_EQ(SaveStats().lastFiles, 1u);

  // No folder chosen.
  ui.choice->folder.clear();
  EXPECT_FALSE(SaveSelection(results, {4, 9}, ui, context));
  EXPECT_EQ(user.log().back(), "message Choose a folder.");
}

}  // namespace
}  // namespace vorsa
