#include "cli/lost_partitions.h"

#include <cstdio>
#include <string>

#include "cli/terminal.h"

namespace vorsa::cli {
namespace {

const char* FileSystemName(FsKind kind) {
  switch (kind) {
    case FsKind::Ntfs: return "NTFS";
    case FsKind::Fat16: return "FAT16";
    case FsKind::Fat32: return "FAT32";
    case FsKind::Exfat: return "exFAT";
    default: return "unknown";
  }
}

std::string EvidenceText(uint8_t evidence) {
  static constexpr struct {
    uint8_t bit;
    const char* text;
  } kEvidence[] = {{kEvidenceTableEntry, "table entry"},
                   {kEvidenceBootSector, "boot sector"},
                   {kEvidenceBackupBoot, "backup boot sector"},
                   {kEvidenceMftRun, "MFT run"}};
  std::string text;
  for (const auto& e : kEvidence)
    if ((evidence & e.bit) != 0) text += (text.empty() ? "" : ", ") + std::string(e.text);
  return text;
}

}  // namespace

void PrintLostPartitions(const FoundInfo& found) {
  std::printf("lost-partition search: %zu partitions\n", found.partitions.size());
  for (const LostPartition& p : found.partitions) {
    const char* state = !p.added ? "known before the search" : p.parsed ? "parsed" : "not parsed";
    std::printf("  start %llu  sectors %llu  %s  \"%s\"  evidence: %s  (%s)\n",
                static_cast<unsigned long long>(p.firstSector), static_cast<unsigned long long>(p.sectorCount),
                FileSystemName(p.fsKind), TerminalText(p.label).c_str(), EvidenceText(p.evidence).c_str(), state);
  }
}

}  // namespace vorsa::cli
