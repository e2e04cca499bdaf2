// vorsa: the desktop program. "--quit-after-start" runs the start-up, opens
// the main window and closes it again at once.
#include <cstdio>
#include <cstdlib>

#include "app/vorsa_app.h"

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value && *value;
}

// Qt without a display aborts with a hint about reinstalling; a user
// without a graphical session needs to hear what to use instead.
bool HasDisplay() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY") || Set("QT_QPA_PLATFORM"); }

}  // namespace

int main(int argc, char** argv) {
  if (!HasDisplay()) {
    std::fputs(
        "vorsa: the desktop program needs a graphical session (no DISPLAY or WAYLAND_DISPLAY is set).\n"
        "Without one, use vorsa-cli: 'vorsa-cli recover SOURCE --to DIR' recovers files,\n"
        "'vorsa-cli --help' lists the other commands.\n",
        stderr);
    return 1;
  }
  vorsa::app::CUVorsaApp app(argc, argv);
  return app.Run();
}
