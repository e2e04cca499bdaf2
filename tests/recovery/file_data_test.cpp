// Locating and reading a found file's data: layouts from extents, the read
// loop with its policies on failing sectors, resident data.
#include "recovery/file_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "catalogue/tree.h"
#include "foundation/byte_view.h"
#include "tests/support/fake_sources.h"

namespace vorsa {
namespace {

using test::PatternByte;
using test::PatternSource;

// Collects what a read delivers.
struct Collect final : DataSink {
  std::vector<uint8_t> bytes;
  // SIZE_MAX accepts everything. A smaller value makes Take refuse the first chunk that would pass
  // it, keeping none of that chunk.
  size_t refuseAfter = SIZE_MAX;
  bool Take(std::span<const uint8_t> taken) override {
    if (bytes.size() + taken.size() > refuseAfter) return false;
    bytes.insert(bytes.end(), taken.begin(), taken.end());
    return true;
  }
};

// The bytes a PatternSource holds at [offset, offset + length).
std::vector<uint8_t> Pattern(uint64_t offset, uint64_t length) {
  std::vector<uint8_t> bytes(length);
  // Each byte depends only on its sector, (offset + i) / 512, so a read from the wrong device
  // offset shows up as wrong bytes.
  for (uint64_t i = 0; i < length; ++i) bytes[i] = PatternByte((offset + i) / 512);
  return bytes;
}

FileDataLayout Layout(std::initializer_list<Extent> extents, uint64_t size, uint64_t dataOffset = 0) {
  // On failure the test records the reason and continues with an empty layout.
  LocatedData located = ExtentLayout(std::vector<Extent>(extents), dataOffset, size);
  EXPECT_TRUE(located) << located.failure;
  return located ? *located.layout : FileDataLayout{};
}

class ReadTest : public ::testing::Test {
 protected:
  ReadOutcome Read(const FileDataLayout& layout, Collect& sink, bool readAll = false) {
    // The device ends at sector 99,999, the last of the 100,000 sectors the source holds.
    DeviceHandle device = OpenSource(source, "pattern", 99'999);
    device.handle->SetReadDeadline(std::chrono::milliseconds(2000));
    FileDataReader reader(device);
    ReadOptions options;
    options.readAll = readAll;
    return reader.Read(layout, sink, options);
  }

  std::shared_ptr<PatternSource> source = std::make_shared<PatternSource>(100'000);
};

TEST(ExtentLayout, CutsToTheSizeSkipsTheDataOffsetAndJoinsAdjacentExtents) {
  // 5 sectors and 1 byte: two extents that follow one another on the device
  // become one read; the third extent is not needed at all.
  FileDataLayout layout = Layout({{100, 4}, {104, 4}, {900, 8}}, 5 * 512 + 1);
  ASSERT_EQ(layout.pieces.size(), 1u);
  EXPECT_EQ(layout.pieces[0].deviceOffset, 100u * 512);
  EXPECT_EQ(layout.pieces[0].length, 5u * 512 + 1);

  // A rebuilt transport stream whose first packet lies 192 bytes into its
  // first extent.
  layout = Layout({{10, 1}, {50, 2}}, 320 + 1024, 192);
  ASSERT_EQ(layout.pieces.size(), 2u);
  EXPECT_EQ(layout.pieces[0].deviceOffset, 10u * 512 + 192);
  EXPECT_EQ(layout.pieces[0].length, 320u);
  EXPECT_EQ(layout.pieces[1].fileOffset, 320u);
  EXPECT_EQ(layout.CoveredBytes(), layout.size);

  // Extents that hold less than the size leave the rest uncovered.
  layout = Layout({{10, 1}}, 2000);
  // One sector covers 512 of the 2000 bytes.
  EXPECT_EQ(layout.CoveredBytes(), 512u);

  EXPECT_FALSE(ExtentLayout({}, 0, 10)) << "no extents";
  const Extent beyond[] = {{UINT64_MAX / 512, 4}};
  // The start, UINT64_MAX / 512 sectors, times 512 plus four sectors passes 2^64.
  EXPECT_FALSE(ExtentLayout(beyond, 0, 10)) << "an extent whose bytes do not fit in 64 bits";
}

TEST(LocateFileData, ByCatalogueKind) {
  PartInfo carved;
  carved.fsKind = FsKind::FoundFiles;
  CreateRootAndLostFolders(carved);
  NodeValue file;
  file.id = kFirstCarvedFileId;
  file.parentId = kRootNodeId;
  file.name = "f.jpg";
  file.SetKind(NodeKind::File);
  file.locationSector = 77;
  file.size = 1000;
  StoreNode(carved, file, false);
  LocatedData located = LocateFileData(carved, kFirstCarvedFileId);
  ASSERT_TRUE(located) << located.failure;
  // A carved file without explicit extents is taken as contiguous from its location sector: 1000
  // bytes from 77*512 = 39424.
  EXPECT_TRUE(located.layout->assumedContiguous);
  EXPECT_EQ(located.layout->pieces[0].deviceOffset, 77u * 512);
  EXPECT_EQ(located.layout->CoveredBytes(), 1000u);

  // A reassembled video names its extents; a transport stream its offset.
  NodeValue video = file;
  video.id = kFirstCarvedFileId + 1;
  // filesBelow holds the data offset for this node, giving 500*512 + 192 = 256192.
  video.filesBelow = 192;
  video.size = 300;
  const Extent extents[] = {{500, 1}};
  SetExplicitExtents(video, extents);
  StoreNode(carved, video, false);
  located = LocateFileData(carved, video.id);
  ASSERT_TRUE(located);
  EXPECT_EQ(located.layout->pieces[0].deviceOffset, 500u * 512 + 192);

  EXPECT_FALSE(LocateFileData(carved, kRootNodeId)) << "a folder";
  EXPECT_FALSE(LocateFileData(carved, 999)) << "no such node";

  // A file-system catalogue whose volume does not hold the node's data says why.
  for (FsKind kind : {FsKind::Ntfs, FsKind::Fat32, FsKind::Exfat}) {
    carved.fsKind = kind;
    located = LocateFileData(carved, kFirstCarvedFileId);
    EXPECT_FALSE(located);
    EXPECT_FALSE(located.failure.empty());
  }
}

TEST_F(ReadTest, ReadsExactlyTheSizeAcrossPiecesHolesAndTheValidLength) {
  // The file is 2058 bytes with a data offset of 100, so the first piece is 3*512 - 100 = 1436
  // bytes and the second is 622 bytes from sector 200.
  FileDataLayout layout = Layout({{100, 3}, {200, 2}}, 4 * 512 + 10, 100);
  // A hole between the two stored pieces, and zeros past the valid length.
  DataPiece hole;
  hole.kind = DataPiece::Kind::Zeros;
  hole.fileOffset = layout.pieces[0].length;
  hole.length = 700;
  // The second piece moves past the hole so file offsets stay continuous: 1436 bytes, the hole up
  // to 2136, then 622 bytes up to a size of 2758.
  layout.pieces[1].fileOffset += hole.length;
  layout.pieces.insert(layout.pieces.begin() + 1, hole);
  layout.size += hole.length;
  // validLength is 2458, so the last 300 bytes come out as zeros though the device holds pattern
  // bytes there.
  layout.validLength = layout.size - 300;

  Collect sink;
  const ReadOutcome outcome = Read(layout, sink);
  ASSERT_TRUE(outcome.ok()) << outcome.detail;
  std::vector<uint8_t> expected = Pattern(100 * 512 + 100, 3 * 512 - 100);
  expected.resize(expected.size() + 700, 0);
  // layout.size - expected.size() is 2758 - 2136 = 622 bytes.
  const std::vector<uint8_t> second = Pattern(200 * 512, layout.size - expected.size());
  expected.insert(expected.end(), second.begin(), second.end());
  std::fill(expected.end() - 300, expected.end(), 0);
  EXPECT_EQ(sink.bytes, expected);
  EXPECT_EQ(outcome.delivered, layout.size);
}

TEST_F(ReadTest, FailingSectorsFollowThePolicy) {
  // A file of three 4 MiB transfers whose second has two bad sectors.
  const uint64_t first = 1000;
  // The file is three transfers less 1000 bytes. Both bad sectors fall in the second transfer, 10
  // and 5000 sectors into it.
  const uint64_t size = 3 * FileDataReader::kTransferBytes - 1000;
  const FileDataLayout layout = Layout({{first, 3 * FileDataReader::kTransferSectors}}, size);
  source->FailSectors(first + FileDataReader::kTransferSectors + 10, 1);
  source->FailSectors(first + FileDataReader::kTransferSectors + 5000, 1);

  Collect stopped;
  ReadOutcome outcome = Read(layout, stopped);
  // Without readAll, the read ends at the first failing transfer, and only the first transfer's
  // bytes reach the sink.
  EXPECT_EQ(outcome.end, ReadEnd::ReadFailed);
  EXPECT_EQ(stopped.bytes.size(), FileDataReader::kTransferBytes) << "the first transfer is kept";
  EXPECT_EQ(outcome.failedReads, 1u);

  Collect all;
  outcome = Read(layout, all, true);
  ASSERT_TRUE(outcome.ok()) << outcome.detail;
  // failedReads counts the one failed transfer. zeroedSectors is 2 because only the two bad
  // sectors within it were replaced by zeros; the rest was delivered.
  EXPECT_EQ(outcome.failedReads, 1u);
  EXPECT_EQ(outcome.zeroedSectors, 2u);
  std::vector<uint8_t> expected = Pattern(first * 512, size);
  for (uint64_t bad : {FileDataReader::kTransferSectors + 10, FileDataReader::kTransferSectors + 5000u})
    std::fill_n(expected.begin() + static_cast<ptrdiff_t>(bad * 512), 512, 0);
  EXPECT_TRUE(all.bytes == expected) << "only the two unreadable sectors are zeros";
}

TEST_F(ReadTest, DataThatEndsEarlyIsAFailureOrZeros) {
  const FileDataLayout layout = Layout({{10, 1}}, 1500);
  Collect stopped;
  EXPECT_EQ(Read(layout, stopped).end, ReadEnd::ReadFailed);
  Collect all;
  const ReadOutcome outcome = Read(layout, all, true);
  EXPECT_TRUE(outcome.ok());
  // The 1500 - 512 = 988 bytes past the single extent come out as zeros and are counted as
  // missing.
  EXPECT_EQ(outcome.missingBytes, 1500u - 512);
  EXPECT_EQ(all.bytes.size(), 1500u);
}

TEST_F(ReadTest, SectorsPastTheDeviceEndAreUnreadableAndNoSizeOutgrowsTheDevice) {
  // The device ends at sector 99,999: a carved file that runs two sectors past it.
  const FileDataLayout layout = Layout({{99'998, 4}}, 4 * 512);
  Collect stopped;
  ReadOutcome outcome = Read(layout, stopped);
  EXPECT_EQ(outcome.end, ReadEnd::ReadFailed);
  EXPECT_NE(outcome.detail.find("past the end of the device"), std::string::npos) << outcome.detail;
  Collect all;
  outcome = Read(layout, all, true);
  ASSERT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.zeroedSectors, 2u);
  std::vector<uint8_t> expected = Pattern(99'998 * 512, 2 * 512);
  expected.resize(4 * 512, 0);
  EXPECT_EQ(all.bytes, expected);

  // Damaged metadata claiming a terabyte behind one sector of data.
  Collect huge;
  // readAll does not pad a 2^40-byte size with zeros, so the read fails after the one sector.
  outcome = Read(Layout({{10, 1}}, uint64_t{1} << 40), huge, true);
  EXPECT_EQ(outcome.end, ReadEnd::ReadFailed);
  EXPECT_EQ(huge.bytes.size(), 512u);
}

TEST_F(ReadTest, StopsWhenAskedAndWhenTheSinkRefuses) {
  const FileDataLayout layout = Layout({{0, 2 * FileDataReader::kTransferSectors}}, 2 * FileDataReader::kTransferBytes);
  FileDataReader reader(OpenSource(source, "pattern", 99'999));
  Collect sink;
  ReadOptions options;
  int asked = 0;
  // stop returns false at its first call and true after that, so one transfer is delivered before
  // the read ends as Stopped.
  options.stop = [&] { return ++asked > 1; };
  EXPECT_EQ(reader.Read(layout, sink, options).end, ReadEnd::Stopped);
  EXPECT_EQ(sink.bytes.size(), FileDataReader::kTransferBytes);

  Collect refusing;
  refusing.refuseAfter = 100;
  // The first chunk is larger than 100 bytes, so the sink refuses it and the read ends as
  // SinkFailed.
  EXPECT_EQ(reader.Read(layout, refusing, ReadOptions{}).end, ReadEnd::SinkFailed);
}

// A stand-in for a compression: each unit is stored as its bytes reversed,
// and a unit whose first byte is 0xEE is damaged.
bool ReverseUnit(std::span<const uint8_t> stored, std::span<uint8_t> unit) {
  // The decoder fails on empty input, on a first byte of 0xEE, or when the stored bytes outnumber
  // the unit's.
  if (stored.empty() || stored[0] == 0xEE || stored.size() > unit.size()) return false;
  std::reverse_copy(stored.begin(), stored.end(), unit.begin());
  return true;
}

TEST_F(ReadTest, CompressedUnitsAreDecodedAndCutToTheFile) {
  FileDataLayout layout;
  layout.size = 700;
  layout.validLength = 700;
  layout.decodeUnit = ReverseUnit;
  DataPiece unit;
  unit.kind = DataPiece::Kind::Compressed;
  unit.length = 700;
  unit.unitBytes = 1024;
  // The unit's 1024 bytes are stored in two 512-byte runs at sectors 20 and 30. They are read in
  // that order and joined before decoding.
  unit.stored = {{20 * 512, 512}, {30 * 512, 512}};
  layout.pieces = {unit};
  Collect sink;
  ASSERT_TRUE(Read(layout, sink).ok());
  std::vector<uint8_t> stored = Pattern(20 * 512, 512);
  const std::vector<uint8_t> second = Pattern(30 * 512, 512);
  stored.insert(stored.end(), second.begin(), second.end());
  // Decoding reverses the joined 1024 bytes, and only the first 700, the piece's length, reach the
  // sink.
  std::vector<uint8_t> expected(stored.rbegin(), stored.rend());
  expected.resize(700);
  EXPECT_EQ(sink.bytes, expected);

  layout.decodeUnit = nullptr;
  Collect none;
  // Without a decoder the piece ends the read as Damaged.
  EXPECT_EQ(Read(layout, none).end, ReadEnd::Damaged) << "no decoder in this build";
  layout.decodeUnit = ReverseUnit;
  // 4096 stored bytes are more than the 1024-byte unit holds.
  layout.pieces[0].stored = {{20 * 512, 4096}};
  EXPECT_EQ(Read(layout, none).end, ReadEnd::Damaged) << "stored in more bytes than the unit holds";
}

TEST(ResidentRead, TheFileSystemsReaderFillsTheDataAndItsRefusalIsReported) {
  // The source's 64 sectors are all zeros, so the text can only come from the resident callback.
  FileDataReader reader(OpenSource(std::make_shared<test::MemorySource>(std::vector<uint8_t>(64 * 512, 0)), "image", 63));
  FileDataLayout layout;
  layout.size = 11;
  // The callback writes into the output span. Returning false, with text in the error, marks a
  // refusal.
  layout.resident = ResidentData{40, 1024, [](const DeviceHandle&, std::span<uint8_t> out, std::string*) {
                                   const std::string_view text = "tiny file\r\n";
                                   std::copy(text.begin(), text.end(), out.begin());
                                   return true;
                                 }};
  std::vector<uint8_t> out(11);
  ASSERT_TRUE(ReadFileData(reader, layout, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "tiny file\r\n");

  layout.resident->read = [](const DeviceHandle&, std::span<uint8_t>, std::string* error) {
    *error = "record 7 now belongs to another file";
    return false;
  };
  // The callback's false makes ReadFileData fail.
  EXPECT_FALSE(ReadFileData(reader, layout, out)) << "the record now belongs to another file";
  layout.resident->read = nullptr;
  EXPECT_FALSE(ReadFileData(reader, layout, out)) << "no record reader";
  layout.resident->read = [](const DeviceHandle&, std::span<uint8_t>, std::string*) { return true; };
  // 5000 bytes exceed the 1024 given with the resident data, so the read fails even though the
  // callback succeeds.
  layout.size = 5000;
  std::vector<uint8_t> big(5000);
  EXPECT_FALSE(ReadFileData(reader, layout, big)) << "resident data larger than its record";
}

}  // namespace
}  // namespace vorsa
