#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appkit/config_files.h"
#include "appkit/skin_images.h"
#include "foundation/config.h"
#include "foundation/texts.h"
#include "tools/shipped_package.h"

namespace vorsa {
namespace {

// The package the build ships: it loads with the digest the build fixed, and
// holds every skin image the loader reads.
TEST(ShippedPackage, LoadsWithTheBuiltDigest) {
  ResetConfiguration();
  SetConfigSource({VORSA_SHIPPED_DIR, kShippedPackageDigest});
  std::string error;
  ASSERT_TRUE(InitSoftCfg(&error)) << error;
  ASSERT_TRUE(InitSkins(&error)) << error;
  EXPECT_EQ(GetSoftCfg("LocalName"), "Vorsa Data Recovery");
  EXPECT_EQ(FormatText(GetText("SoftRunning"), {std::string_view("Vorsa")}), "Vorsa is already running.");
  for (const std::string& name : SkinImageNames(GetBaseCfg("Version")))
    EXPECT_NE(GetSkinImage(name), nullptr) << name;
  const std::vector<uint8_t>* splash = GetSkinImage("other/SPLASH.bmp");
  ASSERT_NE(splash, nullptr);
  ASSERT_GT(splash->size(), 26u);
  EXPECT_EQ((*splash)[18] | (*splash)[19] << 8, 720);
  ResetConfiguration();
}

}  // namespace
}  // namespace vorsa
