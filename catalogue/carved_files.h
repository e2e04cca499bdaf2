// The catalogue of files found by their signatures ("FindFile"): a folder
// per category below the root, a folder per type below it, and a node per
// carved file, named after its first sector (documents after their text).
#pragma once

#include <span>
#include <vector>

#include "carve/carved_records.h"
#include "foundation/records.h"

namespace vorsa {

class ResultSet;

// An empty carved-files catalogue of the device opened at `openPath`: its
// root and lost-files folder, the ids below kFirstCarvedFileId kept for the
// category and type folders.
PartInfo NewFoundFilesCatalogue(const std::string& openPath);

// Adds a node for every listed file of `records` (a file type whose rule did
// not reject it) below its type folder, made on first use.
void ListCarvedHits(std::span<const CarvedRecord> records, PartInfo& catalogue);

// Marks rejected (kNotValid) every record of `records` (ascending) that
// starts where a node of the same type of `catalogues` starts: a file the
// file systems already list is not listed again. A text run is rejected
// where any node starts, and inside a node's data (taken as one run from its
// first sector): a text file of any name, or text inside a listed file.
// Nothing is done for fewer than 12 or more than 0x800000 nodes in all.
void HideKnownFiles(std::vector<CarvedRecord>& records, std::span<const PartInfo* const> catalogues);

// Marks rejected every video record of `records` that starts inside the
// extents of a file a catalogue rebuilt from pieces (a reassembled video):
// carving found the start of one of its pieces and cut it at the next hit.
void HideInsideRebuiltFiles(std::vector<CarvedRecord>& records, std::span<const PartInfo* const> catalogues);

// The final catalogue of a scan from its carved records (Carver::End), once
// the catalogues of its partitions are built: files inside a file of their
// type are dropped, videos inside a reassembled one too, known files hidden
// when asked, the rest listed, and folders left without files removed. Its
// files are read from `openPath`.
PartInfo BuildFoundFilesCatalogue(std::vector<CarvedRecord> records, std::span<const PartInfo* const> catalogues,
                                  bool hideKnown, const std::string& openPath);

// Lists files into the result set's carved-files catalogue while the scan
// runs; the result set tells its windows when the catalogue grew.
void ListCarvedLive(ResultSet& results, std::span<const CarvedRecord> records);

}  // namespace vorsa
