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

// Until each family's parser lands, its volumes are not parsed.
bool ParseFatVolume(PartInfo&, const ParseJob&) { return false; }
bool ParseExfatVolume(PartInfo&, const ParseJob&) { return false; }

}  // namespace vorsa
