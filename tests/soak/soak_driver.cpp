/*
 * Runs the provider's frames and talks to its control pipe from one thread. Waits for a connection
 * or an answer are therefore polling loops that run a frame each round, since blocking there would
 * hold up the frames. A busy answer starts the exchange again under the same deadline.
 */
#include "tests/soak/soak_driver.h"

#include <chrono>
#include <thread>

#include <memory>
#include <vector>

#include "control/control_pipe.h"
#include "halolight/wled_ddp_transport.h"
#include "platform/control_client.h"
#include "tests/support/event_wait.h"

namespace orvane::soak {

// Clears the log too, so a caller that totals log lines over a run has to count them before each
// call.
void SoakDriver::ForgetRecords() {
    host.ClearLog();
    host.propertyWrites.clear();
    host.propertyReads.clear();
    host.booleanUpdates.clear();
    host.scalarUpdates.clear();
    host.eyeToHead.clear();
    host.settingWrites.clear();
    host.settingReads.clear();
}

void SoakDriver::UseNetworkBoard(uint16_t httpPort, uint16_t ddpPort) {
    host.SetSetting("halolight_transport", std::string("ddp"));
    host.SetSetting("halolight_ddp_host", std::string("127.0.0.1"));
    // The ports are captured by value because the factory is called after this function has
    // returned.
    provider.halolight.State().hardware.makeDdp = [httpPort, ddpPort] {
        return std::make_unique<halolight::WledDdpTransport>(httpPort, ddpPort);
    };
}

void SoakDriver::UseSerialBoard(const std::string &devices) {
    host.SetSetting("halolight_transport", std::string("usb"));
    host.SetSetting("halolight_com_port", std::string("ttyACM9"));
    provider.halolight.State().hardware.deviceDirectory = devices + "/";
    // An empty port list keeps real boards on the machine out of the run.
    provider.halolight.State().hardware.enumeratePorts = [](uint16_t, uint16_t) {
        return std::vector<platform::UsbSerialPort>{};
    };
}

std::string SoakDriver::Exchange(const std::string &command) {
    using Clock = std::chrono::steady_clock;
    // One deadline covers all the retries: a pipe that stays busy ends with the busy reply handed
    // to the caller, not with an endless loop.
    const auto deadline = Clock::now() + test::kEventWait;
    // The companion daemon asks on the same one-client pipe: a command it met there was not run,
    // and is sent again, as any client does.
    for (;;) {
        std::string reply = ExchangeOnce(command, deadline);
        if (reply != kBusyReply || Clock::now() >= deadline) {
            return reply;
        }
        Frame();
    }
}

std::string SoakDriver::ExchangeOnce(const std::string &command, std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    platform::ControlClient client;
    unsigned long error = 0;
    // Frames go on between attempts, so a pipe still held by another client can come free.
    while (client.Connect(kControlPipeName, error) != platform::ClientConnect::connected) {
        if (Clock::now() >= deadline) {
            return "<no connection>";
        }
        Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!client.Send(command.data(), command.size())) {
        // Let go before the send got through: the driver's busy answer may be waiting.
        std::string busy;
        Frame();
        if (client.Receive(busy, 100) == platform::ClientReceive::message && busy == kBusyReply) {
            return busy;
        }
        return "<no connection>";
    }
    std::string reply;
    for (;;) {
        Frame();
        // A zero timeout only polls, so the next frame is not held up. The deadline is checked
        // after this, so an answer that is already there still counts when time has run out.
        if (client.Receive(reply, 0) == platform::ClientReceive::message) {
            break;
        }
        if (Clock::now() >= deadline) {
            return "<no reply>";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.Close();
    // The client's close frees the pipe for the next one.
    Frame();
    return reply;
}

} // namespace orvane::soak
