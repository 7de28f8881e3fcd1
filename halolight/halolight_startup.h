// Halolight start-up: the four settings, the transport selection and the controller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "halolight/board_locator.h"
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
std::vector<platform::UsbSerialPort> EnumerateSerialPorts(const HalolightState &state, uint16_t vendor,
                                                          uint16_t product);

// A locator on the state's hardware and configured port; `SerialBoardLocator` gives the state's
// own, made on first use (call it under halolightLock once the watcher runs).
std::shared_ptr<BoardLocator> MakeBoardLocator(const HalolightState &state);
std::shared_ptr<BoardLocator> SerialBoardLocator(HalolightState &state);

// The names of a scan's ports, in its order.
std::vector<std::string> PortNames(const std::vector<platform::UsbSerialPort> &ports);

// A serial transport on the state's device directory.
std::unique_ptr<ILedTransport> MakeSerialTransport(const HalolightState &state);

} // namespace orvane::halolight
