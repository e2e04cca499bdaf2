// File records: real ones from a volume ntfs-3g filled, each changed in one
// field to what a damaged disk holds, and the check that refuses it.
#include "layout/ntfs_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "catalogue/node_table.h"
#include "catalogue/tree.h"
#include "filesys/ntfs/ntfs_data.h"
#include "filesys/ntfs/ntfs_mft.h"
#include "filesys/parse_file_sys.h"
#include "foundation/texts.h"
#include "tests/filesys/ntfs_fixture.h"

namespace vorsa {
namespace {

namespace fs = std::filesystem;

// The raw bytes (as on disk, before the fixup) of the record of the file at
// `path` on the fixture volume, and where they lie in the image.
struct RawRecord {
  std::vector<uint8_t> bytes;
  uint64_t imageOffset = 0;
};

RawRecord RecordOf(const std::string& path) {
  const fs::path image = test::NtfsFixture() / "volume.img";
  PartInfo part = test::ImagePartition(image);
  EXPECT_TRUE(ParseNtfsVolume(part, ParseJob{}));
  uint32_t id = kRootNodeId;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = std::min(path.find('/', start), path.size());
    const auto child = FindChildByName(part, id, path.substr(start, end - start));
    if (!child) {
      ADD_FAILURE() << path;
      return {};
    }
    id = *child;
    start = end + 1;
  }
  const auto device = OpenPartition(part);
  Parsed<NtfsVolume> volume = OpenNtfsVolume(part, *device);
  const uint64_t sector = volume->RecordSector(id).value();
  const std::vector<uint8_t> all = test::ReadFile(image);
  RawRecord raw;
  raw.imageOffset = sector * kSectorSize;
  raw.bytes.assign(all.begin() + static_cast<ptrdiff_t>(raw.imageOffset),
                   all.begin() + static_cast<ptrdiff_t>(raw.imageOffset + volume->recordBytes));
  return raw;
}

uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return Get16(b, at) | uint32_t{Get16(b, at + 2)} << 16; }
void Put(std::vector<uint8_t>& b, size_t at, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) b[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The offset of the first attribute of `type` in a raw record.
size_t AttributeAt(const std::vector<uint8_t>& b, uint32_t type) {
  for (size_t at = Get16(b, 20); at + 8 <= b.size() && Get32(b, at) != kAttrEnd; at += Get32(b, at + 4))
    if (Get32(b, at) == type) return at;
  ADD_FAILURE() << "no attribute " << type;
  return 0;
}

// What writing a record does to it: every stride's last two bytes go to the
// update sequence array and the sequence number takes their place.
void Protect(std::vector<uint8_t>& b) {
  const size_t array = Get16(b, 4);
  for (size_t stride = 1; stride * 512 <= b.size(); ++stride) {
    const size_t end = stride * 512 - 2;
    Put(b, array + 2 * stride, Get16(b, end), 2);
    Put(b, end, Get16(b, array), 2);
  }
}

struct Case {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> change;
  const char* field;  // of the damage; "" for NotThis
};

void ExpectRefused(const RawRecord& record, const Case& c) {
  std::vector<uint8_t> bytes = record.bytes;
  c.change(bytes);
  Parsed<MftRecord> parsed = ParseMftRecord(bytes, record.imageOffset);
  if (std::string(c.field).empty()) {
    EXPECT_TRUE(parsed.notThis()) << c.what;
    return;
  }
  ASSERT_TRUE(parsed.damaged()) << c.what;
  EXPECT_EQ(parsed.damage().field, c.field) << c.what << ": " << parsed.damage().Describe();
}

TEST(NtfsRecordTest, ARealRecordDecodesWithItsNameTimesAndRuns) {
  const RawRecord raw = RecordOf("fragmented.bin");
  std::vector<uint8_t> bytes = raw.bytes;
  Parsed<MftRecord> record = ParseMftRecord(bytes, raw.imageOffset);
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->InUse());
  EXPECT_FALSE(record->IsDirectory());
  EXPECT_EQ(record->name->name, "fragmented.bin");
  EXPECT_EQ(record->name->parent.record, kRootRecord);
  ASSERT_EQ(record->data.size(), 1u);
  EXPECT_EQ(record->data[0].realSize, 40u * 4096 + 123);
  EXPECT_NE(record->info->modified, 0u);
}

TEST(NtfsRecordTest, ADamagedRecordIsRefusedByTheCheckOfItsField) {
  const RawRecord file = RecordOf("fragmented.bin");
  const Case cases[] = {
      {"no signature", [](auto& b) { b[0] = 'X'; }, ""},
      {"marked bad", [](auto& b) { std::copy_n("BAAD", 4, b.begin()); }, "signature"},
      {"torn second stride", [](auto& b) { b[1022] ^= 0xFF; }, "stride ending"},
      {"array inside the header", [](auto& b) { Put(b, 4, 2, 2); }, "update sequence offset"},
      {"array count for 4096 bytes", [](auto& b) { Put(b, 6, 9, 2); }, "update sequence count"},
      {"allocated size of a 4096-byte record", [](auto& b) { Put(b, 28, 4096, 4); }, "bytes allocated"},
      {"bytes in use past the record", [](auto& b) { Put(b, 24, 2048, 4); }, "bytes in use"},
      {"first attribute past the bytes in use", [](auto& b) { Put(b, 20, 1016, 2); }, "first attribute offset"},
      {"first attribute inside the array", [](auto& b) { Put(b, 20, 48, 2); }, "first attribute offset"},
      {"attribute of no length", [](auto& b) { Put(b, Get16(b, 20) + 4, 0, 4); }, "length"},
      {"attribute longer than the bytes in use",
       [](auto& b) { Put(b, AttributeAt(b, kAttrData) + 4, 1024, 4); }, "length"},
      {"attribute length near 4 GiB", [](auto& b) { Put(b, AttributeAt(b, kAttrData) + 4, 0xFFFFFFF8, 4); },
       "length"},
      {"name past the attribute", [](auto& b) { Put(b, AttributeAt(b, kAttrData) + 9, 200, 1); }, "name offset"},
      {"value past the attribute",
       [](auto& b) { Put(b, AttributeAt(b, kAttrStandardInformation) + 16, 0x10000, 4); }, "value offset"},
      {"standard information too short",
       [](auto& b) { Put(b, AttributeAt(b, kAttrStandardInformation) + 16, 16, 4); }, "value length"},
      {"unknown name space", [](auto& b) { Put(b, AttributeAt(b, kAttrFileName) + 24 + 65, 7, 1); }, "namespace"},
      {"name past its value", [](auto& b) { Put(b, AttributeAt(b, kAttrFileName) + 24 + 64, 250, 1); }, "name"},
      {"mapping pairs past the attribute",
       [](auto& b) { Put(b, AttributeAt(b, kAttrData) + 32, 0x400, 2); }, "mapping pairs offset"},
      {"real size above the allocated size",
       [](auto& b) { Put(b, AttributeAt(b, kAttrData) + 48, 1ULL << 40, 8); }, "real size"},
      {"highest VCN before the lowest", [](auto& b) { Put(b, AttributeAt(b, kAttrData) + 16, 5000, 8); },
       "highest VCN"},
      {"no end marker", [](auto& b) { Put(b, AttributeAt(b, kAttrData) + 4, Get32(b, 24) - AttributeAt(b, kAttrData), 4); },
       "attribute type"},
  };
  for (const Case& c : cases) ExpectRefused(file, c);
}

// Run lists whose runs have no clusters, start before the volume or do not
// cover their extent: the record decodes, its data stream is refused with
// the run's fault.
TEST(NtfsRecordTest, RunListsThatDoNotHoldUpRefuseTheDataStream) {
  const RawRecord file = RecordOf("fragmented.bin");
  struct RunCase {
    const char* what;
    std::vector<uint8_t> pairs;  // written at the mapping pairs offset
    const char* field;
  };
  const RunCase cases[] = {
      {"a run of no clusters", {0x21, 0x00, 0x10, 0x00, 0x00}, "run length"},
      {"a run before the volume's start", {0x21, 0x01, 0xFF, 0xFF, 0x00}, "run offset"},
      {"runs short of the extent's clusters", {0x21, 0x01, 0x10, 0x00, 0x00}, "highest VCN"},
  };
  for (const RunCase& c : cases) {
    // Changed in the record as the fixup leaves it, then stored again: the
    // pairs may cross a stride's ending.
    std::vector<uint8_t> bytes = file.bytes;
    ASSERT_FALSE(ApplyFixup(bytes, 42, "MFT record", 0));
    const size_t data = AttributeAt(bytes, kAttrData);
    const size_t pairs = data + Get16(bytes, data + 32);
    std::fill(bytes.begin() + static_cast<ptrdiff_t>(pairs),
              bytes.begin() + static_cast<ptrdiff_t>(data + Get32(bytes, data + 4)), 0);
    std::copy(c.pairs.begin(), c.pairs.end(), bytes.begin() + static_cast<ptrdiff_t>(pairs));
    Protect(bytes);
    Parsed<MftRecord> record = ParseMftRecord(bytes, file.imageOffset);
    ASSERT_TRUE(record) << c.what;
    record.value().recordNumber = 100;
    Parsed<DataStream> stream = AssembleDataStream(*record, nullptr, {}, 4096, file.imageOffset);
    ASSERT_TRUE(stream.damaged()) << c.what;
    EXPECT_EQ(stream.damage().field, c.field) << c.what << ": " << stream.damage().Describe();
  }
}

TEST(NtfsRecordTest, TheFixupPutsBackEveryStrideEnding) {
  const RawRecord file = RecordOf("Documents/readme.txt");
  std::vector<uint8_t> bytes = file.bytes;
  const uint16_t sequence = Get16(bytes, Get16(bytes, 4));
  EXPECT_EQ(Get16(bytes, 510), sequence);
  EXPECT_EQ(Get16(bytes, 1022), sequence);
  EXPECT_FALSE(ApplyFixup(bytes, 42, "MFT record", 0));
  EXPECT_EQ(Get16(bytes, 510), Get16(file.bytes, Get16(bytes, 4) + 2));
  EXPECT_EQ(Get16(bytes, 1022), Get16(file.bytes, Get16(bytes, 4) + 4));
  // A damaged block is left as it was read.
  std::vector<uint8_t> torn = file.bytes;
  torn[1023] ^= 1;
  const std::vector<uint8_t> before = torn;
  EXPECT_TRUE(ApplyFixup(torn, 42, "MFT record", 0));
  EXPECT_TRUE(torn == before);
}

TEST(NtfsRecordTest, ReferencesToAFreedRecordAnswerToTheSequenceBeforeTheFree) {
  struct Sequences {
    uint16_t referenced, current;
    bool inUse, matches;
  };
  const Sequences cases[] = {
      {5, 5, true, true},    {5, 6, true, false},   {5, 6, false, true},  {5, 7, false, false},
      {0xFFFF, 1, false, true}, {0, 9, true, true},  {6, 5, false, false},
  };
  for (const Sequences& c : cases)
    EXPECT_EQ(ReferenceMatches(c.referenced, c.current, c.inUse), c.matches)
        << c.referenced << " -> " << c.current << (c.inUse ? " in use" : " free");
}

TEST(NtfsRecordTest, Win32NamesWinPosixNamesFillInDosNamesNever) {
  EXPECT_TRUE(NameReplaces(1, true));
  EXPECT_TRUE(NameReplaces(3, true));
  EXPECT_TRUE(NameReplaces(0, false));
  EXPECT_FALSE(NameReplaces(0, true));
  EXPECT_FALSE(NameReplaces(2, false));
}

TEST(NtfsRecordTest, AttributeListEntriesAreCheckedAgainstTheList) {
  // type 0x80, length 32, unnamed, VCN 216, record 906 sequence 3
  std::vector<uint8_t> entry(32, 0);
  Put(entry, 0, 0x80, 4);
  Put(entry, 4, 32, 2);
  Put(entry, 7, 26, 1);
  Put(entry, 8, 216, 8);
  Put(entry, 16, 906 | uint64_t{3} << 48, 8);
  Parsed<std::vector<AttributeListEntry>> list = DecodeAttributeList(ByteView(entry), 0);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].lowestVcn, 216u);
  EXPECT_EQ((*list)[0].segment.record, 906u);
  EXPECT_EQ((*list)[0].segment.sequence, 3);

  std::vector<uint8_t> past = entry;
  Put(past, 4, 40, 2);
  EXPECT_EQ(DecodeAttributeList(ByteView(past), 0).damage().field, "entry length");
  std::vector<uint8_t> cut(entry.begin(), entry.begin() + 20);
  EXPECT_TRUE(DecodeAttributeList(ByteView(cut), 0).damaged());
  std::vector<uint8_t> named = entry;
  Put(named, 6, 10, 1);
  EXPECT_EQ(DecodeAttributeList(ByteView(named), 0).damage().field, "name offset");
}

// Two folders that name each other as parent, and a file named like a folder
// link: the catalogue parses, the cycle goes to the lost files, and the file
// keeps its name (what shows and saves it makes the name harmless).
TEST(NtfsRecordTest, ParentCyclesDoNotHangAndLinkNamesAreKept) {
  InstallTexts({{"FileLost", "Lost Files"}, {"RecycleBin", "Recycle Bin"}});
  test::TempDir dir;
  const fs::path image = dir / "volume.img";
  fs::copy_file(test::NtfsFixture() / "volume.img", image);
  std::vector<uint8_t> all = test::ReadFile(image);
  const RawRecord a = RecordOf("Documents/Reports");
  const RawRecord b = RecordOf("Documents/Reports/2024");
  const RawRecord f = RecordOf("Documents/readme.txt");
  const uint32_t aNumber = Get32(a.bytes, 44);
  const uint32_t bNumber = Get32(b.bytes, 44);
  // a's parent becomes b (b's parent is a already).
  Put(all, a.imageOffset + AttributeAt(a.bytes, kAttrFileName) + 24, bNumber | uint64_t{Get16(b.bytes, 16)} << 48, 8);
  // readme.txt is renamed "." (one UTF-16 unit).
  const size_t name = f.imageOffset + AttributeAt(f.bytes, kAttrFileName) + 24;
  Put(all, name + 64, 1, 1);
  Put(all, name + 66, '.', 2);
  test::WriteFile(image, all);

  PartInfo part = test::ImagePartition(image);
  ParseDiagnostics diagnostics;
  ASSERT_TRUE(ParseNtfsVolume(part, ParseJob{nullptr, &diagnostics, RecoveryMode::DeepScan}));
  const FileNode* first = GetNode(part, aNumber);
  const FileNode* second = GetNode(part, bNumber);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first->parentId == kLostNodeId || second->parentId == kLostNodeId);
  const FileNode* link = GetNode(part, Get32(f.bytes, 44));
  ASSERT_TRUE(link);
  EXPECT_EQ(NameOf(part, *link), ".");
  EXPECT_EQ(diagnostics.skippedCount(), 0u);
}

}  // namespace
}  // namespace vorsa
