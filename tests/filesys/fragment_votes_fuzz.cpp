// The votes and anchors that place a volume from its fragments, on a hit
// list made from the input: each 24-byte piece is one file-record hit (its
// sector step, record number, flags, sizes and parent), an index hit, or both,
// and also a FAT folder hit and an exFAT folder sector at the same sector;
// what follows the pieces is the device the anchor reads. Numbers near the
// ends of their ranges must neither wrap nor divide by zero, no count from
// the input may size an allocation, and every read stays on the device.
#include <algorithm>
#include <memory>
#include <vector>

#include "filesys/rebuild/exfat_fragments.h"
#include "filesys/rebuild/fat_fragments.h"
#include "filesys/rebuild/ntfs_loose_records.h"
#include "foundation/byte_view.h"
#include "tests/support/fake_sources.h"

namespace {

constexpr size_t kPieceBytes = 24;
constexpr size_t kLargestInput = 64 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size < 2 || size > kLargestInput) return 0;
  const ByteView input(data, size);
  const size_t pieces = std::min<size_t>(data[0], (size - 1) / kPieceBytes);
  std::vector<RecordDigest> digests;
  std::vector<uint64_t> sectors;
  std::vector<IndexHit> indexes;
  std::vector<FatFolderHit> folders;
  digests.reserve(pieces);
  uint64_t sector = 0;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t at = 1 + i * kPieceBytes;
    // Steps that may reach the top of the 64-bit range.
    const uint64_t step = input.U32(at);
    sector = (input.U8(at + 23) & 0x80) != 0 ? UINT64_MAX - step : sector + step;
    RecordDigest digest;
    digest.recordNumber = input.U32(at + 4);
    digest.parentId = input.U32(at + 8);
    digest.allocatedSize = input.U64(at + 12) >> (input.U8(at + 20) & 63);
    digest.digestFlags = input.U8(at + 21);
    digest.recordBytes = uint32_t{input.U8(at + 22)} << 8;
    if ((digest.digestFlags & kDigestResident) == 0) digest.runList = {0x11, 0x01, 0x01, 0x00};
    if ((input.U8(at + 23) & 1) != 0) indexes.push_back({sector, digest.parentId});
    folders.push_back({sector, input.U32(at + 4), input.U32(at + 8)});
    digests.push_back(std::move(digest));
    sectors.push_back(sector);
  }
  std::vector<RecordHit> hits;
  for (size_t i = 0; i < digests.size(); ++i) hits.push_back({sectors[i], &digests[i]});

  std::vector<uint8_t> device(data + 1 + pieces * kPieceBytes, data + size);
  device.resize((device.size() / kSectorSize + 1) * kSectorSize);
  const uint64_t deviceSectors = device.size() / kSectorSize;
  const DeviceHandle handle = OpenSource(std::make_shared<test::MemorySource>(device), "fuzz", deviceSectors - 1);

  size_t position = 0;
  while (const auto run = NextConsistentRecordRun(hits, position)) {
    const std::span<const RecordHit> found = std::span<const RecordHit>(hits).subspan(run->first, run->count);
    DefaultMftLayoutStart(found);
    const auto clusters = ClusterSizeFromAllocations(found);
    AnchorNtfsStart(found, indexes, handle, clusters.value_or(input.U8(1)));
  }
  // The whole list as one run, as a caller may hand it.
  ClusterSizeFromAllocations(hits);
  DefaultMftLayoutStart(hits);
  AnchorNtfsStart(hits, indexes, handle, input.U8(1));

  for (const FatDataStartVote& vote : VoteFatDataStart(folders)) (void)vote;
  for (size_t i = 0; i < folders.size(); ++i) TopDirectoryHit(folders, i);

  std::vector<uint64_t> ascending = sectors;
  std::sort(ascending.begin(), ascending.end());
  const std::vector<SectorRun> runs = GroupConsecutiveSectors(ascending);
  const uint64_t clusters = EstimateClusterSize(runs).value_or(uint64_t{1} << (input.U8(1) & 15));
  if (const auto selected = SelectAlignedRuns(runs, clusters)) VoteHeapStart(*selected, clusters, handle);
  VoteHeapStart(runs, clusters, handle);
  return 0;
}
