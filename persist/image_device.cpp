/*
 * Turns an image file's path into a device record, telling the user why and refusing when it
 * cannot be described or is not of kind Image.
 */
#include "persist/image_device.h"

#include "device/source_info.h"
#include "foundation/texts.h"

namespace vorsa {

bool OpenImageDevice(const std::string& path, DiskInfo* device, UserChannel& user) {
  std::string error;
  auto described = DescribeSource(path, &error);
  if (described && described->deviceKind != DeviceKind::Image) {
    error = GetText("ImageIsBlockDevice");
    described.reset();
  }
  if (!described) {
    user.ShowMessage(GetText("OpenFileFailed") + "\n" + path + ": " + error);
    return false;
  }
  *device = std::move(*described);
  return true;
}

}  // namespace vorsa
