// The catalogue of reassembled videos ("VideoFile"): a folder per category
// and type, as the carved-files catalogue has, and a file per rebuilt video
// whose data is its list of extents.
//
// A movie is named after the day and minute it was recorded and its first
// sector ("2024-05-01_1012_1A2B3.mp4"), or after its first sector alone when
// its moov gives no date; a transport stream after its first sector
// ("0x1A2B3.mts"). A video the reassembly could not find whole says so in
// its name: "2024-05-01_1012_1A2B3 (damaged, 12 of 300 frames missing).mp4".
#pragma once

#include <span>
#include <string>

#include "foundation/records.h"
#include "video/movie_rebuild.h"
#include "video/mts_chain.h"

namespace vorsa {

// An empty catalogue: its root and lost-files folder, the ids below
// kFirstCarvedFileId kept for the category and type folders; its files are
// read from `openPath`, the scanned device.
PartInfo NewVideoCatalogue(const std::string& openPath);

// The name of a movie recorded at `created` (0 unknown) whose data starts at
// `firstSector`, with the reason it is damaged when there is one.
std::string MovieFileName(PackedTime created, uint64_t firstSector, const char* extension, const std::string& damage);

void ListRebuiltMovies(std::span<const RebuiltMovie> movies, std::span<const MoovInfo> moovs, PartInfo& catalogue);
void ListRebuiltStreams(std::span<const RebuiltStream> streams, PartInfo& catalogue);

// The files of the catalogue rebuilt whole: what the user is told was reassembled.
uint32_t CountWholeVideos(const PartInfo& catalogue);

}  // namespace vorsa
