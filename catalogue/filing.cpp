/*
 * Files a partition's catalogue into the result lists according to the recovery mode, splitting
 * off its deleted part where the mode calls for it. It also hands a finished catalogue to the
 * result sink. Before the hand-over, the catalogue is pruned from its root and compacted. A
 * catalogue with nothing left is refused.
 */
#include "catalogue/filing.h"

#include <string>

#include "catalogue/node_table.h"
#include "catalogue/selection.h"
#include "catalogue/tree.h"

namespace vorsa {

void AddPartitionByMode(PartInfo part, RecoveryMode mode, const DiskInfo& device, std::vector<PartInfo>& list) {
  // Catalogues that are not appended go out of scope here with their tables.
  PartInfo deleted;
  // For a folder device, both parts are cut down to the chosen source path. The normal part is
  // kept only outside file-system modes, and the deleted part keeps its recycle bin and lost
  // files.
  if (device.deviceKind == DeviceKind::Folder) {
    SplitNormalAndDeleted(part, deleted);
    const std::string chosen[] = {device.sourcePath};
    if (!IsFileSystemMode(mode) && KeepPaths(part, chosen)) list.push_back(std::move(part));
    if (KeepPaths(deleted, chosen, /*withBinAndLostFiles=*/true)) list.push_back(std::move(deleted));
    return;
  }
  switch (mode) {
    case RecoveryMode::DeletedFiles:
      SplitNormalAndDeleted(part, deleted);
      list.push_back(std::move(deleted));
      break;
    case RecoveryMode::RecycleBin:
      // Only the recycle-bin selection is kept, and only when that selection succeeds.
      if (RecycleBinSelection(part, deleted)) list.push_back(std::move(deleted));
      break;
    default:
      SplitNormalAndDeleted(part, deleted);
      list.push_back(std::move(part));
      list.push_back(std::move(deleted));
      break;
  }
}

bool AddCatalogueToResults(PartInfo part, CatalogueSink& results, ScanTask* task, bool notify) {
  // Nothing is stored when the sink holds fewer partitions than the reserved entries, or when
  // pruning from the root leaves no nodes.
  if (results.PartitionCount() < kReservedPartitionEntries) return false;
  if (CountAndPrune(part, kRootNodeId) == 0) return false;
  CompactNodeTable(part);
  results.FileCatalogue(std::move(part), task, notify);
  return true;
}

}  // namespace vorsa
