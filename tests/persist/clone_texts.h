// Short texts for the messages a clone shows, so that tests can tell them
// apart; each keeps the conversions of the shipped text.
#pragma once

#include "foundation/texts.h"

namespace vorsa::test {

inline void InstallCloneTexts() {
  InstallTexts({
      {"CloneSourceItself", "source itself: %s"},
      {"CloneMapIsImage", "map is image"},
      {"CloneTargetOnSource", "on the source: %s"},
      {"CloneMapUnusable", "unusable map %s: %s"},
      {"CloneMapOtherDevice", "map %s of %u bytes, source %u"},
      {"CloneImageMissing", "map %s copied %s into missing %s"},
      {"CloneImageOtherDevice", "image %s larger than %u"},
      {"CloneWriteFailed", "write to %s failed: %s; map %s"},
      {"CloneMapSaveFailed", "map %s not saved: %s"},
      {"CloneBadSectors", "%u bad sectors (%s), map %s"},
      {"DevSizeZero", "size zero"},
      {"OpenFileFailed", "cannot open"},
      {"OpenDevFailed", "%s not opened: %s"},
      {"ClonePathInvalid", "path invalid"},
      {"CloneCreateFailed", "cannot create"},
      {"CloneOverwrite", "overwrite?"},
      {"CloneNoRoom", "no room"},
      {"CloneRoomNeeded", "needs %s"},
      {"DevUnderOneSector", "under a sector"},
  });
}

}  // namespace vorsa::test
