// Halolight start-up: the four settings, the transport selection and the controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halolight/halolight_state.h"

namespace vr {
class IVRSettings;
}

namespace orvane::halolight {

// The transport a successful selection chose, probed and closed again.
struct TransportChoice {
    std::unique_ptr<ILedTransport> transport;
    std::string target;
    bool network = false;
};

// Runs once inside Init, before the hot-plug watcher starts. True exactly when the LEDs came online.
bool StartHalolight(HalolightState &state, vr::IVRSettings *settings);

bool TryUsb(HalolightState &state, TransportChoice &choice);
bool TryDdp(HalolightState &state, TransportChoice &choice);

// The board's ports through the state's hardware, sorted by their number.
std::vector<std::string> EnumerateSerialPorts(const HalolightState &state, uint16_t vendor, uint16_t product);

// Ascending by the number after the name's leading letters ("COM9" before "COM12", "ttyACM2"
// before "ttyACM10"); names with equal numbers by their text.
void SortSerialPortNames(std::vector<std::string> &names);
std::string JoinPortNames(const std::vector<std::string> &names);

// A serial transport on the state's device directory.
std::unique_ptr<ILedTransport> MakeSerialTransport(const HalolightState &state);

} // namespace orvane::halolight
