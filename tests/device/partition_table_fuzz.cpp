// The partition-table walk over a device made of arbitrary bytes: MBR, chains
// of extended boot records, GPT headers and entry arrays.
//
// The walker never looks at bytes 444 and 445 of sector 0 (the MBR's
// reserved word), so they steer the harness:
//   444 bit 0  make the CRCs of the GPT headers at sector 1 and at the last
//              sector, and of their entry arrays, right before the walk, so
//              that inputs get past the checksums to the entries;
//   445        the device holds 4096 times this many sectors beyond the
//              input's, which read as failures.
// The walk must end, and list only partitions that start and end on the
// device.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "device/table_partitions.h"
#include "foundation/crc32.h"
#include "tests/support/fake_sources.h"

namespace {

constexpr size_t kFlags = 444;
constexpr size_t kExtraSectors = 445;

void FixGptCrcs(std::vector<uint8_t>& bytes, uint64_t headerSector) {
  const uint64_t at = headerSector * 512;
  if (at + 512 > bytes.size()) return;
  vorsa::ByteView header(bytes.data() + at, 512);
  if (!header.Matches(0, "EFI PART")) return;
  const uint32_t size = header.U32(12);
  const uint64_t entries = header.U64(72);
  const uint64_t arrayBytes = uint64_t{header.U32(80)} * header.U32(84);
  vorsa::ByteStore store(bytes.data() + at, 512);
  if (entries < bytes.size() / 512 && arrayBytes <= vorsa::kLargestGptEntryArray &&
      arrayBytes <= bytes.size() - entries * 512)
    store.Le32(88, vorsa::Crc32(std::span<const uint8_t>(bytes.data() + entries * 512, arrayBytes)));
  if (size < 92 || size > 512) return;
  store.Le32(16, 0);
  store.Le32(16, vorsa::Crc32(std::span<const uint8_t>(bytes.data() + at, size)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 512) return 0;
  std::vector<uint8_t> bytes(data, data + size - size % 512);
  const uint64_t sectors = bytes.size() / 512 + uint64_t{bytes[kExtraSectors]} * 4096;
  if (bytes[kFlags] & 1) {
    FixGptCrcs(bytes, 1);
    FixGptCrcs(bytes, sectors - 1);
  }
  auto source = std::make_shared<vorsa::test::MemorySource>(std::move(bytes));
  const vorsa::PartitionTableWalk walk =
      vorsa::WalkPartitionTable(vorsa::OpenSource(source, "fuzz", sectors - 1), sectors);
  for (const vorsa::TablePartition& p : walk.partitions)
    if (p.sectorCount == 0 || p.firstSector >= sectors || p.sectorCount > sectors - p.firstSector) __builtin_trap();
  return 0;
}
