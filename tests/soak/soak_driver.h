// The driver's provider in the fake host, in this process, with every frame timed, and
// well-formed commands sent through the control pipe between the soak's faults.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "driver/device_provider.h"
#include "sim/fake_host.h"
#include "tests/soak/soak_support.h"

namespace orvane::soak {

class SoakDriver {
public:
    vr::EVRInitError Init() { return provider.Init(host.Context()); }
    void Cleanup() { provider.Cleanup(); }

    void Frame() {
        host.BeginFrame();
        frames.Time([&] { provider.RunFrame(); });
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            Frame();
        }
    }
    // The fake host records every call; a long soak drops the records between its cycles, so
    // that the growing records' own reallocations never land in a timed frame.
    void ForgetRecords();

    // One command through the control pipe, frames running until it is answered (giving up after
    // kEventWait); "<no reply>" or "<no connection>" when it is not. A busy pipe is asked again.
    std::string Exchange(const std::string &command);

    // The LED board the driver is to find: WLED on loopback at these ports, or a serial board on
    // `ttyACM9` in the device directory `devices`, with no scan of the machine's own ports.
    void UseNetworkBoard(uint16_t httpPort, uint16_t ddpPort);
    void UseSerialBoard(const std::string &devices);

    test::FakeHost host;
    DeviceProvider provider;
    FrameClock frames;

private:
    std::string ExchangeOnce(const std::string &command, std::chrono::steady_clock::time_point deadline);
};

} // namespace orvane::soak
