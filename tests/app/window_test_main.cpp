// The window tests run offscreen in one application with the shipped
// configuration, English texts and skins.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "appkit/config_files.h"
#include "appkit/skin_images.h"
#include "foundation/config.h"
#include "tools/shipped_package.h"
#include "ui/skin.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The English edition's texts, whatever the locale the tests run in.
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");
  setenv("LANG", "C.UTF-8", 1);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  vorsa::ResetConfiguration();
  vorsa::SetConfigSource({VORSA_SHIPPED_DIR, vorsa::kShippedPackageDigest});
  std::string error;
  if (!vorsa::InitSoftCfg(&error) || !vorsa::InitSkins(&error)) {
    std::fprintf(stderr, "the shipped package does not load: %s\n", error.c_str());
    return 1;
  }
  vorsa::ui::ApplySkin(app);
  return RUN_ALL_TESTS();
}
