#include "carve/carver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "carve/signatures.h"
#include "tests/support/fake_sources.h"
#include "tests/support/fixtures.h"
#include "tests/support/temp_dir.h"

namespace vorsa {
namespace {

using namespace std::string_view_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint64_t kChunk = Carver::kChunkSectors;
constexpr size_t kChunkBytes = kChunk * 512;

Bytes Sample(const std::string& name) { return test::ReadFile(test::Fixture("file_samples.sh", "file_samples") / name); }

// ---- CarveWindow and PendingCarveList

Bytes ChunkOf(uint8_t fill) { return Bytes(kChunkBytes, fill); }

TEST(CarveWindow, HoldsConsecutiveChunksAndStartsAnewOnAGap) {
  CarveWindow window;
  std::vector<Bytes> chunks;
  for (uint8_t i = 0; i < 10; ++i) chunks.push_back(ChunkOf(i));
  for (uint64_t i = 0; i < 3; ++i) window.Add(chunks[i], i * kChunk, 0, false);
  EXPECT_EQ(window.count(), 3u);
  EXPECT_EQ(window.Buffer().bytes.U8(2 * kChunkBytes), 2);
  // Eight chunks further on while three are held: no stale bytes are kept
  // in front of it.
  window.Add(chunks[8], 11 * kChunk, 0, false);
  EXPECT_EQ(window.count(), 1u);
  EXPECT_EQ(window.firstSector(), 11 * kChunk);
  EXPECT_EQ(window.Buffer().bytes.size(), kChunkBytes);
  EXPECT_EQ(window.Buffer().bytes.U8(0), 8);
  // Full: the oldest leaves.
  for (uint64_t i = 1; i <= 8; ++i) window.Add(chunks[i], (11 + i) * kChunk, 0, false);
  EXPECT_EQ(window.count(), 8u);
  EXPECT_EQ(window.firstSector(), 12 * kChunk);
  EXPECT_EQ(window.Buffer().bytes.U8(0), 1);
  EXPECT_EQ(window.Buffer().bytes.U8(7 * kChunkBytes), 8);
  // Chunks no candidate needs go first.
  window.Add(chunks[9], 20 * kChunk, 18 * kChunk + 5, false);
  EXPECT_EQ(window.firstSector(), 18 * kChunk);
  EXPECT_EQ(window.count(), 3u);
  EXPECT_EQ(window.Buffer().bytes.U8(0), 7);
  window.Release();
  EXPECT_TRUE(window.empty());
}

TEST(PendingCarveList, KeepsOrderAndRefusesWhatTheWindowCannotHold) {
  PendingCarveList list;
  const auto entry = [](uint64_t first, uint64_t last, uint64_t start) {
    CarveHit hit = CarveHit::Start(46, start);
    hit.pendingFirstSector = first;
    hit.pendingLastSector = last;
    return hit;
  };
  EXPECT_TRUE(list.Add(entry(50, 60, 1)));
  EXPECT_TRUE(list.Add(entry(20, 30, 2)));
  EXPECT_TRUE(list.Add(entry(50, 50, 3)));  // after the one with the same first sector
  EXPECT_FALSE(list.Add(entry(40, 39, 4)));
  EXPECT_FALSE(list.Add(entry(0, kMaxPendingSectors, 5)));
  EXPECT_TRUE(list.Add(entry(0, kMaxPendingSectors - 1, 6)));
  std::vector<uint64_t> starts;
  for (const CarveHit& hit : list.entries()) starts.push_back(hit.startSector);
  EXPECT_EQ(starts, (std::vector<uint64_t>{6, 2, 1, 3}));
}

// ---- Records

CarvedRecord Record(TypeId kind, uint64_t sector, uint64_t size = 0, CarveResult status = CarveResult::kNoRule) {
  return CarvedRecord{kind, status, sector, size, {}};
}

TEST(SizeByNextHit, SizesByTheNextHitOrTheDeviceEnd) {
  std::vector<CarvedRecord> records = {
      Record(40, 1000),                                      // PDF: the next hit is 100 sectors on
      Record(201, 1050),                                     // a video fragment is passed over
      Record(224, 1100),                                     // a file record ends it
      Record(46, 1200, 4096, CarveResult::kSizeKnown),       // sized by its rule: kept
      Record(40, 2000),                                      // the last: the device's end, at most 1800 MiB
  };
  SizeByNextHit(records, 2000 + 4 * 1024 * 1024 * 2);
  EXPECT_EQ(records[0].size, 51200u);
  EXPECT_EQ(records[2].size, 0u);
  EXPECT_EQ(records[3].size, 4096u);
  EXPECT_EQ(records[4].size, 1887436800u);
}

TEST(SizeByNextHit, ClipsToTheFreeRunInTheFileSystemModes) {
  // 8-sector clusters from sector 100; clusters 0..2 free, 3 in use.
  CarveFreeSpace map;
  map.dataStart = 100;
  map.sectorsPerCluster = 8;
  map.applies = *SectorRange::Of(0, 100000);
  map.inUse = [](uint64_t cluster) { return cluster >= 3; };
  std::vector<CarvedRecord> records = {Record(40, 100), Record(46, 5000)};
  SizeByNextHit(records, 100000, &map);
  EXPECT_EQ(records[0].size, 12288u);
  EXPECT_TRUE(IsFreeSector(map, 116));
  EXPECT_FALSE(IsFreeSector(map, 124));
  map.clusterAligned = true;
  EXPECT_FALSE(IsFreeSector(map, 101));
}

TEST(DropNestedHits, DropsFilesInsideAFileOfTheirType) {
  std::vector<CarvedRecord> records = {
      Record(46, 100, 100 * 512, CarveResult::kSizeKnown),
      Record(46, 120, 10 * 512, CarveResult::kSizeKnown),   // a JPEG inside the JPEG
      Record(44, 130, 10 * 512, CarveResult::kSizeKnown),   // a PNG inside it: kept
      Record(46, 190, 20 * 512, CarveResult::kSizeKnown),   // runs past its end: kept
  };
  records[0].nameText = "kept whole";
  DropNestedHits(records);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].nameText, "kept whole");
  EXPECT_EQ(records[1].kind, 44);
  EXPECT_EQ(records[2].sector, 190u);
}

TEST(DropNestedHits, DropsTextRunsInsideAnyFile) {
  std::vector<CarvedRecord> records = {
      Record(40, 100, 50 * 512, CarveResult::kSizeKnown),   // a PDF
      Record(161, 120, 2 * 512, CarveResult::kSizeKnown),   // text of its objects: dropped
      Record(147, 149, 4 * 512, CarveResult::kSizeKnown),   // starts in its last sector: dropped
      Record(161, 150, 3 * 512, CarveResult::kSizeKnown),   // after it: kept
      Record(79, 160, 3 * 512, CarveResult::kSizeKnown),    // a page
      Record(161, 161, 512, CarveResult::kSizeKnown),       // inside the page: dropped
  };
  DropNestedHits(records);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].sector, 150u);
  EXPECT_EQ(records[2].kind, 79);
}

TEST(CarvedFileName, NumbersAndTexts) {
  EXPECT_EQ(CarvedFileName(0x100002000, 46, ""), "1_2000.jpg");
  EXPECT_EQ(CarvedFileName(0x2000, 46, ""), "2000.jpg");
  EXPECT_EQ(CarvedFileName(0x2000, 36, "T"), "T_2000.doc");
  // Two documents of the same text 2^32 sectors apart keep apart.
  EXPECT_EQ(CarvedFileName(0x100002000, 87, "季度"), "季度_1_2000.xls");
}

// ---- The Carver over chunks

// A device of `chunks` chunks of random bytes with files written in.
struct Device {
  explicit Device(uint64_t chunks) : bytes(test::RandomBytes(chunks * kChunkBytes, 3)) {}
  void Put(uint64_t sector, const Bytes& file) { std::copy(file.begin(), file.end(), bytes.begin() + sector * 512); }
  uint64_t sectors() const { return bytes.size() / 512; }

  std::span<const uint8_t> Chunk(uint64_t index) const {
    const size_t at = index * kChunkBytes;
    return {bytes.data() + at, std::min(kChunkBytes, bytes.size() - at)};
  }
  std::vector<ChunkHit> Hits(uint64_t index) const {
    std::vector<ChunkHit> hits;
    const auto chunk = Chunk(index);
    for (size_t i = 0; i < chunk.size() / 512; ++i) {
      TypeId type = kNoTypeId;
      if (MatchFileSignature(chunk.subspan(i * 512, 512), &type)) hits.push_back({index * kChunk + i, type});
    }
    return hits;
  }
  Bytes bytes;
};

struct ScanRun {
  Carver carver;
  std::vector<std::vector<CarvedRecord>> live;
  std::vector<std::vector<ChunkHit>> hits;

  ScanRun(const Device& device, bool withReader) {
    CarveScan scan;
    scan.device = *SectorRange::Of(0, device.sectors());
    if (withReader)
      scan.reader = OpenSource(std::make_shared<test::MemorySource>(device.bytes), "memory", device.sectors() - 1);
    scan.listLive = true;
    scan.listed = [this](std::vector<CarvedRecord> records) { live.push_back(std::move(records)); };
    carver.Begin(std::move(scan));
  }
  void Chunk(const Device& device, uint64_t index) {
    hits.push_back(device.Hits(index));
    carver.ProcessChunk(CarveChunk{device.Chunk(index), index * kChunk, hits.back()});
  }
};

const CarvedRecord* At(const std::vector<CarvedRecord>& records, uint64_t sector) {
  for (const CarvedRecord& record : records)
    if (record.sector == sector && record.IsFile()) return &record;
  return nullptr;
}

TEST(Carver, CompletesCandidatesFromTheChunksAfterThem) {
  const Bytes tiff = Sample("picture.tif");  // read whole from its start: needs the window
  const Bytes mp4 = Sample("clip.mp4");      // atom headers: served by the next chunk in place
  const Bytes jpeg = Sample("picture.jpg");
  Device device(3);
  device.Put(kChunk - 2, tiff);
  device.Put(2 * kChunk - 1, mp4);
  device.Put(2 * kChunk + 100, jpeg);
  // The device ends inside a JPEG: it needs bytes that never come.
  Bytes endless = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43};
  endless.resize(endless.size() + 0x41, 0x10);
  endless.insert(endless.end(), {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0x3F, 0, 0});
  endless.resize(2000, 0x11);
  device.Put(device.sectors() - 1, Bytes(endless.begin(), endless.begin() + 512));
  ScanRun run(device, false);
  for (uint64_t i = 0; i < 3; ++i) run.Chunk(device, i);
  EXPECT_EQ(run.carver.pendingCount(), 0u);
  const std::vector<CarvedRecord> stored = run.carver.StoredRecords();
  ASSERT_TRUE(At(stored, kChunk - 2));
  EXPECT_EQ(At(stored, kChunk - 2)->status, CarveResult::kSizeKnown);
  EXPECT_EQ(At(stored, kChunk - 2)->size, tiff.size());
  EXPECT_EQ(At(stored, 2 * kChunk - 1)->size, mp4.size());
  EXPECT_EQ(At(stored, 2 * kChunk + 100)->size, jpeg.size());
  EXPECT_EQ(At(stored, device.sectors() - 1)->status, CarveResult::kNeedData);

  const std::vector<CarvedRecord> final = run.carver.End(false);
  // The unfinished JPEG is the last: it runs to the device's end.
  ASSERT_TRUE(At(final, device.sectors() - 1));
  EXPECT_EQ(At(final, device.sectors() - 1)->size, 512u);
}

TEST(Carver, ListsAChunksLastFileOnlyWithTheChunkAfterIt) {
  const Bytes pdf = Sample("minimal.pdf");
  Device device(2);
  device.Put(10, pdf);
  device.Put(kChunk - 20, Sample("picture.png"));
  device.Put(kChunk + 30, pdf);
  ScanRun run(device, false);
  run.Chunk(device, 0);
  ASSERT_EQ(run.live.size(), 1u);
  ASSERT_TRUE(At(run.live[0], 10));
  EXPECT_FALSE(At(run.live[0], kChunk - 20));
  run.Chunk(device, 1);
  ASSERT_EQ(run.live.size(), 2u);
  EXPECT_TRUE(At(run.live[1], kChunk - 20));
  EXPECT_FALSE(At(run.live[1], kChunk + 30));  // the device's last file waits for the final listing
}

// Chunks read out of order (as the scan's priority list reads them): the
// window cannot hold a candidate's bytes, the sector reader can.
TEST(Carver, ReadsBytesTheScanHasPassedThroughTheSectorReader) {
  const Bytes tiff = Sample("picture-be.tif");
  Device device(3);
  device.Put(2 * kChunk - 3, tiff);
  // Read after chunk 1, chunk 0 takes the window for a file of its own.
  device.Put(kChunk - 2, Sample("picture.tif"));
  for (const bool withReader : {true, false}) {
    ScanRun run(device, withReader);
    run.Chunk(device, 1);
    run.Chunk(device, 0);
    run.Chunk(device, 2);
    const std::vector<CarvedRecord> stored = run.carver.StoredRecords();
    const CarvedRecord* tif = At(stored, 2 * kChunk - 3);
    ASSERT_TRUE(tif);
    EXPECT_EQ(tif->status, withReader ? CarveResult::kSizeKnown : CarveResult::kNeedData);
    if (withReader) {
      EXPECT_EQ(tif->size, tiff.size());
    }
  }
}

TEST(Carver, ASizeBeyondTheDeviceIsLeftToTheNextHit) {
  Bytes bmp = Sample("picture-v3.bmp");
  Device device(1);
  device.Put(device.sectors() - 2, Bytes(bmp.begin(), bmp.begin() + 1024));
  ScanRun run(device, false);
  run.Chunk(device, 0);
  const std::vector<CarvedRecord> stored = run.carver.StoredRecords();
  ASSERT_TRUE(At(stored, device.sectors() - 2));
  EXPECT_EQ(At(stored, device.sectors() - 2)->status, CarveResult::kNoRule);
  const std::vector<CarvedRecord> final = run.carver.End(false);
  ASSERT_TRUE(At(final, device.sectors() - 2));
  EXPECT_EQ(At(final, device.sectors() - 2)->size, 1024u);
}

TEST(Carver, KeepsOnlyTheOtherHitsThatEndAFile) {
  Device device(1);
  ScanRun run(device, false);
  const std::vector<ChunkHit> hits = {{10, 224}, {11, 224}, {20, 40}, {30, 224}, {31, 225}, {40, 201}};
  const std::vector<CarvedRecord>& kept = run.carver.ProcessChunk(CarveChunk{device.Chunk(0), 0, hits});
  std::vector<uint64_t> sectors;
  for (const CarvedRecord& record : kept) sectors.push_back(record.sector);
  EXPECT_EQ(sectors, (std::vector<uint64_t>{10, 20, 30, 40}));
  // The PDF in random bytes finds no end: the file record after it sizes it.
  const std::vector<CarvedRecord> final = run.carver.End(false);
  ASSERT_EQ(final.size(), 1u);
  EXPECT_EQ(final[0].size, 10u * 512);
}

TEST(Carver, ReplaysTheStoredRecordsOfAResumedScanRunByRun) {
  Device device(8);
  ScanRun run(device, false);
  run.carver.Replay({Record(46, 5 * kChunk + 1, 512, CarveResult::kSizeKnown), Record(40, 100),
                     Record(46, 200, 512, CarveResult::kSizeKnown), Record(46, kChunk + 9, 512, CarveResult::kSizeKnown),
                     Record(40, 5 * kChunk + 7)});
  // Two runs of neighbouring chunks: 0..1 and 5; each run's last file waits.
  ASSERT_EQ(run.live.size(), 2u);
  EXPECT_EQ(run.live[0].size(), 2u);
  EXPECT_EQ(run.live[0][0].size, 100u * 512);
  EXPECT_EQ(run.live[1].size(), 1u);
  EXPECT_EQ(run.carver.StoredRecords().size(), 5u);
}

}  // namespace
}  // namespace vorsa
