// The headset's proximity sensor as it enumerates on USB.
#pragma once

#include <cstdint>

namespace orvane {

inline constexpr uint16_t kSensorVendorId = 0x1209;
inline constexpr uint16_t kSensorProductId = 0x4F56;

} // namespace orvane
