// Where a found file's bytes lie on the device, and reading them: into a
// file being saved, into memory, into a preview.
//
// Every producer of found files describes a file's data the same way, as a
// FileDataLayout: pieces in file order, each either bytes stored as they are
// at a device offset, a stretch of zeros (a sparse hole), or one compressed
// unit that must be decoded. Saving and previewing read only layouts, so the
// file systems differ only in how a layout is made (LocateFileData).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/node_table.h"
#include "catalogue/result_set.h"
#include "device/sector_reader.h"
#include "foundation/byte_view.h"
#include "foundation/records.h"
#include "platform/timed_read.h"

namespace vorsa {

// Bytes on the device: an absolute byte offset (of the device the catalogue
// was read from) and a length.
struct DeviceBytes {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct DataPiece {
  enum class Kind : uint8_t {
    Stored,      // `length` bytes as they lie from `deviceOffset`
    Zeros,       // `length` zero bytes with nothing on the device (a hole)
    Compressed,  // one unit: `stored` read in order and decoded to `unitBytes`,
                 // of which the first `length` belong to the file
  };
  Kind kind = Kind::Stored;
  uint64_t fileOffset = 0;  // of the piece's first byte in the file
  uint64_t length = 0;      // bytes the piece yields
  uint64_t deviceOffset = 0;        // Stored
  std::vector<DeviceBytes> stored;  // Compressed
  uint64_t unitBytes = 0;           // Compressed
};

// Decodes one compressed unit; false when the stored bytes are damaged.
using UnitDecoder = bool (*)(std::span<const uint8_t> stored, std::span<uint8_t> unit);
// Reads data kept inside a file record: the file system's own decoder reads
// the record, checks it still belongs to the file and fills `out` (sized to
// the file) with the data's value. False, with the reason, when the record
// cannot be read or no longer holds the file's data.
using ResidentReader = std::function<bool(const DeviceHandle& device, std::span<uint8_t> out, std::string* error)>;

// Data kept inside a file record (the unnamed $DATA attribute's content).
struct ResidentData {
  uint64_t recordSector = 0;  // where the record lies, for reports
  uint32_t recordBytes = 1024;
  ResidentReader read;  // empty: the record cannot be read by this build
};

struct FileDataLayout {
  uint64_t size = 0;         // bytes the file has
  uint64_t validLength = 0;  // bytes from here to `size` read as zeros
  std::optional<ResidentData> resident;  // when set, `pieces` is empty
  std::vector<DataPiece> pieces;  // file order; they may end before `size`
                                  // when the file's data was not all found
  bool encrypted = false;          // delivered as stored, not decrypted
  bool assumedContiguous = false;  // one run from its first sector, taken on
                                   // trust: nothing on disk says where it ends
  UnitDecoder decodeUnit = nullptr;  // for Compressed pieces
  // Why the file's records give less than the file (a chain that loops, a
  // size no volume holds): `size` is then what they do give. Empty when whole.
  std::string damage;

  // Bytes the pieces cover, from the start of the file.
  uint64_t CoveredBytes() const;
};

// What locating a file's data came to: a layout, or why there is none.
struct LocatedData {
  std::optional<FileDataLayout> layout;
  std::string failure;  // set when there is no layout

  explicit operator bool() const { return layout.has_value(); }
};

// One run of `size` bytes from `firstSector`: files found by signature.
LocatedData ContiguousLayout(uint64_t firstSector, uint64_t size);
// The data of `size` bytes spread over `extents`, of which the first
// `dataOffset` bytes precede the data (a rebuilt transport stream starts at
// its first packet). Extents past the size are cut; nothing when an extent's
// bytes would not fit in 64 bits.
LocatedData ExtentLayout(std::span<const Extent> extents, uint64_t dataOffset, uint64_t size);

// The layout of node `nodeId` of catalogue `part` by the catalogue's kind:
// its explicit extents, one contiguous run for files found by signature and
// rebuilt folders, or what its file system records.
LocatedData LocateFileData(const PartInfo& part, uint32_t nodeId);

// The data of the node a result-set ref shows (through a view, the node of
// its catalogue), located while that catalogue is held, and the device it
// is read from.
struct NodeData {
  std::string openPath;
  LocatedData located;
};
NodeData LocateNodeData(const ResultSet& results, NodeRef ref);

// What reading a file's data came to.
enum class ReadEnd {
  Done,        // every byte asked for was delivered
  ReadFailed,  // a read failed (or the data ends early) and the policy stopped
  Damaged,     // a record or compressed unit could not be decoded
  Stopped,     // the caller asked to stop
  SinkFailed,  // the receiver refused the bytes (a write failed)
};

// Bytes of a file: where they start in it and how many.
struct FileBytes {
  uint64_t offset = 0;
  uint64_t length = 0;
};

struct ReadOutcome {
  // Gaps kept apart at most; later ones widen the last, so that every gap
  // stays covered.
  static constexpr size_t kMostGaps = 1024;

  ReadEnd end = ReadEnd::Done;
  uint64_t delivered = 0;
  uint32_t failedReads = 0;     // reads that failed, before any re-read
  uint64_t zeroedSectors = 0;   // sectors delivered as zeros because they could not be read
  uint64_t missingBytes = 0;    // bytes no piece covers, delivered as zeros
  // Where the zeros of unreadable sectors and missing bytes lie in the file,
  // in order, touching runs joined.
  std::vector<FileBytes> gaps;
  std::string detail;           // why it did not end Done

  bool ok() const { return end == ReadEnd::Done; }
};

// Where read bytes go, in file order.
class DataSink {
 public:
  virtual ~DataSink() = default;
  // False when the bytes could not be taken; reading then stops.
  virtual bool Take(std::span<const uint8_t> bytes) = 0;
};

struct ReadOptions {
  // A failed read is read again in smaller parts and then sector by sector,
  // so only the sectors that cannot be read become zeros; data missing at the
  // end is delivered as zeros too. Otherwise the first failure ends reading.
  bool readAll = false;
  // Without readAll: the bytes before the first sector that cannot be read
  // are still delivered (a failed transfer is read again in parts up to it).
  bool keepBeforeError = false;
  uint64_t limit = UINT64_MAX;   // deliver at most this many bytes
  std::function<bool()> stop;    // asked before every read; true ends reading
};

// Reads layouts from one device through one 4 MiB transfer buffer, in reads
// of at most 8192 sectors. One reader serves any number of files in turn.
class FileDataReader {
 public:
  static constexpr uint32_t kTransferSectors = 8192;
  static constexpr size_t kTransferBytes = size_t{kTransferSectors} * kSectorSize;

  explicit FileDataReader(DeviceHandle device);

  ReadOutcome Read(const FileDataLayout& layout, DataSink& sink, const ReadOptions& options);
  const DeviceHandle& device() const { return device_; }

 private:
  class Pass;
  DeviceHandle device_;
  platform::IoBuffer buffer_;
};

// Opens what a catalogue was read from (its openPath), read-only; empty
// means OpenByPath.
using DeviceOpener = std::function<std::optional<DeviceHandle>(const std::string& openPath, std::string* error)>;
std::optional<DeviceHandle> OpenDataDevice(const DeviceOpener& opener, const std::string& openPath, std::string* error);

// Reads a whole file into `out` (at least its size): true only when exactly
// `size` bytes were delivered. Any failed read ends it.
bool ReadFileData(FileDataReader& reader, const FileDataLayout& layout, std::span<uint8_t> out);

}  // namespace vorsa
