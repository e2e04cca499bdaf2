#include "carve/carver.h"

#include <algorithm>

namespace vorsa {
namespace {

// A candidate runs again on the same bytes at most this often in a row, and
// is read from the device at most this often in a row.
constexpr int kMaxRuns = 64;
constexpr int kMaxDeviceReads = 256;
// Reads from the device cover at least this many sectors, so that a walk
// over small structures moves on by more than one of them per read.
constexpr uint64_t kDeviceReadSectors = 2048;

bool Inside(const CarveHit& hit, const CarveBuffer& buffer) {
  return hit.pendingFirstSector >= buffer.firstSector && hit.pendingLastSector < buffer.firstSector + buffer.SectorCount();
}

uint64_t ChunkOf(uint64_t sector) { return sector & ~(Carver::kChunkSectors - 1); }

// The record a finished (or parked) candidate leaves. A size that runs past
// the device's end cannot be the file's: the next hit sizes it instead.
CarvedRecord RecordOf(const CarveHit& hit, uint64_t deviceEnd) {
  CarvedRecord record{hit.typeId, hit.status, hit.startSector, 0, hit.nameText};
  if (hit.status != CarveResult::kSizeKnown) return record;
  if (hit.size == 0 || record.sector + (hit.size + 511) / 512 > deviceEnd) {
    record.status = CarveResult::kNoRule;
    return record;
  }
  record.size = hit.size;
  return record;
}

// Of the other hits only those that end a file count: the chunk's first (it
// ends the file of the chunk before) and the first after each file. A disk
// holds millions of file records and directory sectors; a carve keeps its own.
std::vector<CarvedRecord> KeepWhatSizes(std::vector<CarvedRecord> records) {
  bool endsAFile = true;
  std::erase_if(records, [&](const CarvedRecord& record) {
    if (record.IsFile() || IsFragmentKind(record.kind)) {
      endsAFile = endsAFile || record.IsFile();
      return false;
    }
    const bool keep = endsAFile;
    endsAFile = false;
    return !keep;
  });
  return records;
}

}  // namespace

void Carver::Begin(CarveScan scan) {
  scan_ = std::move(scan);
  store_.clear();
  pending_.Clear();
  window_.Release();
}

CarveBuffer Carver::BufferOf(std::span<const uint8_t> bytes, uint64_t firstSector) const {
  const size_t whole = bytes.size() / 512 * 512;
  return CarveBuffer{ByteView(bytes.data(), whole), firstSector, firstSector + whole / 512 >= scan_.device.end()};
}

CarvedRecord Carver::Carve(TypeId kind, uint64_t sector, const CarveBuffer& buffer) {
  CarveHit hit = CarveHit::Start(kind, sector);
  CarveExtent(hit, buffer, scan_.documents);
  if (hit.status == CarveResult::kNeedData) Park(hit);
  return RecordOf(hit, scan_.device.end());
}

void Carver::Park(const CarveHit& hit) {
  // Bytes beyond the device never come: the hit stays unfinished.
  if (hit.pendingLastSector >= scan_.device.end()) return;
  pending_.Add(hit);
}

void Carver::Settle(const CarveHit& hit) {
  const auto chunk = store_.find(ChunkOf(hit.startSector));
  if (chunk == store_.end()) return;
  for (CarvedRecord& record : chunk->second) {
    if (record.sector != hit.startSector || !record.IsFile()) continue;
    record = RecordOf(hit, scan_.device.end());
    if (scan_.settled) scan_.settled(record);
    return;
  }
}

bool Carver::RunOn(CarveHit& hit, const CarveBuffer& buffer) {
  for (int run = 0; run < kMaxRuns && Inside(hit, buffer); ++run) {
    if (CarveExtent(hit, buffer, scan_.documents) != CarveResult::kNeedData) {
      Settle(hit);
      return true;
    }
  }
  return false;
}

bool Carver::RunFromDevice(CarveHit& hit, uint64_t upTo) {
  if (!scan_.reader) return false;
  for (int read = 0; read < kMaxDeviceReads && hit.pendingLastSector < upTo; ++read) {
    const uint64_t first = hit.pendingFirstSector;
    if (first >= scan_.device.end() || hit.pendingLastSector < first) return false;
    const uint64_t wanted = std::max(hit.pendingLastSector - first + 1, kDeviceReadSectors);
    const uint64_t count = std::min({wanted, scan_.device.end() - first, kMaxPendingSectors});
    readBuffer_.resize(static_cast<size_t>(count * 512));
    const ReadResult result = ReadSectors(*scan_.reader, readBuffer_.data(), first, static_cast<uint32_t>(count));
    if (!result.whole && !result.sourceEnded) return false;
    const std::span<const uint8_t> bytes(readBuffer_.data(), size_t{result.sectorsRead} * 512);
    CarveBuffer buffer = BufferOf(bytes, first);
    buffer.endsDevice = buffer.endsDevice || result.sourceEnded;
    if (RunOn(hit, buffer)) return true;
    if (Inside(hit, buffer)) return false;  // no progress on bytes it already has
  }
  return false;
}

void Carver::CompletePending(const CarveChunk& chunk) {
  if (pending_.empty()) return;
  const CarveBuffer here = BufferOf(chunk.bytes, chunk.firstSector);
  const uint64_t end = here.firstSector + here.SectorCount();
  const auto behind = [&](const CarveHit& hit) { return hit.pendingLastSector < here.firstSector; };
  std::vector<CarveHit> waiting = std::move(pending_.entries());
  pending_.Clear();
  // Entries whose bytes lie in this chunk run on it in place; those whose
  // bytes the scan has passed are read from the device (or dropped); those
  // that span into or out of this chunk need the window.
  std::vector<CarveHit> spanning;
  for (CarveHit& hit : waiting) {
    if (RunOn(hit, here)) continue;
    if (behind(hit)) {
      if (RunFromDevice(hit, here.firstSector) || behind(hit) || RunOn(hit, here)) continue;
    }
    if (hit.pendingFirstSector < end) spanning.push_back(hit);
    else Park(hit);
  }
  if (spanning.empty()) return;
  uint64_t keepFrom = end;
  for (const CarveHit& hit : spanning) keepFrom = std::min(keepFrom, hit.pendingFirstSector);
  window_.Add(chunk.bytes, chunk.firstSector, keepFrom, here.endsDevice);
  const CarveBuffer window = window_.Buffer();
  for (CarveHit& hit : spanning) {
    if (RunOn(hit, window)) continue;
    // Bytes from before the window: only the device still has them.
    if (hit.pendingFirstSector < window.firstSector && (RunFromDevice(hit, end) || behind(hit))) continue;
    Park(hit);
  }
}

const std::vector<CarvedRecord>& Carver::ProcessChunk(const CarveChunk& chunk) {
  const CarveBuffer buffer = BufferOf(chunk.bytes, chunk.firstSector);
  std::vector<CarvedRecord> records;
  records.reserve(chunk.hits.size());
  for (const ChunkHit& hit : chunk.hits) {
    if (hit.kind >= 0 && hit.kind < kFileTypeRowCount) records.push_back(Carve(hit.kind, hit.sector, buffer));
    else records.push_back(CarvedRecord{hit.kind, CarveResult::kNoRule, hit.sector, 0, {}});
  }
  std::vector<CarvedRecord>& stored = store_[ChunkOf(chunk.firstSector)];
  stored = KeepWhatSizes(std::move(records));
  CompletePending(chunk);
  if (scan_.listLive && !stored.empty()) ListLive(ChunkOf(chunk.firstSector), ChunkOf(chunk.firstSector), stored);
  return stored;
}

// One live listing: the records of chunks [first, last] with the last record
// of the chunk before and the first of the chunk after, which size the
// neighbours; the listing's last record waits for the next listing.
void Carver::ListLive(uint64_t firstChunk, uint64_t lastChunk, const std::vector<CarvedRecord>& own) {
  const SectorRange& device = scan_.device;
  std::vector<CarvedRecord> working;
  if (firstChunk >= kChunkSectors && firstChunk > device.first()) {
    const auto before = store_.find(firstChunk - kChunkSectors);
    if (before != store_.end() && !before->second.empty() && before->second.back().sector >= device.first())
      working.push_back(before->second.back());
  }
  working.insert(working.end(), own.begin(), own.end());
  if (lastChunk + kChunkSectors < device.end()) {
    const auto after = store_.find(lastChunk + kChunkSectors);
    if (after != store_.end() && !after->second.empty() && after->second.front().sector >= device.first())
      working.push_back(after->second.front());
  }
  SizeByNextHit(working, device.end(), scan_.freeSpace ? &*scan_.freeSpace : nullptr);
  working.pop_back();
  std::erase_if(working, [](const CarvedRecord& record) { return !record.IsListed(); });
  if (!working.empty() && scan_.listed) scan_.listed(std::move(working));
}

void Carver::Replay(std::vector<CarvedRecord> stored) {
  std::sort(stored.begin(), stored.end(), [](const auto& a, const auto& b) { return a.sector < b.sector; });
  std::erase_if(stored, [&](const CarvedRecord& record) {
    return !scan_.device.Contains(record.sector) || (scan_.chunkRead && !scan_.chunkRead(ChunkOf(record.sector)));
  });
  for (CarvedRecord& record : stored) store_[ChunkOf(record.sector)].push_back(record);
  if (!scan_.listLive) return;
  // Runs of records in neighbouring chunks are listed together.
  size_t start = 0;
  for (size_t i = 1; i <= stored.size(); ++i) {
    const bool runEnds =
        i == stored.size() || ChunkOf(stored[i].sector) > ChunkOf(stored[i - 1].sector) + kChunkSectors;
    if (!runEnds) continue;
    const std::vector<CarvedRecord> run(stored.begin() + static_cast<ptrdiff_t>(start),
                                        stored.begin() + static_cast<ptrdiff_t>(i));
    ListLive(ChunkOf(run.front().sector), ChunkOf(run.back().sector), run);
    start = i;
  }
}

std::vector<CarvedRecord> Carver::StoredRecords() const {
  std::vector<CarvedRecord> records;
  for (const auto& [chunk, list] : store_) records.insert(records.end(), list.begin(), list.end());
  return records;
}

std::vector<CarvedRecord> Carver::End(bool stopped) {
  if (!stopped) {
    for (CarveHit& hit : pending_.entries()) RunFromDevice(hit, scan_.device.end());
  }
  pending_.Clear();
  window_.Release();
  std::vector<uint8_t>().swap(readBuffer_);
  if (stopped) return {};
  std::vector<CarvedRecord> records = StoredRecords();
  const CarveFreeSpace* freeSpace = scan_.freeSpace ? &*scan_.freeSpace : nullptr;
  std::erase_if(records, [&](const CarvedRecord& record) {
    if (!scan_.device.Contains(record.sector)) return true;
    if (!record.IsFile()) return false;
    return !scan_.wanted.Contains(record.kind) || (freeSpace && !IsFreeSector(*freeSpace, record.sector));
  });
  SizeByNextHit(records, scan_.device.end(), freeSpace);
  std::erase_if(records, [](const CarvedRecord& record) { return !record.IsFile(); });
  return records;
}

}  // namespace vorsa
