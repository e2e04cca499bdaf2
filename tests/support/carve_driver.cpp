/*
 * Carves a disk image from start to end and can write the carved files back out. CarveImage opens
 * the image, gives a Carver a CarveScan covering every whole sector, then reads the image chunk by
 * chunk. Each sector of a chunk is matched against the file signatures, and the chunk goes to
 * ProcessChunk together with its hits. End's record list is then turned into a catalogue.
 * SaveCarvedFiles walks that catalogue and copies each file's bytes out of the image, starting at
 * its location sector.
 */
#include "tests/support/carve_driver.h"

#include <fstream>

#include "carve/carver.h"
#include "carve/signatures.h"
#include "catalogue/carved_files.h"
#include "catalogue/node_table.h"
#include "content/carving_documents.h"
#include "device/sector_reader.h"

namespace vorsa::test {
namespace {

// Signature hits of the chunk's sectors.
std::vector<ChunkHit> MatchSectors(const uint8_t* bytes, uint64_t firstSector, uint32_t sectors) {
  std::vector<ChunkHit> hits;
  for (uint32_t i = 0; i < sectors; ++i) {
    TypeId type = kNoTypeId;
    // Sector i starts i * kSectorSize bytes into the chunk; widening to size_t keeps that product
    // out of 32-bit arithmetic.
    if (MatchFileSignature({bytes + size_t{i} * kSectorSize, kSectorSize}, &type))
      hits.push_back(ChunkHit{firstSector + i, type});
  }
  return hits;
}

}  // namespace

CarvedImage CarveImage(const std::string& path) {
  CarvedImage carved;
  const std::optional<DeviceHandle> device = OpenByPath(path);
  // If the image cannot be opened, sectors stays 0 and the records and catalogue stay empty.
  if (!device) return carved;
  // Integer division drops a trailing partial sector, so its bytes are never carved.
  carved.sectors = device->byteSize / kSectorSize;
  CarveScan scan;
  scan.device = SectorRange::Clamped(0, carved.sectors);
  scan.reader = device;
  scan.documents = CarvingDocumentReaders();
  scan.listLive = true;
  // Captures carved by reference and keeps each batch the live listing hands over, in arrival
  // order.
  scan.listed = [&](std::vector<CarvedRecord> records) { carved.live.push_back(std::move(records)); };
  Carver carver;
  carver.Begin(std::move(scan));
  std::vector<uint8_t> chunk(size_t{kChunkSectors} * kSectorSize);
  for (uint64_t first = 0; first < carved.sectors; first += kChunkSectors) {
    // The last chunk can be short: an image of kChunkSectors + 3 sectors gets a second read of 3
    // sectors.
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(kChunkSectors, carved.sectors - first));
    const ReadResult read = ReadSectors(*device, chunk.data(), first, count);
    // Only the sectors actually read are matched and passed on, so a short read shrinks this
    // chunk's bytes and hits together.
    const std::vector<ChunkHit> hits = MatchSectors(chunk.data(), first, read.sectorsRead);
    carver.ProcessChunk(CarveChunk{{chunk.data(), size_t{read.sectorsRead} * kSectorSize}, first, hits});
  }
  carved.records = carver.End(false);
  carved.catalogue = BuildFoundFilesCatalogue(carved.records, {}, false);
  return carved;
}

std::vector<SavedFile> SaveCarvedFiles(const CarvedImage& carved, const std::string& imagePath,
                                       const std::filesystem::path& folder) {
  std::vector<SavedFile> written;
  std::ifstream image(imagePath, std::ios::binary);
  const NodeTable& table = carved.catalogue.table;
  for (uint32_t id = kFirstCarvedFileId; id < table.nodeCount; ++id) {
    const FileNode* node = table.Find(id);
    if (!node || node->IsFolder()) continue;
    // A file's parent node is its type folder, and that folder's parent is its category; a file
    // missing either is skipped.
    const FileNode* type = table.Find(node->parentId);
    const FileNode* category = type ? table.Find(type->parentId) : nullptr;
    if (!type || !category) continue;
    const std::filesystem::path directory = folder / category->name / type->name;
    std::filesystem::create_directories(directory);
    std::filesystem::path target = directory / node->name;
    const std::filesystem::path stem = target.stem();
    // If "a.jpg" is taken, this tries "a(1).jpg", then "a(2).jpg", until a free name turns up.
    for (int copy = 1; std::filesystem::exists(target); ++copy)
      target = directory / (stem.string() + "(" + std::to_string(copy) + ")" + target.extension().string());
    std::vector<char> bytes(node->size);
    // Clears the eof or fail state an earlier short read left behind, since seekg fails while it
    // is set.
    image.clear();
    image.seekg(static_cast<std::streamoff>(node->locationSector * kSectorSize));
    image.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file whose size runs past the image end is written with only the bytes that could be read.
    bytes.resize(static_cast<size_t>(image.gcount()));
    std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written.push_back(SavedFile{id, target});
  }
  return written;
}

}  // namespace vorsa::test
