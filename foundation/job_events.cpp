/*
 * Gives names to the job enums and the event types for logs and tests, and reads each event's
 * delivery kind. DeliveryOf and EventName dispatch with std::visit on the alternative held, so
 * both follow the Event variant without a table of their own.
 */
#include "foundation/job_events.h"

namespace vorsa {
namespace {

// Maps each alternative type to its name at compile time. The static_assert in the final branch
// depends on T, so it fires only when instantiated for a type with no branch; because EventName
// instantiates this for every Event alternative, adding an event type without a name fails to
// build.
template <typename T>
constexpr const char* NameOf() {
  if constexpr (std::is_same_v<T, ProgressChanged>) return "ProgressChanged";
  else if constexpr (std::is_same_v<T, JobFinished>) return "JobFinished";
  else if constexpr (std::is_same_v<T, QuestionAsked>) return "QuestionAsked";
  else if constexpr (std::is_same_v<T, EventsLost>) return "EventsLost";
  else if constexpr (std::is_same_v<T, ScanPhaseChanged>) return "ScanPhaseChanged";
  else if constexpr (std::is_same_v<T, PartitionFound>) return "PartitionFound";
  else if constexpr (std::is_same_v<T, ReadErrorsFound>) return "ReadErrorsFound";
  else if constexpr (std::is_same_v<T, SourceEnded>) return "SourceEnded";
  else if constexpr (std::is_same_v<T, DeviceOpenFailed>) return "DeviceOpenFailed";
  else if constexpr (std::is_same_v<T, FreeSpaceUnknown>) return "FreeSpaceUnknown";
  else if constexpr (std::is_same_v<T, ScanSaveFailed>) return "ScanSaveFailed";
  else if constexpr (std::is_same_v<T, FilesFound>) return "FilesFound";
  else if constexpr (std::is_same_v<T, CatalogueAdded>) return "CatalogueAdded";
  else if constexpr (std::is_same_v<T, ResultsRebuilt>) return "ResultsRebuilt";
  else if constexpr (std::is_same_v<T, CheckStatesChanged>) return "CheckStatesChanged";
  else if constexpr (std::is_same_v<T, SearchReady>) return "SearchReady";
  else if constexpr (std::is_same_v<T, ThumbnailReady>) return "ThumbnailReady";
  else if constexpr (std::is_same_v<T, NodeRenamed>) return "NodeRenamed";
  else if constexpr (std::is_same_v<T, FolderOpened>) return "FolderOpened";
  else if constexpr (std::is_same_v<T, FileSaved>) return "FileSaved";
  else if constexpr (std::is_same_v<T, SaveTargetFailed>) return "SaveTargetFailed";
  else if constexpr (std::is_same_v<T, PreviewReady>) return "PreviewReady";
  else if constexpr (std::is_same_v<T, ThumbnailDone>) return "ThumbnailDone";
  else if constexpr (std::is_same_v<T, PreviewDropped>) return "PreviewDropped";
  else if constexpr (std::is_same_v<T, CloneEnded>) return "CloneEnded";
  else if constexpr (std::is_same_v<T, DevicesListed>) return "DevicesListed";
  else static_assert(sizeof(T) == 0, "every event type has a name");
}

}  // namespace

const char* JobKindName(JobKind kind) {
  switch (kind) {
    case JobKind::Scan: return "scan";
    case JobKind::Save: return "save";
    case JobKind::Preview: return "preview";
    case JobKind::Clone: return "clone";
    case JobKind::DeviceList: return "device list";
  }
  // Reached only for a value outside the enumerators, as from a cast; it returns an empty name
  // instead of falling off the end.
  return "";
}

const char* ScanPhaseName(ScanPhase phase) {
  switch (phase) {
    case ScanPhase::Preparing: return "preparing";
    case ScanPhase::ReadingPartitions: return "reading partitions";
    case ScanPhase::Scanning: return "scanning";
    case ScanPhase::BuildingResults: return "building results";
    case ScanPhase::PostProcessing: return "post-processing";
    case ScanPhase::Ended: return "ended";
  }
  // Same fallback as for job kinds.
  return "";
}

const char* JobOutcomeName(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::Completed: return "completed";
    case JobOutcome::Stopped: return "stopped";
    case JobOutcome::Failed: return "failed";
  }
  return "";
}

Delivery DeliveryOf(const Event& event) {
  // Each event type's kDelivery is a static constant, so the result depends only on which
  // alternative the variant holds, never on its field values.
  return std::visit([](const auto& e) { return std::decay_t<decltype(e)>::kDelivery; }, event);
}

const char* EventName(const Event& event) {
  // The names are string literals, so the returned pointer stays valid for the whole run.
  return std::visit([](const auto& e) { return NameOf<std::decay_t<decltype(e)>>(); }, event);
}

}  // namespace vorsa
