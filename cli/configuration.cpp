/*
 * Sets the configuration source to the shipped "Base.dat" folder and the built-in package digest,
 * then loads it. On failure it reports the loader's error through Fail. PrintVersion prints one
 * version line built from configuration values and build constants.
 */
#include <cstdio>
#include <string>

#include "appkit/config_files.h"
#include "appkit/startup.h"
#include "cli/arguments.h"
#include "cli/command.h"
#include "foundation/config.h"
#include "foundation/paths.h"
#include "foundation/texts.h"
#include "tools/shipped_package.h"

namespace vorsa::cli {

bool LoadConfiguration() {
  // The source is set first so that InitSoftCfg loads from this folder and digest.
  SetConfigSource(ConfigSource{FindShippedFolder("Base.dat"), kShippedPackageDigest});
  std::string error;
  if (InitSoftCfg(&error)) return true;
  Fail(kExitFailed, ConfigFailureMessage() + " (" + error + ")");
  return false;
}

int PrintVersion() {
  std::printf("%s\n", FormatText(GetText("CliVersion"),
                                {std::string_view(GetSoftCfg("LocalName")), std::string_view(kProgramVersion),
                                 uint64_t{kBuildNumber}, std::string_view(GetBaseCfg("Brand")),
                                 std::string_view(GetBaseCfg("Version"))})
                         .c_str());
  return kExitOk;
}

}  // namespace vorsa::cli
