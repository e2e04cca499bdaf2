// Reading a partition's file system into its catalogue: the dispatcher and
// what every file-system parser is given.
//
// A parser reads its volume through the sector reader only, decodes every
// on-disk structure through the bounded reader into a validated value, and
// never trusts a count, an offset or a chain it read. A structure it refuses
// is skipped with its reason; the reasons are kept for `vorsa-cli list
// --debug` and the parse goes on with what is left.
#pragma once

#include "filesys/scan_hits.h"
#include "foundation/parse_result.h"
#include "foundation/records.h"

namespace vorsa {

struct ParsedPlaces;

// What a parse runs with.
struct ParseJob {
  const ScanTask* task = nullptr;            // polled for a stop request; may be null
  ParseDiagnostics* diagnostics = nullptr;   // may be null
  RecoveryMode mode = RecoveryMode::DeepScan;
  // The hits of the last scan when it ran to its end; null otherwise.
  const ScanHitIndex* completedScan = nullptr;
  // Where the scan that runs the parse keeps what its parses met; null
  // outside a scan (nothing is kept).
  ParsedPlaces* places = nullptr;

  bool StopRequested() const { return task != nullptr && task->Is(RunState::StopRequested); }
  void Skip(Damage damage) const {
    if (diagnostics != nullptr) diagnostics->Skip(std::move(damage));
  }
};

// Fills `part`'s catalogue from the file system its fsKind names. False when
// the configuration does not parse file systems ("ParseFileSys" is not "1"),
// the kind has no parser, or the volume cannot be read at all.
bool ParseFileSys(PartInfo& part, const ParseJob& job);

// The parsers behind it, one per family.
bool ParseNtfsVolume(PartInfo& part, const ParseJob& job);
bool ParseFatVolume(PartInfo& part, const ParseJob& job);
bool ParseExfatVolume(PartInfo& part, const ParseJob& job);

}  // namespace vorsa
