// What the engine tells a front end: one value type per event, with typed
// fields and no display text. The command line, the tests and the desktop
// program turn them into words (through the language texts) on their own
// thread.
//
// Events of a job go into the job's queue (event_queue.h); events of the
// result set go to the queues registered with it. Each event type says how a
// busy queue treats it (kDelivery):
//   Latest  a state: a newer one replaces the one still waiting;
//   Every   delivered unless the queue is full, when it is counted in an
//           EventsLost instead (the front end then reads the state again);
//   Always  never dropped: outcomes, questions, failures, the job's end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/node_ref.h"
#include "foundation/records.h"
#include "foundation/status_slot.h"

namespace vorsa {

class TrackedBytes;

using JobId = uint64_t;

enum class JobKind : uint8_t { Scan, Save, Preview, Clone, DeviceList };
const char* JobKindName(JobKind kind);

enum class Delivery : uint8_t { Latest, Every, Always };

// Where a scan (or the clone, which runs as one) stands.
enum class ScanPhase : uint8_t {
  Preparing,          // the range, the chunk bitmap, a resumed scan, the free space of modes 2 and 5
  ReadingPartitions,  // the partitions the device's table and the system know are parsed
  Scanning,           // chunks are read and worked through
  BuildingResults,    // the scan ran to its end: lost partitions, fragments, the found-files catalogue
  PostProcessing,     // results built from the hits after the chunk loop
  Ended,
};
const char* ScanPhaseName(ScanPhase phase);

// A job's figures: the record of each kind it reports (the kinds of the
// status records), which one changed last, and what every job has.
struct JobProgress {
  JobKind kind = JobKind::Scan;
  ScanPhase phase = ScanPhase::Preparing;  // scans and clones
  StatusKind latest = StatusKind::Empty;   // the record reported last
  DeepScanStatus deepScan;
  FileSystemStatus fileSystem;
  SavingStatus saving;
  EnumerationStatus enumeration;
  StepTextStatus step;
  ViewFilingStatus viewFiling;
  CloneStatus clone;
  VideoRebuildStatus videoRebuild;
  MtsScanStatus mtsScan;
  SavedScanStatus savedScan;  // kinds 7 (reading a save) and 8 (writing one)
  uint64_t elapsedSeconds = 0;  // since the job started, pauses left out
  bool paused = false;
  uint32_t readsFailed = 0;     // the job's reads of its device: a scan's chunk reads, a save's reads
  uint32_t readsTotal = 0;
  uint64_t memoryBytes = 0;     // tracked memory the job holds now
  uint64_t memoryPeak = 0;
};

// --- every job ---

struct ProgressChanged {
  static constexpr Delivery kDelivery = Delivery::Latest;
  JobProgress progress;
};

enum class JobOutcome : uint8_t { Completed, Stopped, Failed };
const char* JobOutcomeName(JobOutcome outcome);

enum class JobFailure : uint8_t {
  None,
  OutOfMemory,       // `bytes` could not be had
  DeviceHasNoSize,   // nothing to scan
  DeviceOpenFailed,  // `detail` the system's reason
  TargetFailed,      // the save's or the image's target took no more; `detail` says where and why
};

// The last event of every job.
struct JobFinished {
  static constexpr Delivery kDelivery = Delivery::Always;
  JobOutcome outcome = JobOutcome::Completed;
  JobFailure failure = JobFailure::None;
  uint64_t bytes = 0;
  std::string detail;
};

enum class QuestionKind : uint8_t {
  OverwriteFile,  // `path` exists in the save's folder: replace it?
  SaveScan,       // the stopped scan is worth saving: save it?
};

// The job waits at a safe point until JobHandle::Answer or a cancel.
struct QuestionAsked {
  static constexpr Delivery kDelivery = Delivery::Always;
  uint64_t id = 0;
  QuestionKind kind = QuestionKind::OverwriteFile;
  std::string path;
};

// Events the queue could not keep (kinds of Delivery::Every) since the
// front end last drained it.
struct EventsLost {
  static constexpr Delivery kDelivery = Delivery::Always;
  uint64_t count = 0;
};

// --- scans ---

struct ScanPhaseChanged {
  static constexpr Delivery kDelivery = Delivery::Always;
  ScanPhase phase = ScanPhase::Preparing;
};

// A partition the scan met by its boot sector, added at once.
struct PartitionFound {
  static constexpr Delivery kDelivery = Delivery::Every;
  uint64_t bootHit = 0;  // the sector its boot sector (or backup) was found at
  uint64_t firstSector = 0;
  uint64_t sectorCount = 0;
  FsKind fsKind = FsKind::Unknown;
  std::string label;
  bool parsed = false;
  uint32_t catalogues = 0;  // filed into the results
};

// Sectors could not be read, or at least one read in twenty failed.
struct ReadErrorsFound {
  static constexpr Delivery kDelivery = Delivery::Always;
  uint32_t failed = 0;
  uint32_t total = 0;
  bool onRemovableBus = false;  // a cable or a contact may be to blame
  uint64_t unreadSectors = 0;   // read around and left as zeros
};

// The source's data ended at `endedAt`, short of `endSector`, where it ended
// when it was opened.
struct SourceEnded {
  static constexpr Delivery kDelivery = Delivery::Always;
  uint64_t endedAt = 0;
  uint64_t endSector = 0;
};

struct DeviceOpenFailed {
  static constexpr Delivery kDelivery = Delivery::Always;
  std::string path;
  std::string error;  // the system's reason
};

// Modes 2 and 5: the volume's free space could not be read, so the whole
// volume is swept.
struct FreeSpaceUnknown {
  static constexpr Delivery kDelivery = Delivery::Always;
};

// The user chose to save the stopped scan and the save failed.
struct ScanSaveFailed {
  static constexpr Delivery kDelivery = Delivery::Always;
};

// --- the result set, to the queues registered with it ---

// The found-files catalogue grew; `first` when it held none before.
struct FilesFound {
  static constexpr Delivery kDelivery = Delivery::Latest;
  uint32_t catalogue = 0;
  uint64_t files = 0;
  bool first = false;
};

struct CatalogueAdded {
  static constexpr Delivery kDelivery = Delivery::Every;
  uint32_t index = 0;
};

// The catalogue list was rebuilt from `firstIndex` on: views reload it.
struct ResultsRebuilt {
  static constexpr Delivery kDelivery = Delivery::Every;
  uint32_t firstIndex = 0;
};

struct CheckStatesChanged {
  static constexpr Delivery kDelivery = Delivery::Every;
  NodeRef ref;  // the node toggled; everything below it and its ancestors changed too
};

struct SearchReady {
  static constexpr Delivery kDelivery = Delivery::Every;
  uint32_t firstMatched = 0;  // the first catalogue holding a match
};

struct ThumbnailReady {
  static constexpr Delivery kDelivery = Delivery::Every;
  NodeRef ref;
};

struct NodeRenamed {
  static constexpr Delivery kDelivery = Delivery::Every;
  NodeRef ref;
};

// A view asked for this folder's content to be shown.
struct FolderOpened {
  static constexpr Delivery kDelivery = Delivery::Every;
  NodeRef ref;
};

// --- saves ---

enum class FileOutcome : uint8_t {
  Saved,       // all its bytes written (zeros where sectors could not be read)
  Partial,     // a read failed or the file's records end early: the bytes before are kept
  Emptied,     // a read failed: the file is left empty
  Skipped,     // a file of that name was there and is kept
  Failed,      // nothing written: its data cannot be found or the file not made
  WouldWrite,  // a dry run
};

// What became of one file of a save.
struct FileSaved {
  static constexpr Delivery kDelivery = Delivery::Always;
  NodeRef ref;
  std::string foundPath;  // below its catalogue's root, "/" between names
  std::string savedPath;  // as written, below the save's folder
  uint64_t size = 0;
  FileOutcome outcome = FileOutcome::Failed;
  std::string reason;     // why it is not Saved, or what is wrong with it
  uint64_t written = 0;
  uint32_t failedReads = 0;
  uint64_t zeroedSectors = 0;
  uint64_t gapBytes = 0;  // written as zeros: unreadable sectors, data not found
};

// The save's target took no more: the save stops after `path`.
struct SaveTargetFailed {
  static constexpr Delivery kDelivery = Delivery::Always;
  std::string path;
  int error = 0;  // errno
};

// --- previews and thumbnails ---

enum class PreviewForm : uint8_t { Text, Picture, Hex };
// A preview that shows a fixed note instead of the file's content.
enum class PreviewNote : uint8_t { None, EmptyFile, ReadFailed };

struct PreviewReady {
  static constexpr Delivery kDelivery = Delivery::Always;
  uint64_t request = 0;
  NodeRef ref;
  PreviewForm form = PreviewForm::Text;
  PreviewNote note = PreviewNote::None;
  std::string text;                           // Text
  std::shared_ptr<const TrackedBytes> bytes;  // Picture and Hex: the data read
};

struct ThumbnailDone {
  static constexpr Delivery kDelivery = Delivery::Always;
  uint64_t request = 0;
  NodeRef ref;
  bool built = false;
};

// A request the worker let go before serving it: the queue was full, or the
// job ended.
struct PreviewDropped {
  static constexpr Delivery kDelivery = Delivery::Always;
  uint64_t request = 0;
  NodeRef ref;
  bool thumbnail = false;
};

// --- clones ---

enum class CloneOutcome : uint8_t {
  Finished,  // every pass ran
  Stopped,   // asked to stop, or the source could not be read to its end
  Failed,    // the image or the map could not be written
};

struct CloneEnded {
  static constexpr Delivery kDelivery = Delivery::Always;
  CloneOutcome outcome = CloneOutcome::Stopped;
  CloneStatus figures;
  std::string error;  // why it failed
  std::string imagePath;
  std::string mapPath;
};

// --- device enumeration ---

// A disk that exists but that this process cannot open.
struct RefusedDisk {
  std::string path;
  int error = 0;  // the open's errno: EACCES or EPERM, or EIO and the like
};

struct DevicesListed {
  static constexpr Delivery kDelivery = Delivery::Always;
  std::vector<DiskInfo> disks;
  std::vector<DiskInfo> volumes;
  std::vector<RefusedDisk> refused;
};

using Event = std::variant<ProgressChanged, JobFinished, QuestionAsked, EventsLost, ScanPhaseChanged, PartitionFound,
                           ReadErrorsFound, SourceEnded, DeviceOpenFailed, FreeSpaceUnknown, ScanSaveFailed,
                           FilesFound, CatalogueAdded, ResultsRebuilt, CheckStatesChanged, SearchReady,
                           ThumbnailReady, NodeRenamed, FolderOpened, FileSaved, SaveTargetFailed, PreviewReady,
                           ThumbnailDone, PreviewDropped, CloneEnded, DevicesListed>;

Delivery DeliveryOf(const Event& event);
// The event type's name, for logs and tests.
const char* EventName(const Event& event);

// Where events are posted. Post is called on the posting thread and must
// return at once: it never waits for a front end.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Post(Event event) = 0;
};

}  // namespace vorsa
