// The figures workers report while they work: one record type per kind of
// work, and where a worker posts them.
//
// A record goes into the progress record of the job the posting thread works
// for (jobs.h, JobScope), which keeps the latest of each kind, and reaches
// the front end as a ProgressChanged event that a newer one replaces while it
// waits: a worker never waits for a display, and the display always sees the
// newest figures, the last ones of a phase included.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vorsa {

enum class StatusKind : uint32_t {
  Empty = 0,
  FileSystem = 1,
  DeepScan = 2,
  Saving = 3,
  Enumeration = 5,
  SavedScanRead = 7,
  SavedScanWrite = 8,
  ViewFiling = 10,
  StepText = 11,
  MovReassembly = 12,
  MtsReassembly = 13,
  CloneStatistics = 14,
};

// Kind 2: the counters of a deep scan.
struct DeepScanStatus {
  uint64_t totalSectors = 0;
  uint64_t sectorsDone = 0;
  uint32_t fileHits = 0;
  uint32_t ebrCount = 0;
  uint32_t ntfsBootCount = 0;
  uint32_t fatBootCount = 0;
  uint32_t exfatBootCount = 0;
  uint32_t fileRecordCount = 0;
  uint32_t fatDirCount = 0;
  uint32_t indexRecordCount = 0;
  uint32_t exfatDirCount = 0;
  uint64_t unreadSectors = 0;  // sectors the reader could not read, left as zeros
};

// Kind 3: a save. Both byte counters grow with every piece written.
struct SavingStatus {
  uint32_t totalFiles = 0;
  uint32_t savedFiles = 0;     // files done, whatever came of them
  uint64_t totalBytes = 0;
  uint64_t bytesWritten = 0;
  uint64_t currentSize = 0;    // of the file being written
  uint64_t currentWritten = 0;
  std::string currentName;     // at most 259 UTF-16 units
};

// Kind 1: a file system being read into its catalogue.
struct FileSystemStatus {
  uint32_t files = 0;
  uint32_t folders = 0;
  uint32_t deletedFiles = 0;
  uint32_t deletedFolders = 0;
};

// Kind 5: device enumeration.
struct EnumerationStatus {
  uint32_t volumesFound = 0;
  std::string volumeBeingExamined;  // a display label; there are no drive letters
  std::string fsName;               // at most 127 UTF-16 units
  std::string volumeLabel;          // at most 127 UTF-16 units
};

// Kind 11: a titled step with up to two lines.
struct StepTextStatus {
  std::string title;  // at most 63 UTF-16 units
  std::string line1;  // at most 127
  std::string line2;  // at most 127
};

// Kind 10: files being filed into the classification views.
struct ViewFilingStatus {
  uint32_t nodesExamined = 0;
  uint32_t nodeCount = 0;  // of the catalogue being filed
};

// Kinds 7 and 8: a saved scan being read or written, record by record.
struct SavedScanStatus {
  bool writing = false;  // kind 8; reading is kind 7
  uint32_t records = 0;  // read or written so far
  uint32_t total = 0;
};

// What a clone is doing: its first pass over the range, then the passes that
// read what failed in ever smaller pieces, then the retries of bad sectors.
enum class ClonePhase : uint32_t {
  Copying = 0,     // 8 MiB chunks
  CopyingRest = 1, // 1 MiB pieces of what the chunks left
  Trimming = 2,    // 64 KiB pieces of what failed
  Scraping = 3,    // single sectors of what failed again
  Retrying = 4,    // the bad sectors once more
  Finished = 5,
};

// Kind 14: a clone's statistics. Byte counts are of the cloned range, by
// the state the clone's map gives each area.
struct CloneStatus {
  uint64_t chunksRead = 0;    // chunks of the first pass read whole
  uint64_t chunksFailed = 0;  // chunks of the first pass whose read failed
  uint64_t totalChunks = 0;   // chunks the range touches
  ClonePhase phase = ClonePhase::Copying;
  uint32_t retryPass = 0;     // while retrying: which pass, from 1
  uint64_t rangeBytes = 0;
  uint64_t rescuedBytes = 0;  // copied
  uint64_t untriedBytes = 0;  // not read yet
  uint64_t failedBytes = 0;   // in reads that failed, still to be read in smaller pieces or bad
  uint64_t badSectorBytes = 0;  // in single-sector reads that failed
  uint64_t badAreas = 0;        // runs of failed bytes
  uint64_t bytesReadThisRun = 0;  // rescued since this run started
  uint64_t secondsSinceGoodRead = 0;  // since the last read that brought data, or since the start
  bool deviceNotAnswering = false;  // reads are stuck in the device; the clone waits for it
};

// Kind 12: videos being rebuilt after a scan.
struct VideoRebuildStatus {
  uint32_t rebuilt = 0;  // videos done so far
  uint32_t total = 0;    // videos to try
};

// Kind 13: a scan that looks for transport-stream runs only.
struct MtsScanStatus {
  uint64_t totalSectors = 0;
  uint64_t sectorsDone = 0;
  uint32_t runsFound = 0;
};

using StatusRecord = std::variant<std::monostate, DeepScanStatus, SavingStatus, EnumerationStatus, StepTextStatus,
                                   ViewFilingStatus, FileSystemStatus, CloneStatus, SavedScanStatus,
                                   VideoRebuildStatus, MtsScanStatus>;

StatusKind KindOf(const StatusRecord& record);

// Where a worker posts its records.
class StatusRouter {
 public:
  // Into the progress record of the calling thread's job; dropped on a
  // thread that works for no job.
  void PostStatus(const StatusRecord& record);
  // The last record of a phase: delivered the same way, the newest first.
  void PostFinalStatus(const StatusRecord& record) { PostStatus(record); }
  // Posts a kind-11 record, each text cut to its field.
  void PostStepText(const std::string& title, const std::string& line1, const std::string& line2 = {});
};

StatusRouter& Status();

}  // namespace vorsa
