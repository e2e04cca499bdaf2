// A found file's data from hostile catalogue fields: explicit extents, data
// offsets and sizes read over a small device. Nothing
// may read outside what it is given, loop without end or allocate by a size
// from the input.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/byte_view.h"
#include "recovery/file_data.h"
#include "tests/support/fake_sources.h"

namespace {

// Counts what a read delivers, keeping nothing.
struct Count final : vorsa::DataSink {
  uint64_t bytes = 0;
  bool Take(std::span<const uint8_t> taken) override {
    bytes += taken.size();
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vorsa;
  const std::vector<uint8_t> bytes(data, data + size);
  const ByteView view(bytes.data(), bytes.size());

  // A reassembled file: its size, data offset and flags, then its extents.
  PartInfo part;
  part.fsKind = FsKind::FoundFiles;
  NodeValue node;
  node.id = kFirstCarvedFileId;
  node.name = "f";
  node.SetKind(NodeKind::File);
  node.size = view.U64(0) & 0xFFFFFFFFFF;  // at most a terabyte of zeros to count
  node.filesBelow = view.U32(8);
  node.locationSector = view.U32(12);
  if (view.U8(16) & 1) node.flags |= FileNode::kExplicitExtents;
  node.dataRef = view.U8(17);
  node.dataExtents.assign(bytes.begin() + static_cast<ptrdiff_t>(std::min<size_t>(size, 18)), bytes.end());
  StoreNode(part, node, false);
  const LocatedData located = LocateFileData(part, kFirstCarvedFileId);
  if (!located) return 0;
  FileDataReader reader(OpenSource(std::make_shared<test::PatternSource>(4096), "fuzz", 4095));
  for (bool readAll : {false, true}) {
    Count count;
    ReadOptions options;
    options.readAll = readAll;
    options.limit = 1 << 20;
    reader.Read(*located.layout, count, options);
  }
  return 0;
}
