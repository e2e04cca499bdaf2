// The screenshot tour: with VORSA_SCREENSHOT_TOUR set to a folder, the
// program walks the road a person takes (mode menu, picker with the image
// of its command line chosen, settings and file types, a scan under way
// and stopped; with VORSA_SCREENSHOT_RESULTS naming a second image, the
// results of its whole scan: thumbnails, list and preview, a dump, the
// search dialog and the summary of a save into VORSA_SCREENSHOT_SAVE_TO)
// and saves what the screen shows at each stop as NAME-SCALE.png, then
// quits. scripts/screenshots runs it under a real X server.
#pragma once

#include <QString>

namespace vorsa::ui {
class CUVorsaDlg;
}

namespace vorsa::app {

// Starts the tour on `window`; `image` is the disk image to choose.
void StartScreenshotTour(ui::CUVorsaDlg& window, const QString& folder, const QString& image);

}  // namespace vorsa::app
