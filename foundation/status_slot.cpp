/*
 * Gives each status record its kind number and sends records to the job of the posting thread.
 * StatusRouter holds no state, and all workers share the single router returned by Status().
 */
#include "foundation/status_slot.h"

#include "foundation/jobs.h"
#include "foundation/utf16.h"

namespace vorsa {

StatusKind KindOf(const StatusRecord& record) {
  struct Kind {
    StatusKind operator()(std::monostate) const { return StatusKind::Empty; }
    StatusKind operator()(const DeepScanStatus&) const { return StatusKind::DeepScan; }
    StatusKind operator()(const SavingStatus&) const { return StatusKind::Saving; }
    StatusKind operator()(const EnumerationStatus&) const { return StatusKind::Enumeration; }
    StatusKind operator()(const StepTextStatus&) const { return StatusKind::StepText; }
    StatusKind operator()(const ViewFilingStatus&) const { return StatusKind::ViewFiling; }
    StatusKind operator()(const FileSystemStatus&) const { return StatusKind::FileSystem; }
    StatusKind operator()(const CloneStatus&) const { return StatusKind::CloneStatistics; }
    StatusKind operator()(const VideoRebuildStatus&) const { return StatusKind::MovReassembly; }
    StatusKind operator()(const MtsScanStatus&) const { return StatusKind::MtsReassembly; }
  };
  return std::visit(Kind{}, record);
}

void StatusRouter::PostStatus(const StatusRecord& record) {
  // The job is looked up on every call, so one router serves every thread.
  if (JobControl* job = CurrentJob()) job->Report(record);
}

void StatusRouter::PostStepText(const std::string& title, const std::string& line1, const std::string& line2) {
  // The limits count UTF-16 units, as the field comments state, not bytes of the UTF-8 string.
  PostStatus(StepTextStatus{TruncateToUtf16Units(title, 63), TruncateToUtf16Units(line1, 127),
                            TruncateToUtf16Units(line2, 127)});
}

StatusRouter& Status() {
  // Built on the first call; C++ makes that construction thread-safe.
  static StatusRouter router;
  return router;
}

}  // namespace vorsa
