// The video reassembly as a processor of the scan's chunks.
//
// While the scan reads, every chunk is searched for the atoms of MP4 and
// QuickTime files and the places their samples may start, and walked for
// runs of transport-stream packets; what is found goes into the hit store
// beside the file scan's hits. When the scan has read everything, the
// movies and streams are rebuilt from the stored hits and listed in the
// "VideoFile" catalogue.
//
// The deep scan runs it after its own processor, so that one pass over the
// device finds the files and the videos; the fragment-only modes run it
// alone, and then it lists the JPEG and TIFF photos of the scan beside the
// videos, as the carving they replace would have.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "carve/carver.h"
#include "foundation/side_thread.h"
#include "scan/chunk_processor.h"
#include "video/atom_pass.h"
#include "video/movie_rebuild.h"
#include "video/mts_chain.h"
#include "video/mts_walker.h"
#include "video/sample_chains.h"

namespace vorsa {

struct VideoFragmentOptions {
  bool movies = true;    // MP4 and QuickTime ("MovFragRecovery")
  bool streams = true;   // transport streams ("MtsFragRecovery")
  bool photos = false;   // JPEG and TIFF photos beside the videos (the fragment-only modes)
  SampleStartSwitches samples;
};

// The options the configuration gives: the "MovFragRecovery",
// "MtsFragRecovery" and "VideoSample*" switches ("VideoSampleSize" for the
// chains of sample units). The NAL sample starts follow "MovFragRecovery".
VideoFragmentOptions VideoOptionsFromConfig();

// What the last scan's reassembly came to.
struct VideoSummary {
  uint32_t moovs = 0;          // moov atoms whose sample table was read
  uint32_t movies = 0;         // movies rebuilt whole
  uint32_t damagedMovies = 0;  // rebuilt with samples missing
  uint32_t runs = 0;           // transport-stream runs found
  uint32_t streams = 0;        // streams rebuilt whole
  uint32_t damagedStreams = 0;
  uint32_t photos = 0;         // photos listed beside them
};

// The search of a chunk runs on a thread of its own, from StartChunk on,
// beside the processors before it in the chain (the file scan's); what it
// found reaches the hit store on the scan's thread in ProcessChunk, after
// their hits.
class VideoFragments final : public ChunkProcessor {
 public:
  explicit VideoFragments(VideoFragmentOptions options = {}) : options_(options) {}

  void SetOptions(const VideoFragmentOptions& options) { options_ = options; }
  const VideoFragmentOptions& options() const { return options_; }

  void BeginScan(const ScanContext& scan, DeepScanStatus& status) override;
  void StartChunk(const ChunkData& chunk) override;
  void ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) override;
  void EndScan(bool stopped, DeepScanStatus& status) override;

  const VideoSummary& summary() const { return summary_; }

 private:
  // Hits found for the hit store, in the order they were found: added to a
  // chunk's hits, joined to a chunk's sample-chain hit, or the searched
  // chunk's own hits (listed live as well).
  struct HitBatch {
    enum class Kind : uint8_t { Add, JoinChains, Chunk };
    Kind kind = Kind::Add;
    uint64_t chunkStart = 0;
    std::vector<SectorInfo> hits;
  };

  void SearchChunk(const ChunkData& chunk);
  void FindMovieTraces(const ChunkData& chunk, std::vector<SectorInfo>& hits);
  void AddAtomHits(const std::vector<FoundAtom>& atoms, std::vector<SectorInfo>& hits);
  std::optional<MoovInfo> ReadMoov(const FoundAtom& atom, const ChunkData& chunk);
  void AddChainHits(std::vector<ChunkChains> chains);
  void AddRunHits(std::vector<MtsRun> runs);
  void FindPhotos(const ChunkData& chunk, std::vector<SectorInfo>& hits);
  // Stores the batches found so far; on the scan's thread, the search idle.
  void StoreFound();
  void JoinChains(uint64_t sector, const SectorInfo& chains);
  void ListLive(const std::vector<SectorInfo>& hits);
  void FileCatalogue(PartInfo catalogue);

  VideoFragmentOptions options_;
  const ScanContext* scan_ = nullptr;
  VideoSummary summary_;
  ChunkAtoms atoms_;
  SampleChainFinder chains_;
  MtsWalker walker_;
  Carver photos_;
  // The last bytes of the chunk before, for atom headers across the seam.
  static constexpr size_t kSeam = 16;
  std::array<uint8_t, kSeam> tail_{};
  uint64_t tailEnd_ = UINT64_MAX;  // device byte where the chunk before ended
  std::optional<uint32_t> liveIndex_;  // the catalogue listed while the scan runs
  // The search's own copy of the scan's reader: a search under way when
  // the scan's context goes (an exception unwinding the scan) still reads.
  DeviceHandle reader_;
  std::vector<HitBatch> found_;  // what the search found, not yet stored
  bool searching_ = false;       // a chunk's search was started and not waited for
  // Last, so that it is joined before the members its jobs use go.
  std::optional<SideThread> search_;
};

// Brings back what the saved record of a video hit leaves out: a movie's
// sample sizes and offsets are read again from its moov on the device (a
// moov that no longer reads as a movie is kept as one that is not), a
// transport-stream run's packet size and streams from its first and last
// packets.
void RestoreSavedVideoHits(std::span<SectorInfo> hits, const DeviceHandle& reader);

// The result message when a scan's results are shown: the count of videos
// rebuilt whole in the "VideoFile" catalogue (those matching the search
// while one is active), reported as event 26 and told to the user. Nothing
// when there are none.
uint32_t TellRebuiltVideos(ResultSet& results, UserChannel& user);

}  // namespace vorsa
