// vorsa-cli identify, run as a user would.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

// Exit status and captured text of one run; whether output holds stdout or stderr depends on the
// errorsOnly flag passed to Cli.
struct CliRun {
  int status;
  std::string output;
};

// Runs vorsa-cli with `args`, keeping only stdout or only stderr.
CliRun Cli(const std::string& args, bool errorsOnly) {
  CliRun run;
  // Redirection order matters: "2>&1 >/dev/null" first points stderr at the captured stream and
  // only then discards stdout, so only errors are kept; the other branch drops stderr and keeps
  // stdout.
  const std::string keep = errorsOnly ? " 2>&1 >/dev/null" : " 2>/dev/null";
  // The program path is single-quoted here but args are pasted in as they are, so each caller
  // quotes its own paths.
  run.status = test::RunCommand("('" + std::string(VORSA_CLI) + "' " + args + keep + ")", &run.output);
  return run;
}

// Five operands: a readable picture, a missing path, a file holding only the first seven bytes of
// a PDF header, an empty file and a directory; the readable ones are still listed while status 1
// reports that some could not be read.
TEST(CliIdentify, NamesEachFileAndReportsTheUnreadableOnesOnStderr) {
  const auto samples = test::Fixture("file_samples.sh", "file_samples");
  test::TempDir dir;
  test::WriteFile(dir / "short.bin", {'%', 'P', 'D', 'F', '-', '1', '.'});
  test::WriteFile(dir / "empty.bin", {});
  const std::string args = "identify '" + (samples / "picture.jpg").string() + "' '" + (dir / "missing.jpg").string() +
                           "' '" + (dir / "short.bin").string() + "' '" + (dir / "empty.bin").string() + "' '" +
                           dir.path().string() + "'";

  const CliRun out = Cli(args, false);
  EXPECT_EQ(out.status, 1);
  // One tab-separated line per readable file, in argument order: path, type number, extension,
  // description; the empty file still gets a line with "-" for extension and description, while
  // the missing file and the directory are left out.
  EXPECT_EQ(out.output, (samples / "picture.jpg").string() + "\t46\tjpg\tJPEG picture\n" + (dir / "short.bin").string() +
                            "\t40\tpdf\tAdobe Acrobat PDF or Adobe Illustrator document\n" +
                            (dir / "empty.bin").string() + "\t238\t-\t-\n");

  // The same arguments again, keeping stderr only: each unreadable operand gets one "vorsa-cli:
  // PATH: cannot read: reason" line, in argument order.
  const CliRun errors = Cli(args, true);
  EXPECT_EQ(errors.output, "vorsa-cli: " + (dir / "missing.jpg").string() +
                               ": cannot read: No such file or directory\nvorsa-cli: " + dir.path().string() +
                               ": cannot read: Is a directory\n");
}

// What the user typed and what a file holds reach the terminal escaped, in
// errors and output alike: an escape sequence in a name must not drive it.
TEST(CliIdentify, NamesAndTextAreEscapedLikeAListing) {
  test::TempDir dir;
  // An escape sequence placed inside file names and paths; wherever the program echoes one it must
  // appear escaped.
  const std::string esc = "\x1b]0;owned\x07";
  const auto picture = test::Fixture("file_samples.sh", "file_samples") / "picture.jpg";
  const std::filesystem::path named = dir / ("photo" + esc + ".jpg");
  std::filesystem::copy_file(picture, named);
  // File content with a terminal escape on its second line; --text must print that line escaped
  // and indented by four spaces.
  const std::string text = "line one\n\x1b[2Jcleared\n";
  test::WriteFile(dir / "note.txt", std::vector<uint8_t>(text.begin(), text.end()));
  // 1 MiB of zeros as a recover source, so the failure under test is the destination, which lies
  // below a regular file.
  test::WriteFile(dir / "blank.img", std::vector<uint8_t>(1 << 20));
  const std::string shown = "\\x1B]0;owned\\x07";
  auto quoted = [](const std::filesystem::path& path) { return "'" + path.string() + "'"; };
  struct Case {
    std::string args;
    bool errorsOnly;
    std::string says;
  };
  // Both output and error text are covered; in the scan case the newline in the name is shown as
  // "\n" too.
  const Case cases[] = {
      {"identify " + quoted(named), false, "photo" + shown + ".jpg\t46\tjpg\t"},
      {"identify --text " + quoted(dir / "note.txt"), false, "    \\x1B[2Jcleared\n"},
      {"identify " + quoted(dir / ("gone" + esc)), true, "gone" + shown + ": cannot read"},
      {"scan " + quoted(dir / ("gone\n" + esc)), true, "gone\\n" + shown + ": No such file or directory"},
      {"recover " + quoted(dir / "blank.img") + " --to " + quoted(dir / ("note.txt/" + esc)), true,
       "note.txt/" + shown + ": cannot save there: Not a directory"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args, c.errorsOnly);
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args << " said:\n" << run.output;
    // Besides the expected text, no raw ESC byte may appear anywhere in the captured stream.
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << c.args;
  }
}

TEST(CliIdentify, BadArgumentsAreUsageErrors) {
  // No operand, or an unknown option, is a usage error: status 2 and a pointer to "identify
  // --help" on stderr.
  for (const char* args : {"identify", "identify --fast x"}) {
    const CliRun run = Cli(args, true);
    EXPECT_EQ(run.status, 2) << args;
    EXPECT_NE(run.output.find("identify --help"), std::string::npos) << args;
  }
  // After "--" a leading dash is part of a file name; that file is missing, so the status is 1,
  // not the usage status 2.
  EXPECT_EQ(Cli("identify -- -missing", true).status, 1);  // a file name, not an option
}

TEST(CliIdentify, TextShowsWhatTheDocumentReadersFind) {
  const auto documents = test::Fixture("office_documents.sh", "office_documents");
  test::TempDir dir;
  // The first 4 KiB of a document made by LibreOffice: its FAT lies further.
  const std::vector<uint8_t> whole = test::ReadFile(documents / "cjk.xls");
  // Only the first 4096 bytes are kept: the type is still found from the header, but the size
  // cannot be.
  test::WriteFile(dir / "cut.xls", std::vector<uint8_t>(whole.begin(), whole.begin() + 4096));
  const auto doc = documents / "latin.doc";
  const auto sheet = documents / "cjk.xlsx";
  const auto cut = dir / "cut.xls";

  const CliRun out = Cli("identify --text '" + doc.string() + "' '" + sheet.string() + "' '" + cut.string() + "'", false);
  EXPECT_EQ(out.status, 0);
  const std::string word = "MS Office Word or WPS Office WPS document";
  // --text adds indented lines per file: size found, the type used for saving, the name carving
  // would give and the text read; the xlsx is identified as ZIP yet saved as xlsx, its name keeps
  // the CJK but drops the é, and the cut file falls back to "0.doc" with no text.
  EXPECT_EQ(out.output, doc.string() + "\t36\tdoc\t" + word + "\n" +
                            "  Size found: " + std::to_string(std::filesystem::file_size(doc)) + "\n"
                            "  Type: 36 doc\n"
                            "  Name when carved: Harbour survey notes The caf on the quay opened _0.doc\n"
                            "  Text:\n"
                            "    Harbour survey notes\n"
                            "    The café on the quay opened in 1998.\n" +
                            sheet.string() + "\t61\tzip\tZIP archive\n" +
                            "  Size found: " + std::to_string(std::filesystem::file_size(sheet)) + "\n"
                            "  Type: 38 xlsx\n"
                            "  Name when carved: 销售额 Caf rent _0.xlsx\n"
                            "  Text:\n"
                            "    销售额\n"
                            "    Café rent\n" +
                            cut.string() + "\t36\tdoc\t" + word + "\n" +
                            "  Size found: needs more data than the file holds\n"
                            "  Type: 36 doc\n"
                            "  Name when carved: 0.doc\n"
                            "  Text: -\n");
}

}  // namespace
}  // namespace vorsa
