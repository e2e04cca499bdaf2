/*
 * Prints the result of a lost-partition search: a count line, then one indented line per partition
 * with its start, length, file-system name, label, the evidence found for it and its state.
 */
#include "cli/lost_partitions.h"

#include <cstdio>
#include <string>

#include "cli/arguments.h"
#include "cli/terminal.h"
#include "foundation/texts.h"

namespace vorsa::cli {
namespace {

const char* FileSystemName(FsKind kind) {
  switch (kind) {
    case FsKind::Ntfs: return "NTFS";
    case FsKind::Fat16: return "FAT16";
    case FsKind::Fat32: return "FAT32";
    case FsKind::Exfat: return "exFAT";
    default: return "?";
  }
}

// Joins the text of each evidence bit that is set, in table order, with ", " between them; a value
// with no known bits set gives an empty string.
std::string EvidenceText(uint8_t evidence) {
  static constexpr struct {
    uint8_t bit;
    TextKey text;
  } kEvidence[] = {{kEvidenceTableEntry, TextKey{"CliEvidenceTableEntry"}},
                   {kEvidenceBootSector, TextKey{"CliEvidenceBootSector"}},
                   {kEvidenceBackupBoot, TextKey{"CliEvidenceBackupBoot"}},
                   {kEvidenceMftRun, TextKey{"CliEvidenceMftRun"}}};
  std::string text;
  for (const auto& e : kEvidence)
    if ((evidence & e.bit) != 0) text += (text.empty() ? "" : ", ") + GetText(e.text);
  return text;
}

}  // namespace

void PrintLostPartitions(const FoundInfo& found) {
  PrintLine(GetText("CliLostPartitionSearch"), {uint64_t{found.partitions.size()}});
  for (const LostPartition& p : found.partitions) {
    // A partition the search did not add was already known before it; an added one shows whether
    // its file system was parsed.
    const TextKey state = !p.added ? TextKey{"CliKnownBeforeSearch"} : p.parsed ? TextKey{"CliParsed"} : TextKey{"CliNotParsed"};
    std::printf("  %s\n", FormatText(GetText("CliLostPartition"),
                                     {uint64_t{p.firstSector}, uint64_t{p.sectorCount},
                                      std::string_view(FileSystemName(p.fsKind)), std::string_view(TerminalText(p.label)),
                                      std::string_view(EvidenceText(p.evidence)), std::string_view(GetText(state))})
                              .c_str());
  }
}

}  // namespace vorsa::cli
