#include "filesys/ntfs/ntfs_runs.h"

namespace vorsa {
namespace {

constexpr std::string_view kStructure = "run list";
// Far below where any sum of clusters could wrap.
constexpr uint64_t kLargestCluster = uint64_t{1} << 62;

// Bytes needed to hold `value` as a little-endian signed number.
size_t SignedWidth(int64_t value) {
  size_t width = 1;
  while (width < 8) {
    const int64_t limit = int64_t{1} << (8 * width - 1);
    if (value >= -limit && value < limit) break;
    ++width;
  }
  return width;
}

size_t UnsignedWidth(uint64_t value) {
  size_t width = 1;
  while (width < 8 && (value >> (8 * width)) != 0) ++width;
  return width;
}

void AppendLe(std::vector<uint8_t>& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

Parsed<std::vector<DataRun>> DecodeRunList(ByteView pairs, uint64_t firstVcn, uint64_t deviceOffset) {
  std::vector<DataRun> runs;
  uint64_t vcn = firstVcn;
  int64_t lcn = 0;  // of the last stored run
  size_t position = 0;
  StructureCheck check(kStructure, deviceOffset);
  while (position < pairs.size()) {
    const uint8_t header = pairs.U8(position);
    if (header == 0) break;
    const size_t lengthBytes = header & 0x0F;
    const size_t offsetBytes = header >> 4;
    check.Require(lengthBytes >= 1 && lengthBytes <= 8 && offsetBytes <= 8, position, "run header",
                  "a length of no bytes or a field wider than 8 bytes")
        .Require(pairs.Has(position + 1, lengthBytes + offsetBytes), position, "run header",
                 "the run's length and offset run past the mapping pairs");
    if (check.failed()) return std::move(check).damage();
    DataRun run;
    run.vcn = vcn;
    run.length = pairs.Uint(position + 1, lengthBytes);
    check.Require(run.length != 0 && run.length < kLargestCluster - vcn, position + 1, "run length",
                  "no clusters, or beyond any volume");
    if (offsetBytes == 0) {
      run.sparse = true;
    } else {
      run.delta = pairs.Sint(position + 1 + lengthBytes, offsetBytes);
      // lcn lies in [0, 2^62), so neither comparison can wrap.
      check.Require(run.delta >= -lcn && run.delta < static_cast<int64_t>(kLargestCluster) - lcn,
                    position + 1 + lengthBytes, "run offset", "the run starts before the volume or beyond any volume");
      if (!check.failed()) lcn += run.delta;
      run.lcn = static_cast<uint64_t>(lcn);
    }
    if (check.failed()) return std::move(check).damage();
    vcn += run.length;
    runs.push_back(run);
    position += 1 + lengthBytes + offsetBytes;
  }
  return runs;
}

std::optional<Damage> ResolveRunSectors(std::span<DataRun> runs, const NtfsGeometry& geometry,
                                        uint64_t deviceOffset) {
  StructureCheck check(kStructure, deviceOffset);
  for (DataRun& run : runs) {
    check.Require(run.length <= geometry.clusterCount, 0, "run length", "longer than the volume");
    if (check.failed()) return std::move(check).damage();
    run.sectorCount = run.length * geometry.clusterSectors;
    if (run.sparse) {
      run.startSector = 0;
      continue;
    }
    check.Require(run.lcn <= geometry.clusterCount - run.length, 0, "run offset", "the run reaches past the volume");
    if (check.failed()) return std::move(check).damage();
    run.startSector = geometry.firstSector + run.lcn * geometry.clusterSectors;
  }
  return std::nullopt;
}

std::vector<uint8_t> EncodeRunList(std::span<const DataRun> runs) {
  std::vector<uint8_t> out;
  uint64_t lcn = 0;
  for (const DataRun& run : runs) {
    const size_t lengthBytes = UnsignedWidth(run.length);
    const int64_t delta = static_cast<int64_t>(run.lcn - lcn);
    const size_t offsetBytes = run.sparse ? 0 : SignedWidth(delta);
    out.push_back(static_cast<uint8_t>(offsetBytes << 4 | lengthBytes));
    AppendLe(out, run.length, lengthBytes);
    if (!run.sparse) {
      AppendLe(out, static_cast<uint64_t>(delta), offsetBytes);
      lcn = run.lcn;
    }
  }
  out.push_back(0);
  return out;
}

uint64_t RunClusters(std::span<const DataRun> runs) {
  uint64_t clusters = 0;
  for (const DataRun& run : runs) clusters += run.length;
  return clusters;
}

}  // namespace vorsa
