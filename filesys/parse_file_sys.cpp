/*
 * Sends a partition to the parser for its file-system family, but only when the "ParseFileSys"
 * setting is "1"; FAT16 and FAT32 share one parser.
 */
#include "filesys/parse_file_sys.h"

#include "foundation/config.h"

namespace vorsa {

bool ParseFileSys(PartInfo& part, const ParseJob& job) {
  if (GetSoftCfg("ParseFileSys") != "1") return false;
  switch (part.fsKind) {
    case FsKind::Ntfs: return ParseNtfsVolume(part, job);
    case FsKind::Fat16:
    case FsKind::Fat32: return ParseFatVolume(part, job);
    case FsKind::Exfat: return ParseExfatVolume(part, job);
    default: return false;
  }
}

}  // namespace vorsa
