// The partition candidate search on arbitrary bytes: the input is the whole
// device, and each of its sectors is offered as a partition table, as a boot
// sector and, when it starts a file record, as a record of an MFT run. None
// may read outside the device, loop, or allocate by a count from the input.
#include <algorithm>
#include <memory>
#include <vector>

#include "filesys/rebuild/partition_candidates.h"
#include "tests/support/fake_sources.h"

namespace {

// Enough sectors for a boot sector and what it points to; a larger input
// only repeats the same work.
constexpr size_t kLargestInput = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  if (size == 0 || size > kLargestInput) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  bytes.resize((size + kSectorSize - 1) / kSectorSize * kSectorSize);
  const uint64_t sectors = bytes.size() / kSectorSize;
  DiskInfo device;
  device.deviceKind = DeviceKind::Image;
  device.openPath = "fuzz";
  device.sectorCount = sectors;
  device.diskSectorCount = sectors;
  const DeviceHandle handle = OpenSource(std::make_shared<test::MemorySource>(bytes), "fuzz", sectors - 1);

  std::vector<BootSector> copies(sectors);
  std::vector<KeySector> keys;
  std::vector<RecordDigest> digests;
  std::vector<uint64_t> recordSectors;
  for (uint64_t s = 0; s < sectors; ++s) {
    std::copy_n(bytes.begin() + static_cast<ptrdiff_t>(s * kSectorSize), kSectorSize, copies[s].begin());
    keys.push_back({s, KeySector::Role::Table, &copies[s]});
    keys.push_back({s, KeySector::Role::Boot, &copies[s]});
    const ByteView rest(bytes.data() + s * kSectorSize, bytes.size() - s * kSectorSize);
    if (Parsed<RecordDigest> digest = BuildRecordDigest(rest, &handle, s)) {
      digests.push_back(std::move(*digest));
      recordSectors.push_back(s);
    }
  }
  std::vector<RecordHit> records;
  for (size_t i = 0; i < digests.size(); ++i) records.push_back({recordSectors[i], &digests[i]});

  CandidateList candidates;
  PartitionsFromTableHits(keys, handle, device, candidates);
  PartitionsFromBootHits(keys, handle, device, candidates);
  NtfsPartitionsFromMftRuns(records, handle, device, candidates);
  return 0;
}
