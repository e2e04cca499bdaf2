// The carving of one deep scan, as the scan's handler thread drives it:
//
//   Carver carver;
//   carver.Begin(scan);                 // at scan start
//   carver.Replay(storedRecords);       // a resumed scan: what was carved before
//   for each chunk the handler takes:
//     carver.ProcessChunk(chunk);       // its bytes, first sector and hits
//   records = carver.End(stopped);      // the final list, sized
//
// ProcessChunk sizes the chunk's signature hits (parking those that need
// bytes of later chunks), completes parked candidates that this chunk
// serves, keeps every chunk's records, and during the scan hands the files
// that can be shown to the live listing. End completes what is still parked
// and, for a scan that ran to its end, gives every record in the device's
// range, sized by the next hit where its rule gave no size; the catalogue is
// built from them once the scan's partitions are known.
//
// One handler thread uses a Carver; it takes no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "carve/carve_extent.h"
#include "carve/carve_window.h"
#include "carve/carved_records.h"
#include "carve/file_types.h"
#include "device/sector_reader.h"
#include "foundation/sector_range.h"

namespace vorsa {

// One hit of a chunk: a sector that starts a file (a file type) or any other
// kind the scan recognised (a sector kind), which ends the file before it.
struct ChunkHit {
  uint64_t sector = 0;
  TypeId kind = kNoTypeId;
};

struct CarveChunk {
  std::span<const uint8_t> bytes;  // the sectors read, from the chunk's first
  uint64_t firstSector = 0;
  std::span<const ChunkHit> hits;  // ascending
};

struct CarveScan {
  SectorRange device;  // the sectors of the device scanned
  // Reads the bytes of candidates that the window no longer holds (and, at
  // the end, those still parked). Without it they stay unfinished.
  std::optional<DeviceHandle> reader;
  DocumentReaders documents;
  // Files are listed while the scan runs (the scan builds partitions).
  bool listLive = false;
  // Takes the files of one live listing (sized copies of the stored records).
  std::function<void(std::vector<CarvedRecord>)> listed;
  // Told of a file record of an earlier chunk once its parked candidate has
  // finished (on a later chunk, or at the end), so that the scan's stored
  // hit can take its type, status and size.
  std::function<void(const CarvedRecord&)> settled;
  // Modes 2 and 5: the free space the sizes are clipped to, and the chunks
  // the scan reads (a resumed scan lists only the hits of those).
  std::optional<CarveFreeSpace> freeSpace;
  std::function<bool(uint64_t chunkStart)> chunkRead;
  // The file types the user wants, as the scan started.
  WantedTypes wanted = TakeWantedTypes();
};

class Carver {
 public:
  static constexpr uint64_t kChunkSectors = CarveWindow::kChunkSectors;

  // Starts a scan: forgets the last one's records, parked candidates and window.
  void Begin(CarveScan scan);
  // The records a resumed scan had stored, in any order; with live listing
  // on, they are listed by runs of neighbouring chunks.
  void Replay(std::vector<CarvedRecord> stored);
  // Carves one chunk; returns what it keeps of the chunk's hits: every file,
  // and of the other hits those that end a file (the chunk's first and the
  // first after each file). Completions in later chunks may still update
  // them; StoredRecords and Replay carry them through a saved scan.
  const std::vector<CarvedRecord>& ProcessChunk(const CarveChunk& chunk);
  // Ends the scan: parked candidates are finished through the reader (not
  // after a stop) and dropped. For a scan not stopped, returns every file
  // record in the device's range that the user's type choices keep, in
  // sector order and sized; the window's memory is released.
  std::vector<CarvedRecord> End(bool stopped);

  // Every stored record, in sector order.
  std::vector<CarvedRecord> StoredRecords() const;
  size_t pendingCount() const { return pending_.entries().size(); }

 private:
  using Store = std::map<uint64_t, std::vector<CarvedRecord>>;  // by chunk start

  CarvedRecord Carve(TypeId kind, uint64_t sector, const CarveBuffer& buffer);
  void Park(const CarveHit& hit);
  void Settle(const CarveHit& hit);
  void CompletePending(const CarveChunk& chunk);
  // Runs the candidate on `buffer` while its reads lie inside it; true when
  // it finished (settled) there.
  bool RunOn(CarveHit& hit, const CarveBuffer& buffer);
  // Reads the candidate's pending bytes from the device and runs it on
  // them, for as long as they lie before `upTo`; true when it finished.
  bool RunFromDevice(CarveHit& hit, uint64_t upTo);
  void ListLive(uint64_t firstChunk, uint64_t lastChunk, const std::vector<CarvedRecord>& own);
  CarveBuffer BufferOf(std::span<const uint8_t> bytes, uint64_t firstSector) const;

  CarveScan scan_;
  Store store_;
  PendingCarveList pending_;
  CarveWindow window_;
  std::vector<uint8_t> readBuffer_;
};

}  // namespace vorsa
