#include "video/sample_check.h"

#include <array>

#include "carve/qt_atoms.h"

namespace vorsa {
namespace {

// NAL units a walk looks at in one sample before it gives up on it: a
// sample of a few hundred slices is legal, one of 100,000 units is not a
// sample.
constexpr uint32_t kMaxUnitsPerSample = 4096;

bool IsMjpeg(uint32_t codec) {
  return codec == FourCc("jpeg") || codec == FourCc("mjpa") || codec == FourCc("mjpb") || codec == FourCc("AVDJ") ||
         codec == FourCc("dmb1");
}

// The length of the NAL unit whose length field lies at `at` of a sample of
// `size` bytes found at `position`, or 0 when no unit can start there: a
// unit is never empty, ends inside its sample and has its forbidden bit clear.
uint64_t UnitLength(DeviceByteReader& device, uint64_t position, uint64_t at, uint32_t size, uint8_t width) {
  uint64_t length = 0;
  std::array<uint8_t, 1> header{};
  if (at + width + 1 > size || !device.ReadBe(position + at, width, &length) ||
      !device.Read(position + at + width, header))
    return 0;
  if (length == 0 || length > size - at - width || (header[0] & 0x80) != 0) return 0;
  return length;
}

SampleCheck CheckNalUnits(DeviceByteReader& device, uint64_t position, uint32_t size, uint8_t width) {
  SampleCheck check;
  check.fit = SampleFit::kDoesNotFit;
  uint64_t at = 0;
  for (uint32_t units = 0; at < size && units < kMaxUnitsPerSample; ++units) {
    const uint64_t length = UnitLength(device, position, at, size, width);
    if (length == 0) return check;
    if (check.fieldCount < SampleCheck::kMaxFields) check.fields[check.fieldCount++] = static_cast<uint32_t>(at);
    check.checkedBytes = static_cast<uint32_t>(at + width + 1);
    at += width + length;
    check.unitEnd = static_cast<uint32_t>(at);
  }
  if (at == size) check.fit = SampleFit::kFits;
  return check;
}

}  // namespace

bool SampleFormat::Checkable() const {
  return HasNalUnits() || codec == FourCc("mp4v") || IsMjpeg(codec);
}

SampleCheck CheckSample(DeviceByteReader& device, uint64_t position, uint32_t size, const SampleFormat& format) {
  SampleCheck check;
  if (format.HasNalUnits()) return CheckNalUnits(device, position, size, format.nalLengthSize);
  if (format.codec == FourCc("mp4v")) {
    std::array<uint8_t, 3> start{};
    const bool fits = size >= 4 && device.Read(position, start) && start[0] == 0 && start[1] == 0 && start[2] == 1;
    check.fit = fits ? SampleFit::kFits : SampleFit::kDoesNotFit;
    check.checkedBytes = fits ? 3 : 0;
    return check;
  }
  if (IsMjpeg(format.codec)) {
    std::array<uint8_t, 2> start{};
    std::array<uint8_t, 2> end{};
    const bool fits = size >= 4 && device.Read(position, start) && device.Read(position + size - 2, end) &&
                      start[0] == 0xFF && start[1] == 0xD8 && end[0] == 0xFF && end[1] == 0xD9;
    check.fit = fits ? SampleFit::kFits : SampleFit::kDoesNotFit;
    check.checkedBytes = fits ? 2 : 0;
    return check;
  }
  return check;
}

bool SampleFitsAcross(DeviceByteReader& device, uint64_t first, uint64_t second, uint32_t size, const SampleFormat& format,
                      uint32_t* switchedAt) {
  if (!format.HasNalUnits()) return false;
  const uint8_t width = format.nalLengthSize;
  uint64_t at = 0;
  bool switched = false;
  for (uint32_t units = 0; at < size && units < kMaxUnitsPerSample; ++units) {
    uint64_t length = switched ? 0 : UnitLength(device, first, at, size, width);
    if (length == 0) {
      // A sample none of whose units lie at `first` is not split.
      if (at == 0) return false;
      if (!switched) *switchedAt = static_cast<uint32_t>(at);
      switched = true;
      length = UnitLength(device, second, at, size, width);
      if (length == 0) return false;
    }
    at += width + length;
  }
  return switched && at == size;
}

}  // namespace vorsa
