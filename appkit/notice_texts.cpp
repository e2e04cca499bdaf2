/*
 * Maps job events to notice messages by testing the event variant against each notice kind in
 * turn, building the text from that alternative's fields and the language texts.
 */
#include "appkit/notice_texts.h"

#include "foundation/texts.h"
#include "recovery/save.h"
#include "scan/reader_loop.h"

namespace vorsa {

std::optional<std::string> NoticeText(const Event& event) {
  if (const auto* errors = std::get_if<ReadErrorsFound>(&event))
    return ReadErrorReport(errors->failed, errors->total, errors->unreadSectors, errors->onRemovableBus);
  if (const auto* ended = std::get_if<SourceEnded>(&event)) return SourceEndedReport(ended->endedAt, ended->endSector);
  // The device path and the error text fill the placeholders of "OpenDevFailed" in that order.
  if (const auto* open = std::get_if<DeviceOpenFailed>(&event))
    return FormatText(GetText("OpenDevFailed"), {std::string_view(open->path), std::string_view(open->error)});
  if (std::holds_alternative<FreeSpaceUnknown>(event)) return GetText("FreeSpaceUnknown");
  if (std::holds_alternative<ScanSaveFailed>(event)) return GetText("SaveScanDataFailed");
  if (const auto* target = std::get_if<SaveTargetFailed>(&event)) return TargetFailureText(target->path, target->error);
  return std::nullopt;
}

}  // namespace vorsa
