/*
 * Checks the saved-scan file format from both ends. AppendHitRecord is held to exact little-endian
 * bytes for each kind of hit. WriteScanData followed by ReadScanData must give a whole file in
 * layout order that reads back equal. ReadScanData must refuse damaged, cut-short, stopped or
 * missing saves with a LoadRefusal and a reason that names the field and its offset. SaveParts
 * builds a valid save field by field so that each damage case changes one value or byte of it, and
 * Load writes those bytes to a temporary file and reads them against ThreeChunkDevice.
 */
#include "persist/saved_scan_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "carve/file_types.h"
#include "tests/persist/saved_scan_bytes.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using test::LeBytes;

// A device of three chunks.
constexpr uint64_t kDeviceSectors = 3 * kChunkSectors - 100;
// The identity has 55 characters, so it takes 110 bytes as UTF-16. The offsets in the refusal
// reasons below are counted from that: the chunk map length sits at +118, the map at +122 and the
// hit count at +149.
constexpr char kIdentity[] = "kind=image\npath=/images/card.img\nsectors=49052\nfirst=ab";

// The device a save must match: three chunks of kDeviceSectors sectors in all. Its sameDevice
// check gives no difference for kIdentity and the text "another device" for any other identity,
// which is the text the other-device refusal case looks for.
SaveExpectation ThreeChunkDevice() {
  SaveExpectation expected;
  expected.chunkCount = 3;
  expected.diskSectorCount = kDeviceSectors;
  expected.sameDevice = [](const std::string& identity) -> std::optional<std::string> {
    if (identity == kIdentity) return std::nullopt;
    return "another device";
  };
  return expected;
}

// The sector ends in 0x55 0xAA, the boot signature, after 510 bytes of fill. It is the 512-byte
// copy that the boot-sector kinds carry as their payload.
std::vector<uint8_t> SectorOf(uint8_t fill) {
  std::vector<uint8_t> sector(512, fill);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

TypeId TypeOf(const char* file) { return TypeIdFromFileName(file); }

// A save of `hits` at `path`: a scan of the three chunks with two done.
void WriteSave(const std::filesystem::path& path, const HitStore& hits) {
  // The head marks chunks 0 and 1 with state 2 and chunk 2 with state 0. The position is the start
  // of chunk 2, and the range runs from 0 to the end of chunk 3. ASSERT in a void helper ends only
  // this helper, so a failed write lets the calling test go on.
  const SavedScanHead head{kIdentity, {2, 2, 0}, 2 * kChunkSectors, 0, 3 * kChunkSectors};
  BufferedSaveFile out = BufferedSaveFile::ForWriting(path);
  std::string error;
  ASSERT_TRUE(WriteScanData(out, head, hits, {}, &error)) << error;
  ASSERT_TRUE(out.Close()) << out.error();
}

// Each kind of hit as the format lays it out: the 18-byte head (kind,
// flags, sector, second value), then the payload of its kind.
TEST(SavedScanFile, WritesEveryPayloadKindByteForByte) {
  // Kind bytes of file types are looked up by file name, so the expected bytes follow whatever ids
  // those names map to.
  const uint8_t jpg = static_cast<uint8_t>(TypeOf("a.jpg"));
  const uint8_t doc = static_cast<uint8_t>(TypeOf("a.doc"));
  struct Case {
    const char* what;
    SectorInfo hit;
    // The expected bytes are built little-endian by LeBytes, with derived fields written as
    // expressions. For example, a run summary's end sector is 0x5000 + 0x123456 / 512 + 1, that is
    // 2331 sectors past its start, because 0x123456 bytes fill 2330 whole sectors and part of one
    // more.
    std::vector<uint8_t> bytes;
  };
  // A name text length counts UTF-16 bytes including the terminator. "Quarterly report" has 16
  // characters, giving 32 + 2 = 34. "Bericht über Köln" gives 36, because ü and ö are one unit
  // each. In the moov case the value 0x1'0000'0042 is written as its low 32 bits, 0x42. The five
  // low bytes after that table are 0x00, 0x67 and 0x42, then zeros for the two values the table
  // lacks.
  const Case cases[] = {
      {"a file type without a name text: byte count 0",
       test::Hit(jpg, 0x1234, 4, 56789),
       LeBytes().U8(jpg).U8(4).U64(0x1234).U64(56789).U32(0).bytes()},
      {"a file type with its name text, terminator included",
       test::NamedHit(doc, 0x2000, 4, 24576, "Quarterly report"),
       LeBytes().U8(doc).U8(4).U64(0x2000).U64(24576).U32(34).Utf16("Quarterly report").U16(0).bytes()},
      {"a name text beyond ASCII counts UTF-16 units",
       test::NamedHit(doc, 0x2000, 3, 0, "Bericht über Köln"),
       LeBytes().U8(doc).U8(3).U64(0x2000).U64(0).U32(36).Utf16("Bericht über Köln").U16(0).bytes()},
      {"MBR: the sector copy", test::BootHit(kKindMbr, 0, 0x11),
       LeBytes().U8(221).U8(0).U64(0).U64(0).Raw(SectorOf(0x11)).bytes()},
      {"EBR", test::BootHit(kKindEbr, 124928, 0x12),
       LeBytes().U8(222).U8(0).U64(124928).U64(0).Raw(SectorOf(0x12)).bytes()},
      {"NTFS boot sector", test::BootHit(kKindNtfsBoot, 2048, 0x23),
       LeBytes().U8(223).U8(0).U64(2048).U64(0).Raw(SectorOf(0x23)).bytes()},
      {"FAT16 boot sector", test::BootHit(kKindFat16Boot, 145408, 0x26),
       LeBytes().U8(226).U8(0).U64(145408).U64(0).Raw(SectorOf(0x26)).bytes()},
      {"FAT32 boot sector", test::BootHit(kKindFat32Boot, 51200, 0x28),
       LeBytes().U8(228).U8(0).U64(51200).U64(0).Raw(SectorOf(0x28)).bytes()},
      {"exFAT boot sector", test::BootHit(kKindExfatBoot, 126976, 0x33),
       LeBytes().U8(233).U8(0).U64(126976).U64(0).Raw(SectorOf(0x33)).bytes()},
      {"file record: the 37-byte summary (references written as none), its name, its run list",
       test::RecordHit(8200, 42, "Café.txt", {0x31, 0x12, 0x34, 0x56, 0x00}),
       LeBytes()
           .U8(224).U8(0).U64(8200).U64(0)
           .U32(5).U32(42).U32(0).U32(0).U16(8).U16(5).U64(70000).U64(73728).U8(kDigestInUse)
           .Utf16("Café.txt").Raw({0x31, 0x12, 0x34, 0x56, 0x00})
           .bytes()},
      {"index record: the owning directory",
       [] {
         // The payload of an index record is the owning directory's 4-byte number, so the expected
         // bytes end in U32(37).
         SectorInfo hit = test::Hit(kKindIndexRecord, 9000);
         hit.detail = IndexOwner{37};
         return hit;
       }(),
       LeBytes().U8(225).U8(0).U64(9000).U64(0).U32(37).bytes()},
      {"FAT folder: the clusters of \".\" and \"..\"",
       [] {
         // Two 4-byte clusters follow the head, the first for "." and the second for "..". The
         // value 0x12345 checks that more than the low half is written.
         SectorInfo hit = test::Hit(kKindFatDirectory, 60000);
         hit.detail = FolderClusters{0x12345, 2};
         return hit;
       }(),
       LeBytes().U8(231).U8(0).U64(60000).U64(0).U32(0x12345).U32(2).bytes()},
      {"the kinds without payload: head only", test::Hit(kKindExfatDirectory, 130000),
       LeBytes().U8(235).U8(0).U64(130000).U64(0).bytes()},
      {"GPT header", test::Hit(kKindGptHeader, 1), LeBytes().U8(236).U8(0).U64(1).U64(0).bytes()},
      {"ftyp: the atom's size once more", test::Hit(kVideoFtyp, 0x3000, 0, 32),
       LeBytes().U8(200).U8(0).U64(0x3000).U64(32).U64(32).bytes()},
      {"moov with flags 4: the 56-byte summary (list slot none), then a table of one element",
       test::MoovHit(0x3010, 16, {0x1000, 0x1234567, 0x1'0000'0042}),
       LeBytes()
           .U8(201).U8(4).U64(0x3010).U64(0)
           .U64(0x3010 * 512 + 16).U32(0x2345).U32(0x5A6B7C8D).Fill(32, 0).U32(754).U32(0)
           .U32(1).U32(3).U32(0x1000).U32(0x1234567).U32(0x42).U8(0x00).U8(0x67).U8(0x42).U8(0).U8(0)
           .bytes()},
      {"moov that is no movie: head only", test::Hit(kVideoMoov, 0x3020, 5),
       LeBytes().U8(201).U8(5).U64(0x3020).U64(0).bytes()},
      {"mdat with flags 4: position and size",
       [] {
         // The mdat payload is its byte position and its size, 8 bytes each. A size above 4 GiB
         // checks that the upper half is kept.
         SectorInfo hit = test::Hit(kVideoMdat, 0x3030, 4);
         hit.detail = std::make_shared<const MdatInfo>(MdatInfo{0x3030 * 512 + 8, 0x1'2345'6789});
         return hit;
       }(),
       LeBytes().U8(202).U8(4).U64(0x3030).U64(0).U64(0x3030 * 512 + 8).U64(0x1'2345'6789).bytes()},
      {"sample starts: a table of one element, the low bytes of its first five values after it",
       test::SampleHit(kVideoSample20, kChunkSectors, {0x10, 0x1234, 0x20001, 0x7FFFFC, 0x123, 0x456}),
       LeBytes()
           .U8(204).U8(4).U64(kChunkSectors).U64(0)
           .U32(1).U32(6).U32(0x10).U32(0x1234).U32(0x20001).U32(0x7FFFFC).U32(0x123).U32(0x456)
           .U8(0x10).U8(0x34).U8(0x01).U8(0xFC).U8(0x23)
           .bytes()},
      {"sample chains without flags 4: head only", test::Hit(kVideoSampleChains, kChunkSectors),
       LeBytes().U8(203).U8(0).U64(kChunkSectors).U64(0).bytes()},
      {"a transport-stream run starting its stream: the 68-byte run summary",
       test::RunHit(kVideoMtsHead, 0x5000),
       LeBytes()
           .U8(207).U8(5).U64(0x5000).U64(0)
           .U32(1).U64(0x5000).U32(128).U64(0x123456).U32(3).U32(0).U32(0xFFFFFFFF).U32(0xFFFFFFFF)
           .U64(0x5000 + 0x123456 / 512 + 1).U32(0x2345).U32(9).U32(15).U32(0xFFFFFFFF).U32(0xFFFFFFFF)
           .bytes()},
      {"a run starting inside its stream", test::RunHit(kVideoMtsPart, 0x6000),
       LeBytes()
           .U8(208).U8(5).U64(0x6000).U64(0)
           .U32(2).U64(0x6000).U32(128).U64(0x123456).U32(3).U32(0).U32(0xFFFFFFFF).U32(0xFFFFFFFF)
           .U64(0x6000 + 0x123456 / 512 + 1).U32(0x2345).U32(9).U32(15).U32(0xFFFFFFFF).U32(0xFFFFFFFF)
           .bytes()},
  };
  // Each case starts from an empty buffer, so the comparison covers exactly one record. A failed
  // append stops the whole test at that case.
  for (const Case& c : cases) {
    std::vector<uint8_t> written;
    std::string error;
    ASSERT_TRUE(AppendHitRecord(c.hit, written, &error)) << c.what << ": " << error;
    EXPECT_EQ(written, c.bytes) << c.what;
  }
}

// The whole file of a small save, and what reading it back gives.
TEST(SavedScanFile, WritesTheWholeFileInLayoutOrderAndReadsItBackEqual) {
  const uint8_t jpg = static_cast<uint8_t>(TypeOf("a.jpg"));
  HitStore hits;
  // Chunk 0 holds an MBR hit and a jpg hit. Chunk 1 holds a file record with the one-character
  // name "a" and no run list. Chunk 2 holds nothing.
  hits.StoreChunkHits(0, {test::BootHit(kKindMbr, 0, 0x11), test::Hit(jpg, 4096, 4, 9000)});
  hits.StoreChunkHits(kChunkSectors, {test::RecordHit(kChunkSectors + 8, 7, "a", {})});
  test::TempDir dir;
  WriteSave(dir / "Save.dat", hits);

  // Layout order is: magic, the identity's byte length and its UTF-16 text, map length 3 and the
  // three states, position, range start, range end, hit count 3, then the records in sector order.
  LeBytes expected;
  expected.Text("RVD1").U32(std::string_view(kIdentity).size() * 2).Utf16(kIdentity);
  expected.U32(3).U8(2).U8(2).U8(0);
  expected.U64(2 * kChunkSectors).U64(0).U64(3 * kChunkSectors).U32(3);
  expected.U8(221).U8(0).U64(0).U64(0).Raw(SectorOf(0x11));
  expected.U8(jpg).U8(4).U64(4096).U64(9000).U32(0);
  expected.U8(224).U8(0).U64(kChunkSectors + 8).U64(0);
  // The file record's name length is 1 character and its run list is 0 bytes. No terminator
  // follows the name, unlike the name texts of file types.
  expected.U32(5).U32(7).U32(0).U32(0).U16(1).U16(0).U64(70000).U64(73728).U8(kDigestInUse).Utf16("a");
  EXPECT_EQ(test::ReadFile(dir / "Save.dat"), expected.bytes());

  BufferedSaveFile in = BufferedSaveFile::ForReading(dir / "Save.dat");
  std::vector<std::pair<uint64_t, uint64_t>> told;
  // The progress callback receives records done and the total, and its last call must report 3 of
  // 3.
  LoadedScan loaded = ReadScanData(in, ThreeChunkDevice(), {}, [&](uint64_t done, uint64_t total) {
    told.emplace_back(done, total);
  });
  ASSERT_TRUE(loaded) << loaded.reason;
  EXPECT_EQ(loaded.scan->head.identity, kIdentity);
  EXPECT_EQ(loaded.scan->head.chunkMap, (std::vector<uint8_t>{2, 2, 0}));
  EXPECT_EQ(loaded.scan->head.position, 2 * kChunkSectors);
  EXPECT_EQ(loaded.scan->head.rangeEnd, 3 * kChunkSectors);
  std::vector<SectorInfo> original;
  // The loaded hits are compared with the collected ones index by index, so the file must keep the
  // order CollectHits gives.
  hits.CollectHits(original, false);
  ASSERT_EQ(loaded.scan->hits.size(), original.size());
  for (size_t i = 0; i < original.size(); ++i) test::ExpectSameHit(loaded.scan->hits[i], original[i]);
  EXPECT_EQ(told.back(), (std::pair<uint64_t, uint64_t>{3, 3}));

  // A scan that found nothing ends with a count of 0 after the three positions.
  WriteSave(dir / "Empty.dat", HitStore());
  const std::vector<uint8_t> bytes = test::ReadFile(dir / "Empty.dat");
  // The 153 bytes are 4 for the magic, 4 for the identity length, 110 for the identity, 4 for the
  // map length, 3 for the states, 24 for the three positions and 4 for the count.
  ASSERT_EQ(bytes.size(), 4 + 4 + std::string_view(kIdentity).size() * 2 + 4 + 3 + 24 + 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), std::vector<uint8_t>(4, 0));
}

// The video records read back as they were written; of a stream run only
// the counters of the streams the record has a place for.
TEST(SavedScanFile, ReadsVideoRecordsBackEqual) {
  HitStore hits;
  SectorInfo mdat = test::Hit(kVideoMdat, 0x3030, 4);
  mdat.detail = std::make_shared<const MdatInfo>(MdatInfo{0x3030 * 512 + 8, 0x1'2345'6789});
  // Chunk 0 mixes video kinds with and without payload: a moov with a table and one with flags 5
  // and no payload, an mdat and a run starting its stream.
  hits.StoreChunkHits(0, {test::Hit(kVideoFtyp, 0x3000, 0, 32), test::MoovHit(0x3010, 16, {0x1000, 0x1234567}),
                          test::Hit(kVideoMoov, 0x3020, 5), mdat, test::RunHit(kVideoMtsHead, 0x3040)});
  // Chunk 1 holds sample hits of three, zero and one values, so empty and single-element tables
  // must round-trip too.
  hits.StoreChunkHits(kChunkSectors, {test::SampleHit(kVideoSampleChains, kChunkSectors, {1, 2, 3}),
                                      test::SampleHit(kVideoSample01, kChunkSectors, {}),
                                      test::SampleHit(kVideoSampleNal, kChunkSectors, {0x7FFFFF}),
                                      test::RunHit(kVideoMtsPart, kChunkSectors + 5)});
  test::TempDir dir;
  WriteSave(dir / "Save.dat", hits);
  BufferedSaveFile in = BufferedSaveFile::ForReading(dir / "Save.dat");
  // No stop check and no progress callback are passed.
  LoadedScan loaded = ReadScanData(in, ThreeChunkDevice(), {}, {});
  ASSERT_TRUE(loaded) << loaded.reason;
  std::vector<SectorInfo> original;
  hits.CollectHits(original, false);
  ASSERT_EQ(loaded.scan->hits.size(), original.size());
  for (size_t i = 0; i < original.size(); ++i) test::ExpectSameHit(loaded.scan->hits[i], original[i]);
}

// A save as the format lays it out, with the parts a damaged one changes.
struct SaveParts {
  std::string magic = "RVD1";
  std::optional<uint32_t> identityBytes;  // the identity's own length when not given
  std::string identity = kIdentity;
  // As with identityBytes, when this is empty Bytes writes the map's real length.
  std::optional<uint32_t> mapBytes;
  std::vector<uint8_t> map = {2, 2, 0};
  uint64_t position = 2 * kChunkSectors, rangeStart = 0, rangeEnd = 3 * kChunkSectors;
  // When this is empty, the number of records is written.
  std::optional<uint32_t> count;
  // Six records in rising sector order, whose bytes the damage cases index into directly. Any
  // change here moves the offsets those cases rely on.
  std::vector<std::vector<uint8_t>> records = {
      LeBytes().U8(221).U8(0).U64(0).U64(0).Raw(SectorOf(0x11)).bytes(),
      LeBytes().U8(40).U8(4).U64(4096).U64(9000).U32(4).Utf16("a").U16(0).bytes(),
      LeBytes().U8(224).U8(0).U64(20000).U64(0).U32(5).U32(7).U32(0).U32(0).U16(1).U16(2).U64(1).U64(8).U8(1)
          .Utf16("b").U8(0x11).U8(0x22).bytes(),
      LeBytes().U8(231).U8(0).U64(30000).U64(0).U32(9).U32(2).bytes(),
      LeBytes().U8(201).U8(4).U64(40000).U64(0)
          .U64(40000 * 512 + 16).U32(0x2345).U32(1).Fill(32, 0).U32(754).U32(0)
          .U32(1).U32(2).U32(0x100).U32(0x200).Fill(5, 0).bytes(),
      LeBytes().U8(207).U8(5).U64(45000).U64(0)
          .U32(1).U64(45000).U32(0).U64(4096).U32(0).U32(1).U32(0xFFFFFFFF).U32(0xFFFFFFFF)
          .U64(45008).U32(4096).U32(7).U32(5).U32(0xFFFFFFFF).U32(0xFFFFFFFF).bytes(),
  };
  // Bytes appended after the last record; empty in a valid save.
  std::vector<uint8_t> tail;

  // Writes the fields in file order and fills each unset length or count from the data, so that a
  // case can make one field disagree with what follows it.
  std::vector<uint8_t> Bytes() const {
    LeBytes b;
    b.Text(magic).U32(identityBytes.value_or(static_cast<uint32_t>(identity.size() * 2))).Utf16(identity);
    b.U32(mapBytes.value_or(static_cast<uint32_t>(map.size()))).Raw(map);
    b.U64(position).U64(rangeStart).U64(rangeEnd).U32(count.value_or(static_cast<uint32_t>(records.size())));
    for (const auto& record : records) b.Raw(record);
    return b.Raw(tail).bytes();
  }
};

// Writes the bytes into a fresh temporary folder and reads them against ThreeChunkDevice. The stop
// check is passed through so a caller can end the load early.
LoadedScan Load(const std::vector<uint8_t>& bytes, const std::function<bool()>& stop = {}) {
  test::TempDir dir;
  test::WriteFile(dir / "Save.dat", bytes);
  BufferedSaveFile in = BufferedSaveFile::ForReading(dir / "Save.dat");
  return ReadScanData(in, ThreeChunkDevice(), stop, {});
}

TEST(SavedScanFile, RefusesDamagedSavesWithTheirReason) {
  // The unchanged parts must load, so each refusal below comes from its one change alone.
  ASSERT_TRUE(Load(SaveParts().Bytes())) << Load(SaveParts().Bytes()).reason;
  using Change = std::function<void(SaveParts&)>;
  struct Case {
    const char* what;
    Change change;
    LoadRefusal refusal;
    const char* reason;  // a part of the reason given
  };
  // In a record, byte 0 is the kind, byte 1 the flags, and bytes 2 to 9 the sector. Setting
  // records[3][9] to 1 sets the sector's top byte and puts it past the device. In records[1] the
  // name text length occupies bytes 18 to 21: writing 3 makes it odd, and 0x10 at byte 19 makes it
  // 4 + 0x1000 = 4100 bytes. Byte 24 is the terminator's low byte.
  const Case cases[] = {
      {"wrong magic", [](SaveParts& s) { s.magic = "RVD2"; }, LoadRefusal::Damaged, "'magic' at +0: not \"RVD1\""},
      {"identity longer than 512 bytes", [](SaveParts& s) { s.identityBytes = 514; }, LoadRefusal::Damaged,
       "'identity length' at +4: longer than 512 bytes"},
      {"identity of an odd length", [](SaveParts& s) { s.identityBytes = 7; }, LoadRefusal::Damaged,
       "not a whole number of UTF-16 units"},
      {"another device", [](SaveParts& s) { s.identity = "kind=disk"; }, LoadRefusal::OtherDevice, "another device"},
      {"a chunk map over 8 MiB", [](SaveParts& s) { s.mapBytes = 8 * 1024 * 1024 + 1; }, LoadRefusal::Damaged,
       "'chunk map length'"},
      {"a chunk map longer than the file", [](SaveParts& s) { s.mapBytes = 100000; }, LoadRefusal::Damaged,
       "longer than the rest of the file"},
      {"a chunk map of another device's size", [](SaveParts& s) { s.map = {2, 2}; }, LoadRefusal::OtherDevice,
       "the save maps 2 chunks; the device has 3"},
      {"a chunk state that is none", [](SaveParts& s) { s.map[1] = 7; }, LoadRefusal::Damaged,
       "'chunk map' at +123: holds a state other than 0, 1 and 2"},
      {"a range that ends before it starts",
       [](SaveParts& s) {
         s.rangeStart = 2 * kChunkSectors;
         s.rangeEnd = kChunkSectors;
       },
       LoadRefusal::Damaged, "'range end'"},
      {"a range not on chunks", [](SaveParts& s) { s.rangeStart = 7; }, LoadRefusal::Damaged, "'range start'"},
      {"a count too large for the file", [](SaveParts& s) { s.count = 1000000000; }, LoadRefusal::Damaged,
       "'hit count' at +149: more hits than the rest of the file holds"},
      {"a count larger than the records there", [](SaveParts& s) { s.count = 7; }, LoadRefusal::Damaged,
       "hit record 6 at byte"},
      {"a kind the scan never makes", [](SaveParts& s) { s.records[3][0] = 180; }, LoadRefusal::Damaged,
       "'kind' at +0: no kind of hit the scan makes"},
      {"flags on a sector kind", [](SaveParts& s) { s.records[0][1] = 4; }, LoadRefusal::Damaged,
       "'flags' at +1: set on a sector kind"},
      {"flags on a file type that are no carving result", [](SaveParts& s) { s.records[1][1] = 9; },
       LoadRefusal::Damaged, "'flags' at +1: not a carving result"},
      {"a hit beyond the device", [](SaveParts& s) { s.records[3][9] = 1; }, LoadRefusal::Damaged,
       "'sector' at +2: beyond the device's last sector"},
      {"hits out of order", [](SaveParts& s) { std::swap(s.records[1], s.records[2]); }, LoadRefusal::Damaged,
       "'sector' at +2: before the hit before it"},
      {"a name text of an odd length", [](SaveParts& s) { s.records[1][18] = 3; }, LoadRefusal::Damaged,
       "'name text length' at +18: not a whole number of UTF-16 units"},
      {"a name text longer than any", [](SaveParts& s) { s.records[1][19] = 0x10; }, LoadRefusal::Damaged,
       "'name text length' at +18: longer than any name text"},
      {"a name text without its terminator", [](SaveParts& s) { s.records[1][24] = 'x'; }, LoadRefusal::Damaged,
       "'name text' at +22: has no terminating zero"},
      {"a record name running past the file", [](SaveParts& s) { s.records[2][35] = 0xFF; }, LoadRefusal::Damaged,
       "'name length' at +34: the name and run list run past the end of the file"},
      {"a file record without a name", [](SaveParts& s) { s.records[2][34] = 0; }, LoadRefusal::Damaged,
       "a file record without a name"},
      {"record flags no summary has", [](SaveParts& s) { s.records[2][54] = 0x81; }, LoadRefusal::Damaged,
       "'flags' at +54"},
      {"a moov summary of another sector", [](SaveParts& s) { s.records[4][19] ^= 0x10; }, LoadRefusal::Damaged,
       "'moov position' at +18: not at the hit's sector"},
      {"a sample table longer than the file", [](SaveParts& s) { s.records[4][81] = 0x7F; }, LoadRefusal::Damaged,
       "'sample count' at +78: more values than the rest of the file holds"},
      {"a sample table of too many elements", [](SaveParts& s) { s.records[4][77] = 0x7F; }, LoadRefusal::Damaged,
       "'sample table count' at +74: more elements than the rest of the file holds"},
      {"a run of the other kind's state", [](SaveParts& s) { s.records[5][18] = 2; }, LoadRefusal::Damaged,
       "'run state' at +18"},
      {"a continuity counter no packet has", [](SaveParts& s) { s.records[5][42] = 16; }, LoadRefusal::Damaged,
       "'counters' at +42: not continuity counters"},
      {"bytes after the last record", [](SaveParts& s) { s.tail = {0}; }, LoadRefusal::Damaged,
       "bytes follow the last hit record"},
  };
  // Each case starts from a fresh valid SaveParts. The reason is matched as a substring, so it may
  // say more than the given text.
  for (const Case& c : cases) {
    SaveParts parts;
    // In records[2] the name length is the 16-bit field at bytes 34 and 35, so 0xFF at 35 asks for
    // 0xFF01 characters, and 0 at 34 leaves no name. Byte 54 is the summary's flags byte. In
    // records[4] the table count is at 74 and the sample count at 78, so 0x7F in the top byte of
    // either asks for far more than the file holds. A 4-bit continuity counter can never be 16.
    c.change(parts);
    // A count of 7 over six records fails on the record at index 6, the first one missing.
    const LoadedScan loaded = Load(parts.Bytes());
    EXPECT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.refusal, c.refusal) << c.what << ": " << loaded.reason;
    EXPECT_NE(loaded.reason.find(c.reason), std::string::npos) << c.what << ": " << loaded.reason;
  }
}

// Cut anywhere (at every record's boundary and inside every field), a save
// is refused as damaged, never read as a shorter one.
TEST(SavedScanFile, RefusesEverySaveCutShort) {
  const std::vector<uint8_t> whole = SaveParts().Bytes();
  // Every length from 0 up to one byte short of the whole file, so each field and record boundary
  // is cut once, and each cut must give Damaged.
  for (size_t size = 0; size < whole.size(); ++size) {
    const LoadedScan loaded = Load(std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)));
    EXPECT_FALSE(loaded) << size;
    EXPECT_EQ(loaded.refusal, LoadRefusal::Damaged) << size << ": " << loaded.reason;
  }
}

TEST(SavedScanFile, StopsLoadingWhenAskedAndSaysWhyItCannotRead) {
  // A stop check that is always true must end the load with Stopped.
  const LoadedScan stopped = Load(SaveParts().Bytes(), [] { return true; });
  EXPECT_EQ(stopped.refusal, LoadRefusal::Stopped);

  test::TempDir dir;
  // This file was never created, so reading it fails, and the reason must name it.
  BufferedSaveFile missing = BufferedSaveFile::ForReading(dir / "gone.dat");
  const LoadedScan unreadable = ReadScanData(missing, ThreeChunkDevice(), {}, {});
  EXPECT_EQ(unreadable.refusal, LoadRefusal::Unreadable);
  EXPECT_NE(unreadable.reason.find("gone.dat"), std::string::npos) << unreadable.reason;
}

}  // namespace
}  // namespace vorsa
