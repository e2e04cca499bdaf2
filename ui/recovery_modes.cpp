/*
 * Maps each recovery mode and each classic-menu button to its texts, looking every string up
 * through GetText by key on each call, so the texts follow the loaded text table. The None mode
 * falls through to an empty caption, card or log text, while the None button gets the HoverNone
 * lines.
 */
#include "ui/recovery_modes.h"

#include "foundation/config.h"
#include "ui/texts.h"

namespace vorsa::ui {

const std::vector<RecoveryMode>& MenuModes() {
  // Built once on first use; this order is the picture menu's order.
  static const std::vector<RecoveryMode> modes = {RecoveryMode::DeepScan,   RecoveryMode::DeletedFiles,
                                                  RecoveryMode::Formatted,  RecoveryMode::UsbCard,
                                                  RecoveryMode::RecycleBin, RecoveryMode::LostPartition};
  return modes;
}

QString ModeCaption(RecoveryMode mode) {
  switch (mode) {
    case RecoveryMode::DeepScan: return Q(GetText("ModeDeep"));
    case RecoveryMode::DeletedFiles: return Q(GetText("ModeDeleted"));
    case RecoveryMode::Formatted: return Q(GetText("ModeFormatted"));
    case RecoveryMode::UsbCard: return Q(GetText("ModeUsb"));
    case RecoveryMode::RecycleBin: return Q(GetText("ModeRecycle"));
    case RecoveryMode::LostPartition: return Q(GetText("ModeLostPart"));
    // None yields an empty caption.
    case RecoveryMode::None: break;
  }
  return {};
}

ModeHelpCard HelpCardOf(RecoveryMode mode) {
  switch (mode) {
    case RecoveryMode::DeepScan:
      // Cards have different line counts. Every card except the deep-scan one ends with the shared
      // CardPreview line.
      return {Q(GetText("CardDeepTitle")),
              {Q(GetText("CardDeep1")), Q(GetText("CardDeep2")), Q(GetText("CardDeep3")), Q(GetText("CardDeep4")),
               Q(GetText("CardDeep5"))}};
    case RecoveryMode::DeletedFiles:
      return {Q(GetText("CardDelTitle")), {Q(GetText("CardDel1")), Q(GetText("CardDel2")), Q(GetText("CardPreview"))}};
    case RecoveryMode::Formatted:
      return {Q(GetText("CardFormatTitle")),
              {Q(GetText("CardFormat1")), Q(GetText("CardFormat2")), Q(GetText("CardFormat3")),
               Q(GetText("CardFormat4")), Q(GetText("CardFormat5")), Q(GetText("CardPreview"))}};
    case RecoveryMode::UsbCard:
      return {Q(GetText("CardUsbTitle")),
              {Q(GetText("CardUsb1")), Q(GetText("CardUsb2")), Q(GetText("CardUsb3")), Q(GetText("CardUsb4")),
               Q(GetText("CardUsb5")), Q(GetText("CardPreview"))}};
    case RecoveryMode::RecycleBin:
      return {Q(GetText("CardRecycleTitle")),
              {Q(GetText("CardRecycle1")), Q(GetText("CardRecycle2")), Q(GetText("CardPreview"))}};
    case RecoveryMode::LostPartition:
      return {Q(GetText("CardLostTitle")),
              {Q(GetText("CardLost1")), Q(GetText("CardLost2")), Q(GetText("CardLost3")), Q(GetText("CardLost4")),
               Q(GetText("CardPreview"))}};
    case RecoveryMode::None: break;
  }
  return {};
}

const char* ModeLogText(RecoveryMode mode) {
  switch (mode) {
    // The log texts are fixed strings, not looked up through GetText, so they stay the same
    // whatever text table is loaded.
    case RecoveryMode::DeepScan: return "Recovery all file";
    case RecoveryMode::DeletedFiles: return "Recovery del file";
    case RecoveryMode::Formatted: return "Recovery part file";
    case RecoveryMode::UsbCard: return "Recovery usb file";
    case RecoveryMode::RecycleBin: return "Recovery recycle file";
    case RecoveryMode::LostPartition: return "Recovery disk file";
    case RecoveryMode::None: break;
  }
  return "";
}

// ShowUsbDev is read on each call, so a changed setting applies to the next mode chosen.
DeviceListFilter ModeFilter(RecoveryMode mode) { return FilterForMode(mode, SoftCfgOn("ShowUsbDev")); }

QStringList ClassicHelpLines(ClassicButton button) {
  switch (button) {
    case ClassicButton::DeletedFiles:
      // Each list has exactly five entries. Buttons with four lines are padded with an empty
      // string, and Help fills only the second line.
      return {Q(GetText("HoverDel1")), Q(GetText("HoverDel2")), Q(GetText("HoverDel3")), Q(GetText("HoverDel4")), {}};
    case ClassicButton::PartitionFiles:
      return {Q(GetText("HoverPart1")), Q(GetText("HoverPart2")), Q(GetText("HoverPart3")), Q(GetText("HoverPart4")),
              Q(GetText("HoverPart5"))};
    case ClassicButton::DiskFiles:
      return {Q(GetText("HoverDisk1")), Q(GetText("HoverDisk2")), Q(GetText("HoverDisk3")), Q(GetText("HoverDisk4")),
              Q(GetText("HoverDisk5"))};
    case ClassicButton::RebuildTable:
      return {Q(GetText("HoverTable1")), Q(GetText("HoverTable2")), Q(GetText("HoverTable3")),
              Q(GetText("HoverTable4")), {}};
    case ClassicButton::Help: return {{}, Q(GetText("NoOnlineHelp")), {}, {}, {}};
    case ClassicButton::None: break;
  }
  return {Q(GetText("HoverNone1")), Q(GetText("HoverNone2")), Q(GetText("HoverNone3")), Q(GetText("HoverNone4")),
          Q(GetText("HoverNone5"))};
}

}  // namespace vorsa::ui
