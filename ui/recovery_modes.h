// The recovery modes the menus offer: what each is called, the help the
// menus show for it, and what choosing it sets.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "device/device_list.h"
#include "foundation/records.h"

namespace vorsa::ui {

// The modes in the picture menu's order.
const std::vector<RecoveryMode>& MenuModes();

// The caption of the mode's menu button.
QString ModeCaption(RecoveryMode mode);
// The help card of the picture menu: its title and lines.
struct ModeHelpCard {
  QString title;
  QStringList lines;
};
ModeHelpCard HelpCardOf(RecoveryMode mode);
// The log text reported when the mode is chosen ("Recovery del file").
const char* ModeLogText(RecoveryMode mode);
// The device list filter of the mode, "ShowUsbDev" applied.
DeviceListFilter ModeFilter(RecoveryMode mode);

// The classic menu's buttons and the five help lines each shows while the
// pointer is over it (`None`: the lines shown otherwise).
enum class ClassicButton { None, DeletedFiles, PartitionFiles, DiskFiles, RebuildTable, Help };
QStringList ClassicHelpLines(ClassicButton button);

}  // namespace vorsa::ui
