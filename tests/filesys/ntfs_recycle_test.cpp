// The $I files of the recycle bin, both versions, and the ones to refuse.
#include "filesys/ntfs/ntfs_recycle.h"

#include <gtest/gtest.h>

namespace vorsa {
namespace {

// Byte 0 is the version and the eight bytes at 8 are the original size; the rest of the 24-byte
// header stays zero.
std::vector<uint8_t> Header(uint64_t version) {
  std::vector<uint8_t> bytes(24, 0);
  bytes[0] = static_cast<uint8_t>(version);
  bytes[8] = 0x10;  // original size 16
  return bytes;
}

// Widens each char to one UTF-16LE unit with a zero high byte, so only ASCII text comes out right.
void AppendUtf16(std::vector<uint8_t>& bytes, const std::string& text) {
  for (char c : text) bytes.insert(bytes.end(), {static_cast<uint8_t>(c), 0});
}

// Version 1 keeps the path in a fixed field of 520 bytes after the header, zero padded.
std::vector<uint8_t> Version1(const std::string& path) {
  std::vector<uint8_t> bytes = Header(1);
  AppendUtf16(bytes, path);
  bytes.resize(24 + 520, 0);
  return bytes;
}

// Version 2 stores a 4-byte count of UTF-16 units, then the path and a zero unit; callers pass the
// count, and the count includes the terminator: "D:\Reports\q3.docx" has 18 characters and is
// given 19.
std::vector<uint8_t> Version2(const std::string& path, uint32_t units) {
  std::vector<uint8_t> bytes = Header(2);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(units >> (8 * i)));
  AppendUtf16(bytes, path);
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Folders are the components before the last backslash, and the name is what follows it.
TEST(NtfsRecycleTest, BothVersionsGiveThePathItsFoldersAndItsName) {
  for (const auto& bytes : {Version1("D:\\Reports\\q3.docx"), Version2("D:\\Reports\\q3.docx", 19)}) {
    Parsed<RecycleInfo> info = ParseRecycleInfo(ByteView(bytes), 0);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->originalPath, "D:\\Reports\\q3.docx");
    EXPECT_EQ(info->folders, (std::vector<std::string>{"D:", "Reports"}));
    EXPECT_EQ(info->name, "q3.docx");
    EXPECT_EQ(info->originalSize, 16u);
  }
}

TEST(NtfsRecycleTest, InformationThatDoesNotHoldUpIsRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* field;
  };
  // A valid version 2 file with nothing but its version byte changed.
  std::vector<uint8_t> version3 = Version2("C:\\a", 5);
  version3[0] = 3;
  const Case cases[] = {
      {"shorter than its header", std::vector<uint8_t>(20, 0), "deletion time"},
      {"version 3", version3, "version"},
      {"a length past the file", Version2("C:\\a.txt", 400), "path length"},
      {"a length of 0", Version2("C:\\a.txt", 0), "path length"},
      {"an empty path", Version1(""), "original path"},
      {"a path up to the parent", Version2("C:\\x\\..\\..\\etc\\passwd", 22), "original path"},
      {"a slash in a name", Version1("C:\\a/b"), "original path"},
  };
  // Each case must be refused by the check of the named field, not merely fail.
  for (const Case& c : cases) {
    Parsed<RecycleInfo> info = ParseRecycleInfo(ByteView(c.bytes), 0);
    ASSERT_TRUE(info.damaged()) << c.what;
    EXPECT_EQ(info.damage().field, c.field) << c.what;
  }
}

}  // namespace
}  // namespace vorsa
