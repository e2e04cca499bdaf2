// The data of an NTFS file: its unnamed $DATA stream gathered from every
// record that holds a piece of it, laid out as the device pieces its bytes
// come from (stored clusters, holes, compressed units), and read.
//
// Saving and previewing read NTFS files through LocateNtfsNodeData and
// NtfsDataReader, so that sparse, compressed and fragmented files come out
// as the file system would deliver them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "device/sector_reader.h"
#include "filesys/ntfs/ntfs_runs.h"
#include "filesys/parse_file_sys.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"
#include "layout/ntfs_record.h"

namespace vorsa {

// Compressed files are stored in units of 2^4 clusters, the only unit NTFS
// writes.
constexpr uint8_t kNtfsCompressionUnit = 4;

// The unnamed data stream of one file, its extents put together.
struct DataStream {
  bool present = false;   // the file has an unnamed $DATA at all
  bool resident = false;
  uint64_t residentRecord = 0;  // the record holding a resident value
  uint32_t valueOffset = 0;     // the value's place in that record
  std::vector<uint8_t> value;   // resident value
  std::vector<DataRun> runs;    // non-resident: VCN-ordered from VCN 0, not resolved
  uint16_t flags = 0;           // of the extent at VCN 0: compressed, encrypted, sparse
  uint8_t compressionUnit = 0;
  uint64_t realSize = 0;
  uint64_t initializedSize = 0;
  bool multipleExtents = false;  // the runs came from more than one extent

  bool Compressed() const { return (flags & kAttrFlagCompressionMask) != 0; }
  bool Encrypted() const { return (flags & kAttrFlagEncrypted) != 0; }
};

// The unnamed $DATA extents that record `segment` holds for the base record,
// or null when that record is missing, belongs to another file now, or was
// reused since the attribute list named it.
using ExtentLookup = std::function<const std::vector<StreamExtent>*(const FileReference& segment)>;

// Puts a file's data stream together: from `own` (the extents in the base
// record) alone, or, when the file has an attribute list, from the extents
// of every record the list names for the unnamed $DATA. The extents must
// follow one another from VCN 0 without gap or overlap, each extent's runs
// must cover exactly its VCNs, and the runs must hold the data's size.
Parsed<DataStream> AssembleDataStream(const MftRecord& base, const std::vector<AttributeListEntry>* list,
                                      const ExtentLookup& lookup, uint64_t clusterBytes, uint64_t deviceOffset);

// Where one stretch of a stream's data comes from.
struct NtfsDataPiece {
  enum class Kind : uint8_t {
    Stored,      // the bytes lie in one sector range as they are
    Zeros,       // a hole, or past the initialized size: zeros
    Compressed,  // one LZNT1 unit in the piece's sector ranges, in order
  };
  Kind kind = Kind::Stored;
  uint64_t dataOffset = 0;  // of the first byte it yields
  uint64_t dataLength = 0;  // bytes it yields (the unit's data is cut at the file's size)
  uint64_t unitBytes = 0;   // Compressed: the whole unit's data
  uint32_t firstRange = 0;  // into NtfsDataLayout::ranges
  uint32_t rangeCount = 0;  // Stored: 1; Zeros: 0
};

struct NtfsDataLayout {
  uint64_t size = 0;
  bool encrypted = false;  // the bytes are stored encrypted and delivered as they lie
  // A resident stream: its value lies in the record at recordSector.
  bool resident = false;
  uint64_t recordSector = 0;
  uint32_t recordBytes = 0;
  uint64_t recordNumber = 0;     // of the file's base record
  uint16_t recordSequence = 0;   // the base record's sequence number when it was listed
  std::vector<NtfsDataPiece> pieces;  // data order, covering [0, size)
  std::vector<Extent> ranges;
};

// Lays a non-resident stream out. `runs` are resolved; `compressionUnit` is
// 0 for a stream that is not compressed. Data past `initializedSize` reads
// as zeros. Damaged when the runs do not cover `size`.
Parsed<NtfsDataLayout> LayOutRuns(std::span<const DataRun> runs, uint64_t size, uint64_t initializedSize,
                                  uint8_t compressionUnit, uint64_t clusterSectors);

// The layout of an NTFS catalogue node's data, from the node alone: its
// resident record, or its run list (dataExtents) resolved on `part`.
Parsed<NtfsDataLayout> LocateNtfsNodeData(const FileNode& node, const PartInfo& part);

// Reads a stream's bytes from its layout; holds one decompressed unit, so
// reading a compressed file in order decompresses each unit once.
class NtfsDataReader {
 public:
  NtfsDataReader(const DeviceHandle& device, const NtfsDataLayout& layout) : device_(device), layout_(layout) {}

  // Fills `out` with the data from `offset`; bytes past the data's end are
  // zeros. False, with the reason, when a read failed or stored data is
  // damaged; `out` then holds zeros where nothing could be delivered.
  bool Read(uint64_t offset, std::span<uint8_t> out, std::string* error);

 private:
  bool ReadResident(uint64_t offset, std::span<uint8_t> out, std::string* error);
  bool ReadStored(const NtfsDataPiece& piece, uint64_t from, std::span<uint8_t> out, std::string* error);
  bool ReadUnit(size_t pieceIndex, std::string* error);

  const DeviceHandle& device_;
  const NtfsDataLayout& layout_;
  std::vector<uint8_t> unit_;
  size_t unitPiece_ = SIZE_MAX;
  std::vector<uint8_t> staging_;
};

// Reads min(node size, out.size()) bytes of an NTFS node's data into `out`
// and zeroes the rest of `out`. False with the reason when the data cannot
// be located or a read fails, or when the job is stopped.
bool ReadNtfsNodeData(const FileNode& node, const PartInfo& part, const DeviceHandle& device,
                      std::span<uint8_t> out, const ParseJob& job, std::string* error);

// Reads a resident stream's record: `recordBytes` at `sector`, fixed up, and
// checked to be record `recordNumber` or one of its extension records.
Parsed<MftRecord> ReadRecordAt(const DeviceHandle& device, uint64_t sector, uint32_t recordBytes,
                               uint64_t recordNumber);

}  // namespace vorsa
