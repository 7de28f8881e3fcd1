// The devhost's simulated headset: the simulated proximity sensor, with the headset's serials in
// its flash, worn and taken off on a fixed cycle.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::devhost {

// Sets up the sensor inside the loaded simulated hidapi. wearCycleMs: the headset is put on
// and taken off every wearCycleMs (the first half-cycle off); with 0 it is worn only while
// ToggleSimulatedHeadset says so. False when the library is missing.
bool SetUpSimulatedHeadset(const std::string &hmdSerial, const std::string &trackingSerial, uint64_t wearCycleMs,
                           std::string &error);

// Puts the headset on, or takes it off, in key mode; returns whether it is now worn.
bool ToggleSimulatedHeadset();

} // namespace orvane::devhost
