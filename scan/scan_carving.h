// Carving as the file scan runs it: the signature hits of each chunk are
// sized by their format's rules (candidates that need later bytes wait for
// them), the stored hits take the outcome, the files found are listed while
// the scan runs when it builds partitions, and a scan that ran to its end
// gets the final "FindFile" catalogue in its results, built once the
// catalogues of the volumes it parsed are known, so that files a file
// system lists are not listed again when the settings ask for that.
#pragma once

#include <span>

#include "carve/carver.h"
#include "scan/deep_scan.h"

namespace vorsa {

// The free space that carved sizes are clipped to in modes 2 and 5: the
// scanned volume's clusters, each in use unless the scan's free-space test
// says otherwise. Nothing when the volume's cluster size cannot be told or
// its free space was not loaded (the scan then sweeps the whole volume).
std::optional<CarveFreeSpace> CarveFreeSpaceOf(const ScanContext& scan);

class ScanCarving final : public HitCarving {
 public:
  void Begin(const ScanContext& scan) override;
  void CarveChunk(const ChunkData& chunk, std::span<SectorInfo> hits) override;
  void End(bool stopped) override;

 private:
  // The stored hit of a record a later chunk finished.
  void UpdateStoredHit(const CarvedRecord& record);
  void FileFoundFiles(std::vector<CarvedRecord> records);

  const ScanContext* scan_ = nullptr;
  Carver carver_;
};

}  // namespace vorsa
