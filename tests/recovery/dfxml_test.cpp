// The DFXML report of a save: valid XML whose byte runs, read back from the
// image, give the files as saved, with their digests.
#include "recovery/dfxml_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/recovery/saving_fixture.h"
#include "tests/support/fixtures.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;
using test::FileRow;

// Parses the report, rebuilds every file from the image by its byte runs and
// compares it with the saved file and its digests. Prints one line per file.
constexpr char kCheckReport[] = R"PY(
import hashlib, sys, xml.etree.ElementTree as ET
report, image, folder = sys.argv[1:4]
ns = {'d': 'http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML', 'vorsa': 'urn:vorsa:dfxml'}
root = ET.parse(report).getroot()
with open(image, 'rb') as disk:
    for obj in root.findall('d:fileobject', ns):
        name = obj.find('d:filename', ns).text
        size = int(obj.find('d:filesize', ns).text)
        data = bytearray()
        for run in obj.find('d:byte_runs', ns).findall('d:byte_run', ns):
            assert int(run.get('file_offset')) == len(data), name
            if run.get('fill') is not None:
                data += bytes(int(run.get('len')))
            else:
                disk.seek(int(run.get('img_offset')))
                data += disk.read(int(run.get('len')))
        saved = open(folder + '/' + name, 'rb').read()
        digests = {h.get('type'): h.text for h in obj.findall('d:hashdigest', ns)}
        ok = (bytes(data) == saved and len(saved) == size and digests['md5'] == hashlib.md5(saved).hexdigest()
              and digests['sha256'] == hashlib.sha256(saved).hexdigest())
        print(name, obj.find('vorsa:found_path', ns).text, obj.find('d:alloc', ns).text,
              (obj.find('d:mtime', ns).text if obj.find('d:mtime', ns) is not None else '-'), 'ok' if ok else 'DIFFERS')
)PY";

class DfxmlTest : public test::SavingTest {};

TEST_F(DfxmlTest, TheReportValidatesAndItsByteRunsGiveTheSavedFiles) {
  // The folder name holds & and <, which the report must escape, and the deleted file's name holds
  // the control byte 0x01.
  const uint32_t index = AddCatalogue({
      {5, "docs & <notes>", NodeKind::Folder},
      {6, "report.txt", NodeKind::File, 100, 5000, test::kModified},
      {5, "gone\x01.bin", NodeKind::DeletedFile, 200, 700},
  });
  // A carved video of two extents, the first packet 192 bytes in.
  results.EditFoundFiles([&](PartInfo& found) {
    found.openPath = image.string();
    NodeValue video;
    video.parentId = kRootNodeId;
    video.name = "clip.mts";
    video.SetKind(NodeKind::File);
    // After the 192-byte offset kept in filesBelow, 320 bytes remain in the one-sector first
    // extent. The other 1500 bytes come from the 1536 of the second extent, giving byte runs of
    // 320 and 1500.
    video.size = 320 + 1500;
    video.filesBelow = 192;
    const Extent extents[] = {{1000, 1}, {2000, 3}};
    SetExplicitExtents(video, extents);
    StoreNode(found, video, true);
  });
  CheckAll();
  const fs::path reportPath = dir / "report.xml";
  DfxmlReport report(reportPath, {"vorsa-cli", "0.1", "vorsa-cli recover <x> --to out", image.string(),
                                  imageBytes.size()});
  std::string error;
  ASSERT_TRUE(report.Open(&error)) << error;
  SaveJob job;
  job.digests = true;
  SaveEnvironment environment;
  environment.observer = &report;
  const SaveSummary summary = SaveChecked(job, environment);
  // Three files are saved: the carved video, report.txt and the deleted file. The folder does not
  // count as a saved file.
  EXPECT_EQ(summary.saved, 3u);
  ASSERT_TRUE(report.Finish(&error)) << error;
  // Once finished, the report has no .part file left beside it.
  EXPECT_FALSE(fs::exists(reportPath.string() + ".part"));

  std::string output;
  const fs::path script = dir / "check.py";
  {
    std::ofstream out(script);
    out << kCheckReport;
  }
  // An assert or exception in the script makes it exit non-zero and prints why into output. UTF-8
  // output keeps the non-ASCII names intact.
  ASSERT_EQ(test::RunCommand("PYTHONIOENCODING=utf-8 /usr/bin/python3 '" + script.string() + "' '" + reportPath.string() + "' '" +
                                 image.string() + "' '" + (target / "Found").string() + "'",
                             &output),
            0)
      << output;
  const std::string label = results.CatalogueLabel(index).value();
  const std::string carved = results.CatalogueLabel(ResultSet::kFoundFilesIndex).value();
  // This builds the text the report's mtime should hold: the modification time in UTC, in the form
  // YYYY-MM-DDTHH:MM:SSZ.
  const std::string mtime = [] {
    char text[32];
    std::tm utc{};
    const time_t seconds = *LocalTimeOf(test::kModified);
    ::gmtime_r(&seconds, &utc);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
  }();
  // alloc is 1 for the two live files and 0 for the deleted one, and only report.txt has an mtime.
  // The saved name spells the 0x01 byte as %01, while found_path holds the substitute XmlText puts
  // in its place.
  EXPECT_EQ(output, carved + "/clip.mts clip.mts 1 - ok\n" + label + "/docs & <notes>/report.txt docs & <notes>/report.txt 1 " +
                        mtime + " ok\n" + label + "/gone%01.bin gone\xE2\x90\x81.bin 0 - ok\n");
}

TEST(XmlText, EscapesMarkupAndWhatXmlCannotHold) {
  // All five markup characters become entities.
  EXPECT_EQ(XmlText("a&b<c>'\""), "a&amp;b&lt;c&gt;&apos;&quot;");
  // The explicit length 4 keeps the embedded NUL. NUL and newline are replaced by the three-byte
  // sequences shown rather than dropped.
  EXPECT_EQ(XmlText(std::string("n\0l\n", 4)), "n\xE2\x90\x80l\xE2\x90\x8A");
  // A byte that is not valid UTF-8 becomes the Unicode replacement character.
  EXPECT_EQ(XmlText("bad\xFF"), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vorsa
