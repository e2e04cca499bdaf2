/*
 * Searches each chunk the scan reads for MP4 and QuickTime atoms, sample starts and
 * transport-stream runs (and, when photos are on, JPEG and TIFF signatures), and turns what it
 * finds into hits for the scan's hit store. StartChunk runs the search on the side thread, and the
 * search only appends HitBatch entries to found_. ProcessChunk waits for it, and StoreFound then
 * moves the batches into the hit store on the scan's thread, so the store is not written while a
 * search runs. tail_, tailEnd_, the chain finder and the stream walker carry state from one chunk
 * to the next. EndScan flushes what they hold and, unless the scan was stopped, rebuilds movies
 * and streams from the stored hits and files them into the video catalogue, replacing the one
 * listed live.
 */
#include "scan/video_fragments.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "carve/signatures.h"
#include "catalogue/carved_files.h"
#include "catalogue/result_set.h"
#include "catalogue/tree.h"
#include "foundation/config.h"
#include "foundation/events.h"
#include "foundation/texts.h"
#include "video/moov_walk.h"
#include "video/video_catalogue.h"

namespace vorsa {
namespace {

// Bytes per sector: sector numbers become device byte positions through this, e.g. sector 10 is
// byte 5120.
constexpr uint64_t kSector = 512;
constexpr TypeId kJpeg = 46;
constexpr TypeId kTiff = 49;
constexpr TypeId kMtsType = 88;
constexpr TypeId kTsType = 143;

// The payload is moved into the hit, so a shared record is handed over rather than rebuilt.
SectorInfo VideoHit(uint8_t kind, uint64_t sector, uint8_t status, uint64_t size, SectorInfo::Payload payload) {
  SectorInfo hit;
  hit.kind = kind;
  hit.sector = sector;
  hit.status = status;
  hit.size = size;
  hit.detail = std::move(payload);
  return hit;
}

void SortBySector(std::vector<SectorInfo>& hits) {
  // Stable, so hits at one sector keep the order in which they were appended.
  std::stable_sort(hits.begin(), hits.end(), [](const SectorInfo& a, const SectorInfo& b) { return a.sector < b.sector; });
}

// The sample starts of one chunk as positions on the device.
void AppendPositions(const SectorInfo& hit, std::vector<uint64_t>& out) {
  // Offsets are relative to the hit's sector: a hit at sector 100 with offset 37 gives device byte
  // 100*512+37 = 51237.
  if (const SampleStarts* starts = hit.sampleStarts())
    for (const uint32_t offset : starts->offsets) out.push_back(hit.sector * kSector + offset);
}

// Everything the stored hits say about MP4 and QuickTime files, and where
// other files and file-system structures start.
MovieTraces CollectMovieTraces(const HitStore& store, const SectorRange& device) {
  MovieTraces traces;
  store.ForEach([&](const SectorInfo& hit) {
    // Hits outside the given device range play no part in the traces.
    if (!device.Contains(hit.sector)) return;
    switch (hit.kind) {
      case kVideoFtyp: traces.ftyps.push_back({kVideoFtyp, hit.sector * kSector, hit.size}); break;
      case kVideoMoov:
        // Only moovs whose sample table was read (status 4) become traces; a status-5 moov hit
        // carries no record.
        if (const MoovInfo* moov = hit.moov(); moov && hit.status == 4) traces.moovs.push_back(*moov);
        break;
      case kVideoSampleChains: AppendPositions(hit, traces.sampleChains); break;
      case kVideoSample20: AppendPositions(hit, traces.sample20); break;
      case kVideoSample02: AppendPositions(hit, traces.sample02); break;
      case kVideoSample01: AppendPositions(hit, traces.sample01); break;
      case kVideoSampleNal: AppendPositions(hit, traces.sampleNal); break;
      default:
        // A file its rule sized, or a structure of a file system.
        if ((hit.kind < kFileTypeRowCount && hit.status == 4) || hit.IsSectorKind())
          traces.foreignSectors.push_back(hit.sector);
        break;
    }
  });
  // Each list ends ascending with each position once, e.g. {7,3,7} becomes {3,7}, so a start
  // reported twice counts once.
  for (auto* list : {&traces.sampleChains, &traces.sample20, &traces.sample02, &traces.sample01, &traces.sampleNal,
                     &traces.foreignSectors}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  return traces;
}

std::vector<MtsRun> CollectRuns(const HitStore& store, const SectorRange& device) {
  std::vector<MtsRun> runs;
  store.ForEach([&](const SectorInfo& hit) {
    // The runs are copied out of the stored hits, so the chainer works on its own records.
    if (const MtsRun* run = hit.mtsRun(); run && device.Contains(hit.sector)) runs.push_back(*run);
  });
  return runs;
}

// Where the files that file systems list in use start: a movie starting
// there is whole already and needs no rebuilding.
std::vector<uint64_t> SectorsOfListedFiles(const ResultSet& results) {
  std::vector<uint64_t> sectors;
  // Slots below kFirstFileSystemIndex are not file systems; a slot that cannot be held is passed
  // over.
  for (uint32_t index = ResultSet::kFirstFileSystemIndex; index < results.count(); ++index) {
    const CatalogueHandle handle = results.Hold(index);
    if (!handle) continue;
    const CatalogueReader reader = handle.Read();
    const PartInfo& part = reader.part();
    // Catalogues of found files and of FAT and exFAT fragments are not file-system listings, so
    // they are skipped.
    if (part.fsKind == FsKind::FoundFiles || part.fsKind == FsKind::FatFragments || part.fsKind == FsKind::ExfatFragments)
      continue;
    for (uint32_t id = 0; id < part.table.nodeCount; ++id) {
      const FileNode* node = part.table.Find(id);
      // Only in-use files count, and a start sector of 0 is left out.
      if (node && node->IsFile() && node->InUse() && node->locationSector != 0) sectors.push_back(node->locationSector);
    }
  }
  // Sorted for the binary search in EndScan; duplicate sectors do no harm there.
  std::sort(sectors.begin(), sectors.end());
  return sectors;
}

}  // namespace

VideoFragmentOptions VideoOptionsFromConfig() {
  VideoFragmentOptions options;
  options.movies = SoftCfgOn("MovFragRecovery");
  options.streams = SoftCfgOn("MtsFragRecovery");
  options.samples.sampleChains = SoftCfgOn("VideoSampleSize");
  options.samples.sample01 = SoftCfgOn("VideoSample01");
  options.samples.sample02 = SoftCfgOn("VideoSample02");
  options.samples.sample20 = SoftCfgOn("VideoSample20");
  // The NAL sample starts have no switch of their own: turning MovFragRecovery off turns them off
  // as well.
  options.samples.sampleNal = options.movies;
  return options;
}

void VideoFragments::BeginScan(const ScanContext& scan, DeepScanStatus& status) {
  (void)status;
  // The previous scan's search thread goes first, so none of its jobs can touch the fields reset
  // below.
  search_.reset();
  searching_ = false;
  found_.clear();
  scan_ = &scan;
  reader_ = scan.reader;
  summary_ = {};
  std::vector<ChunkChains> chains;
  // Ending the chain finder and the walker discards whatever a previous scan left open; the
  // returned pieces go into local vectors and are dropped.
  chains_.End(chains);
  std::vector<MtsRun> runs;
  walker_.End(runs);
  // UINT64_MAX matches no chunk start, so the first chunk never looks for a seam.
  tailEnd_ = UINT64_MAX;
  liveIndex_.reset();
  if (options_.photos) {
    CarveScan carve;
    carve.device = scan.device.sectors();
    // The carver gets the scan's reader only when that reader is open.
    if (scan.reader.IsOpen()) carve.reader = scan.reader;
    photos_.Begin(std::move(carve));
  }
  search_.emplace();
}

namespace {

// The record of the moov atom whose bytes are `atom`, at device byte
// `position`; none when it does not read as a movie.
std::optional<MoovInfo> MoovInfoOf(ByteView atom, uint64_t position) {
  const Parsed<MovieSummary> movie = WalkMoov(atom, position);
  if (!movie) return std::nullopt;
  MoovInfo info;
  info.moovPosition = position;
  // The atom's place and size are kept so that RestoreSavedVideoHits can read it back from the
  // device.
  info.moovSize = static_cast<uint32_t>(atom.size());
  info.creationTime = movie->creationTime;
  info.durationSeconds = movie->durationSeconds;
  info.sampleOffsets = movie->video.offsets;
  info.sampleSizes = movie->video.sizes;
  info.codec = movie->codec;
  info.nalLengthSize = movie->nalLengthSize;
  info.soundOffsets = movie->sound.offsets;
  return info;
}

// The moov atom of `size` bytes at device byte `position`, read from the device.
std::optional<MoovInfo> ReadMoovFromDevice(const DeviceHandle& reader, uint64_t position, uint64_t size) {
  // A closed reader, a size of zero, or a size of kMaxMoovSize or more gives nothing; this also
  // bounds the buffer below.
  if (!reader.IsOpen() || size == 0 || size >= kMaxMoovSize) return std::nullopt;
  const uint64_t first = position / kSector;
  // Whole sectors cover the atom: position 1000 and size 600 give sectors 1 to 4 (end excluded),
  // 1536 bytes, with the atom 1000 % 512 = 488 bytes in.
  const uint64_t end = (position + size + kSector - 1) / kSector;
  std::vector<uint8_t> copy(static_cast<size_t>((end - first) * kSector));
  // A short read gives no moov, rather than one parsed from partial bytes.
  if (!ReadSectors(reader, copy.data(), first, static_cast<uint32_t>(end - first)).whole) return std::nullopt;
  return MoovInfoOf(ByteView(copy.data(), copy.size()).Sub(static_cast<size_t>(position % kSector), static_cast<size_t>(size)),
                    position);
}

// The packet size of a transport-stream run, from the sync bytes of its
// first packets on the device; none when neither size fits.
std::optional<uint16_t> ReadRunPacketSize(const DeviceHandle& reader, const MtsRun& run) {
  constexpr uint32_t kSectors = 3;  // the first offset and three packets of 192 bytes
  std::array<uint8_t, kSectors * kSector> bytes{};
  if (!reader.IsOpen() || !ReadSectors(reader, bytes.data(), run.runStartSector, kSectors).whole) return std::nullopt;
  const ByteView view(bytes.data(), bytes.size());
  // 192-byte packets are tried first; their sync byte lies 4 bytes past the packet start. With
  // firstPacketOffset 10 the syncs are looked for at 14, 206 and 398, and for 188 bytes at 10, 198
  // and 386.
  for (const uint16_t packetSize : {uint16_t{192}, uint16_t{188}}) {
    const size_t sync = run.firstPacketOffset + (packetSize - 188u);
    // Has keeps the third sync inside the 1536 bytes read, so a first packet too far in fails both
    // sizes.
    if (view.Has(sync + 2 * size_t{packetSize}, 1) && view.U8(sync) == 0x47 && view.U8(sync + packetSize) == 0x47 &&
        view.U8(sync + 2 * size_t{packetSize}) == 0x47)
      return packetSize;
  }
  return std::nullopt;
}

// The streams met in `packets` packets of the run from its packet number
// `first` on, their counters as the walk leaves them.
std::vector<MtsStream> WalkRunPackets(const DeviceHandle& reader, const MtsRun& run, uint64_t first, uint64_t packets) {
  // These are device bytes of the first packet and of the end of the last: FirstByte 1000, first 0
  // and 3 packets of 192 give 1000 to 1576, read as sectors 1 to 3.
  const uint64_t from = run.FirstByte() + first * run.packetSize;
  const uint64_t to = from + packets * run.packetSize;
  const uint64_t firstSector = from / kSector;
  const uint64_t sectors = (to + kSector - 1) / kSector - firstSector;
  std::vector<uint8_t> bytes(static_cast<size_t>(sectors * kSector));
  // A failed read returns no streams, which RestoreRunStreams takes as nothing to restore.
  if (!ReadSectors(reader, bytes.data(), firstSector, static_cast<uint32_t>(sectors)).whole) return {};
  const ByteView view(bytes.data(), bytes.size());
  MtsCounters counters;
  for (uint64_t k = 0; k < packets; ++k) {
    // The offset inside the buffer, plus the 4-byte prefix of 192-byte packets, so that at points
    // to the 188-byte packet itself.
    const size_t at = static_cast<size_t>(from - firstSector * kSector + k * run.packetSize) + (run.packetSize - 188u);
    const MtsPacket packet = ReadMtsPacket(view, at);
    // The walk stops at the first packet that does not read or that the counters refuse; the
    // streams met until then are still returned.
    if (!packet.valid || !counters.Take(packet)) break;
  }
  return counters.streams();
}

// A saved run keeps the counters of four streams only: the streams are
// walked again in the run's first and last packets (all of them in a short
// run), which every stream of a transport stream shows up in.
void RestoreRunStreams(const DeviceHandle& reader, MtsRun& run) {
  constexpr uint64_t kEndPackets = 2048;
  // A run with no bytes after its first byte keeps its saved streams.
  if (run.EndByte() <= run.FirstByte()) return;
  const uint64_t packets = (run.EndByte() - run.FirstByte()) / run.packetSize;
  std::vector<MtsStream> head = WalkRunPackets(reader, run, 0, std::min(packets, kEndPackets));
  // No streams at the head, a failed read included, leaves the saved streams as they were.
  if (head.empty()) return;
  // With 2048 packets or fewer the head walk has covered the whole run. Otherwise the walk over
  // the last 2048 packets gives each known stream its last counter, and adds streams first met
  // there while the list is below kMaxStreams.
  if (packets > kEndPackets) {
    const std::vector<MtsStream> tail = WalkRunPackets(reader, run, packets - kEndPackets, kEndPackets);
    for (MtsStream& stream : head) {
      const auto last = std::find_if(tail.begin(), tail.end(), [&](const MtsStream& t) { return t.pid == stream.pid; });
      if (last != tail.end()) stream.lastCounter = last->lastCounter;
    }
    for (const MtsStream& stream : tail)
      if (head.size() < MtsRun::kMaxStreams &&
          std::none_of(head.begin(), head.end(), [&](const MtsStream& h) { return h.pid == stream.pid; }))
        head.push_back(stream);
  }
  run.streams = std::move(head);
}

}  // namespace

std::optional<MoovInfo> VideoFragments::ReadMoov(const FoundAtom& atom, const ChunkData& chunk) {
  const uint64_t chunkByte = chunk.firstSector * kSector;
  // An atom wholly inside the chunk is parsed from the chunk: with the chunk at byte 4096, an atom
  // at 5000 of 200 bytes is read at offset 904. An atom found across the seam starts before the
  // chunk, so it takes the device path.
  if (atom.position >= chunkByte && atom.position - chunkByte + atom.size <= chunk.bytes.size())
    return MoovInfoOf(ByteView(chunk.bytes).Sub(static_cast<size_t>(atom.position - chunkByte), static_cast<size_t>(atom.size)),
                      atom.position);
  // The atom runs past the chunk: its bytes are read from the device.
  return ReadMoovFromDevice(reader_, atom.position, atom.size);
}

void RestoreSavedVideoHits(std::span<SectorInfo> hits, const DeviceHandle& reader) {
  for (SectorInfo& hit : hits) {
    if (const MoovInfo* saved = hit.moov()) {
      std::optional<MoovInfo> moov = ReadMoovFromDevice(reader, saved->moovPosition, saved->moovSize);
      // The moov is read again from the device: status 4 with a fresh record when it parses,
      // otherwise status 5 and an empty payload.
      hit.status = moov ? 4 : 5;
      hit.detail = moov ? SectorInfo::Payload(std::make_shared<const MoovInfo>(std::move(*moov))) : SectorInfo::Payload();
    } else if (const MtsRun* run = hit.mtsRun()) {
      const std::optional<uint16_t> packetSize = ReadRunPacketSize(reader, *run);
      // A run whose packet size cannot be read back keeps its saved record unchanged.
      if (!packetSize) continue;
      MtsRun restored = *run;
      restored.packetSize = *packetSize;
      RestoreRunStreams(reader, restored);
      hit.detail = std::make_shared<const MtsRun>(std::move(restored));
    }
  }
}

void VideoFragments::AddAtomHits(const std::vector<FoundAtom>& atoms, std::vector<SectorInfo>& hits) {
  for (const FoundAtom& atom : atoms) {
    const uint64_t sector = atom.position / kSector;
    // An ftyp hit keeps the atom's size with status 0; an mdat hit gets status 4 and a record of
    // its byte position and size. Moovs are left to the caller.
    if (atom.kind == kVideoFtyp) hits.push_back(VideoHit(kVideoFtyp, sector, 0, atom.size, {}));
    else if (atom.kind == kVideoMdat)
      hits.push_back(VideoHit(kVideoMdat, sector, 4, 0, std::make_shared<const MdatInfo>(MdatInfo{atom.position, atom.size})));
  }
}

void VideoFragments::FindMovieTraces(const ChunkData& chunk, std::vector<SectorInfo>& hits) {
  const ByteView bytes(chunk.bytes);
  const uint64_t firstByte = chunk.firstSector * kSector;
  atoms_.Clear();
  // An atom header across the seam with the chunk before belongs to that chunk.
  if (tailEnd_ == firstByte && bytes.size() >= kSeam) {
    std::array<uint8_t, 2 * kSeam> seam{};
    std::memcpy(seam.data(), tail_.data(), kSeam);
    std::memcpy(seam.data() + kSeam, bytes.data(), kSeam);
    ChunkAtoms across;
    SampleStartSwitches none{false, false, false, false, false};
    FindAtomsAndSampleStarts(ByteView(seam.data(), seam.size()), kSeam, firstByte - kSeam, none, across);
    std::vector<SectorInfo> before;
    AddAtomHits(across.atoms, before);
    // Moovs from the seam are held for parsing below; the seam's ftyp and mdat hits go to the
    // chunk before as an Add batch.
    for (const FoundAtom& atom : across.atoms)
      if (atom.kind == kVideoMoov) atoms_.atoms.push_back(atom);
    if (!before.empty()) found_.push_back({HitBatch::Kind::Add, firstByte / kSector - kChunkSectors, std::move(before)});
  }
  // atoms_ is cleared for this chunk's own search, so the seam moovs are moved out first and put
  // back ahead of this chunk's atoms.
  std::vector<FoundAtom> moovsAcross = std::move(atoms_.atoms);
  atoms_.Clear();
  FindAtomsAndSampleStarts(bytes, bytes.size(), firstByte, options_.samples, atoms_);
  AddAtomHits(atoms_.atoms, hits);
  moovsAcross.insert(moovsAcross.end(), atoms_.atoms.begin(), atoms_.atoms.end());
  for (const FoundAtom& atom : moovsAcross) {
    if (atom.kind != kVideoMoov) continue;
    std::optional<MoovInfo> moov = ReadMoov(atom, chunk);
    // Every moov gets a hit: status 4 with its record, or status 5 without one when it does not
    // parse.
    SectorInfo hit = VideoHit(kVideoMoov, atom.position / kSector, moov ? 4 : 5, 0, {});
    if (moov) {
      ++summary_.moovs;
      hit.detail = std::make_shared<const MoovInfo>(std::move(*moov));
    }
    // A seam moov starts in the chunk before and is filed there: with 256-sector chunks, sector
    // 1000 goes to chunk start 1000 - 1000 % 256 = 768.
    if (hit.sector >= chunk.firstSector) hits.push_back(std::move(hit));
    else found_.push_back({HitBatch::Kind::Add, hit.sector - hit.sector % kChunkSectors, {std::move(hit)}});
  }
  const struct {
    uint8_t kind;
    std::vector<uint32_t>* offsets;
  } lists[] = {{kVideoSample20, &atoms_.sample20},
               {kVideoSample02, &atoms_.sample02},
               {kVideoSample01, &atoms_.sample01},
               {kVideoSampleNal, &atoms_.sampleNal}};
  // One hit per sample-start kind that has starts, at the chunk's first sector; the offsets stay
  // relative to it, and AppendPositions adds them back.
  for (const auto& list : lists)
    if (!list.offsets->empty())
      hits.push_back(VideoHit(list.kind, chunk.firstSector, 4, 0,
                              std::make_shared<const SampleStarts>(SampleStarts{*list.offsets})));
  std::vector<ChunkChains> chains;
  // Every chain the finder hands back becomes a JoinChains batch for the chunk its first byte lies
  // in.
  if (options_.samples.sampleChains) chains_.Chunk(bytes, firstByte, atoms_.chainSeeds, chains);
  AddChainHits(std::move(chains));
  // The last 16 bytes are kept for the seam with the next chunk; a chunk shorter than that breaks
  // the seam by setting tailEnd_ to UINT64_MAX.
  if (bytes.size() >= kSeam) {
    std::memcpy(tail_.data(), bytes.data() + bytes.size() - kSeam, kSeam);
    tailEnd_ = firstByte + bytes.size();
  } else {
    tailEnd_ = UINT64_MAX;
  }
}

void VideoFragments::AddChainHits(std::vector<ChunkChains> chains) {
  for (ChunkChains& found : chains) {
    const uint64_t sector = found.chunkFirstByte / kSector;
    found_.push_back({HitBatch::Kind::JoinChains, sector,
                      {VideoHit(kVideoSampleChains, sector, 4, 0,
                                std::make_shared<const SampleStarts>(SampleStarts{std::move(found.unitStarts)}))}});
  }
}

// A chunk's chains join its sample-chain hit, which a later chunk may
// still add to.
void VideoFragments::JoinChains(uint64_t sector, const SectorInfo& chains) {
  // Only a sample-chain hit at exactly this sector is joined; when there is none, the chains are
  // added as a new hit.
  std::span<SectorInfo> held = scan_->hits.MutableChunkHits(sector);
  auto existing = std::find_if(held.begin(), held.end(), [&](const SectorInfo& hit) {
    return hit.kind == kVideoSampleChains && hit.sector == sector;
  });
  if (existing == held.end()) {
    scan_->hits.AddChunkHits(sector, {chains});
    return;
  }
  // Payloads are immutable, so a merged copy replaces the record. Its offsets are sorted again,
  // and duplicates are kept.
  SampleStarts merged = *existing->sampleStarts();
  const std::vector<uint32_t>& more = chains.sampleStarts()->offsets;
  merged.offsets.insert(merged.offsets.end(), more.begin(), more.end());
  std::sort(merged.offsets.begin(), merged.offsets.end());
  existing->detail = std::make_shared<const SampleStarts>(std::move(merged));
}

// Runs are kept with the chunk their first packet lies in.
void VideoFragments::AddRunHits(std::vector<MtsRun> runs) {
  // Every run counts in the summary and is filed with status 5, as a head or a part according to
  // StartsStream, under the chunk start of its first packet's sector.
  summary_.runs += static_cast<uint32_t>(runs.size());
  for (MtsRun& run : runs) {
    const uint64_t sector = run.runStartSector;
    const uint8_t kind = run.StartsStream() ? kVideoMtsHead : kVideoMtsPart;
    found_.push_back({HitBatch::Kind::Add, sector - sector % kChunkSectors,
                      {VideoHit(kind, sector, 5, 0, std::make_shared<const MtsRun>(std::move(run)))}});
  }
}

void VideoFragments::FindPhotos(const ChunkData& chunk, std::vector<SectorInfo>& hits) {
  std::vector<ChunkHit> found;
  for (uint32_t i = 0; i < chunk.sectorsRead; ++i) {
    TypeId type = kNoTypeId;
    // Only JPEG and TIFF signatures go to the carver.
    if (MatchFileSignature(chunk.Sector(i), &type) && (type == kJpeg || type == kTiff))
      found.push_back({chunk.firstSector + i, type});
  }
  for (const CarvedRecord& record : photos_.ProcessChunk(CarveChunk{chunk.bytes, chunk.firstSector, found})) {
    // Only file records from the carver become signature hits, with the carver's status and size.
    if (!record.IsFile()) continue;
    SectorInfo hit = MakeSignatureHit(record.kind, record.sector);
    hit.status = static_cast<uint8_t>(record.status);
    hit.size = record.size;
    hits.push_back(std::move(hit));
  }
}

void VideoFragments::StartChunk(const ChunkData& chunk) {
  // With nothing to search, searching_ stays false and ProcessChunk calls SearchChunk itself,
  // which only files an empty chunk batch.
  if (!options_.movies && !options_.streams && !options_.photos) return;
  // The lambda captures the chunk by copy, so the job does not depend on the caller's ChunkData.
  search_->Run([this, chunk] { SearchChunk(chunk); });
  searching_ = true;
}

void VideoFragments::ProcessChunk(const ChunkData& chunk, DeepScanStatus& status) {
  // Waiting first means that up to here only the search writes found_, and StoreFound reads it
  // afterwards.
  if (searching_) search_->Wait();
  else SearchChunk(chunk);  // not offered before: searched here
  searching_ = false;
  StoreFound();
  // Alone, the stream walk shows its own progress.
  if (options_.streams && !options_.movies)
    Status().PostStatus(MtsScanStatus{status.totalSectors, status.sectorsDone + kChunkSectors,
                                      static_cast<uint32_t>(walker_.runsFound())});
}

void VideoFragments::SearchChunk(const ChunkData& chunk) {
  std::vector<SectorInfo> hits;
  if (options_.movies) FindMovieTraces(chunk, hits);
  if (options_.photos) FindPhotos(chunk, hits);
  if (options_.streams) {
    std::vector<MtsRun> runs;
    walker_.Walk(ByteView(chunk.bytes), chunk.firstSector * kSector, runs);
    AddRunHits(std::move(runs));
  }
  // This chunk's batch comes last in found_, after the seam, chain and run batches the search
  // added, so those are stored first.
  SortBySector(hits);
  found_.push_back({HitBatch::Kind::Chunk, chunk.firstSector, std::move(hits)});
}

void VideoFragments::StoreFound() {
  for (HitBatch& batch : found_) {
    switch (batch.kind) {
      case HitBatch::Kind::Add: scan_->hits.AddChunkHits(batch.chunkStart, std::move(batch.hits)); break;
      case HitBatch::Kind::JoinChains: JoinChains(batch.chunkStart, batch.hits.front()); break;
      case HitBatch::Kind::Chunk:
        // The movies are listed live only when buildPartitions is 1 and there is a result set.
        if (scan_->settings.buildPartitions == 1 && scan_->results) ListLive(batch.hits);
        scan_->hits.AddChunkHits(batch.chunkStart, std::move(batch.hits));
        break;
    }
  }
  found_.clear();
}

// Movies whose moov the scan has read are shown while it runs, named as
// their rebuilt files will be and as long as their last sample's offset.
void VideoFragments::ListLive(const std::vector<SectorInfo>& hits) {
  std::vector<NodeValue> nodes;
  for (const SectorInfo& hit : hits) {
    const MoovInfo* moov = hit.moov();
    if (!moov || hit.status != 4) continue;
    NodeValue node = MakeNode(72, MovieFileName(moov->creationTime, hit.sector, MovieExtension(0), {}), NodeKind::File);
    node.typeId = 72;
    node.locationSector = hit.sector;
    node.size = moov->LastSampleOffset();
    node.created = node.modified = moov->creationTime;
    nodes.push_back(std::move(node));
  }
  // With no movies in the batch, no live catalogue is created.
  if (nodes.empty()) return;
  ResultSet& results = *scan_->results;
  // The live catalogue is added once per scan; its index, the last slot at that moment, is kept
  // for later edits and for FileCatalogue.
  if (!liveIndex_) {
    results.AddCatalogue(NewVideoCatalogue(scan_->device.openPath), &scan_->task, true);
    liveIndex_ = results.count() - 1;
  }
  results.EditCatalogue(*liveIndex_, [&](PartInfo& catalogue) {
    for (NodeValue& node : nodes)
      if (EnsureTypeFolder(node.typeId, catalogue)) StoreNode(catalogue, std::move(node), true);
  });
}

void VideoFragments::FileCatalogue(PartInfo catalogue) {
  ResultSet& results = *scan_->results;
  // Without a live catalogue the rebuilt one is added as a new one; otherwise it replaces the live
  // one in place, with its file count recounted by CountAndPrune.
  if (!liveIndex_) {
    AddCatalogueToResults(std::move(catalogue), results, &scan_->task, true);
    return;
  }
  catalogue.table.fileCount = static_cast<int32_t>(CountAndPrune(catalogue, kRootNodeId));
  results.EditCatalogue(*liveIndex_, [&](PartInfo& live) {
    // The root keeps the name the result set gave it.
    if (const FileNode* root = live.table.Find(kRootNodeId))
      if (FileNode* newRoot = catalogue.table.Find(kRootNodeId)) catalogue.table.SetName(*newRoot, live.table.Name(*root));
    live = std::move(catalogue);
  });
}

void VideoFragments::EndScan(bool stopped, DeepScanStatus& status) {
  (void)status;
  // The last search is waited for before the thread is dropped and the reader released.
  if (searching_) search_->Wait();
  searching_ = false;
  search_.reset();
  reader_ = {};
  // The traces still open are kept, stopped or not: a save of a stopped
  // scan then holds every hit of the chunks it has done, and a resumed scan
  // goes on with the pieces the traces had reached.
  std::vector<ChunkChains> chains;
  chains_.End(chains);
  AddChainHits(std::move(chains));
  std::vector<MtsRun> runs;
  walker_.End(runs);
  AddRunHits(std::move(runs));
  StoreFound();
  std::vector<CarvedRecord> photos;
  if (options_.photos) photos = photos_.End(stopped);
  // A stopped scan, or one without a result set, ends here with its hits stored and nothing
  // rebuilt.
  if (stopped || !scan_->results) return;

  Status().PostStepText(GetText("HandFoundInfo"), GetText("ReassemVideo"));
  const SectorRange device = scan_->device.sectors();
  DeviceByteReader bytes(scan_->reader, device);
  PartInfo catalogue = NewVideoCatalogue(scan_->device.openPath);
  if (options_.movies) {
    MovieTraces traces = CollectMovieTraces(scan_->hits, device);
    // Files a file system lists whole are not rebuilt again.
    const std::vector<uint64_t> listed = SectorsOfListedFiles(*scan_->results);
    // An ftyp at the start sector of a listed file is dropped, so that movie is not rebuilt.
    std::erase_if(traces.ftyps, [&](const FoundAtom& ftyp) {
      return std::binary_search(listed.begin(), listed.end(), ftyp.position / kSector);
    });
    Status().PostFinalStatus(VideoRebuildStatus{0, static_cast<uint32_t>(traces.moovs.size())});
    const std::vector<RebuiltMovie> movies = RebuildMovies(traces, bytes);
    // Each rebuilt movie counts as whole or damaged in the summary.
    for (const RebuiltMovie& movie : movies) ++(movie.damaged() ? summary_.damagedMovies : summary_.movies);
    ListRebuiltMovies(movies, traces.moovs, catalogue);
    Status().PostFinalStatus(VideoRebuildStatus{static_cast<uint32_t>(movies.size()), static_cast<uint32_t>(traces.moovs.size())});
  }
  if (options_.streams) {
    const std::vector<RebuiltStream> streams = ChainTransportStreams(CollectRuns(scan_->hits, device), device);
    for (const RebuiltStream& stream : streams) ++(stream.damaged() ? summary_.damagedStreams : summary_.streams);
    ListRebuiltStreams(streams, catalogue);
  }
  if (options_.photos) {
    // Only photos whose size the carver knows are listed.
    std::erase_if(photos, [](const CarvedRecord& record) { return record.status != CarveResult::kSizeKnown; });
    summary_.photos = static_cast<uint32_t>(photos.size());
    ListCarvedHits(photos, catalogue);
  }
  FileCatalogue(std::move(catalogue));
}

uint32_t TellRebuiltVideos(ResultSet& results, UserChannel& user) {
  // In the search view, only nodes that match the search count.
  const bool searching = results.viewCode() == kViewSearchResult;
  const std::string label = GetText("VideoFile");
  uint32_t movies = 0;
  uint32_t streams = 0;
  std::optional<NodeRef> folder;
  for (uint32_t index = ResultSet::kFirstFileSystemIndex; index < results.count(); ++index) {
    const CatalogueHandle handle = results.Hold(index);
    if (!handle) continue;
    const CatalogueReader reader = handle.Read();
    const PartInfo& part = reader.part();
    // Only found-files catalogues whose display name is the VideoFile text are read.
    if (part.fsKind != FsKind::FoundFiles || part.displayName != label) continue;
    for (uint32_t id = kFirstCarvedFileId; id < part.table.nodeCount; ++id) {
      const FileNode* node = part.table.Find(id);
      // A counted video is a file with explicit extents and without the damaged flag.
      if (!node || !node->IsFile() || !(node->flags & FileNode::kExplicitExtents) || (node->flags & FileNode::kDamaged))
        continue;
      if (searching && !(node->flags & FileNode::kSearchMatch)) continue;
      // The two transport-stream types count as streams; every other type counts as a movie.
      ++(node->typeId == kMtsType || node->typeId == kTsType ? streams : movies);
      // The folder of the first counted video is the one opened.
      if (!folder) folder = NodeRef{index, node->parentId};
    }
  }
  if (folder) results.OpenFolder(*folder);
  if (movies != 0) {
    ReportEvent(kEventVideoRebuilt, FormatText("Rebuild mov: %u", {uint64_t{movies}}), true);
    user.ShowMessage(FormatText(GetText("VideosRebuilt"), {uint64_t{movies}}));
  }
  if (streams != 0) {
    ReportEvent(kEventVideoRebuilt, FormatText("Rebuild mts: %u", {uint64_t{streams}}), true);
    user.ShowMessage(FormatText(GetText("StreamsRebuilt"), {uint64_t{streams}}));
  }
  return movies + streams;
}

}  // namespace vorsa
