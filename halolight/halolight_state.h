// The LED state the Halolight owns: settings, the LED controller, the outcome of the transport
// selection, and what a re-initialisation on an arrival shares with Cleanup.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "halolight/board_locator.h"
#include "halolight/led_controller.h"
#include "halolight/led_transport.h"
#include "halolight/wled_ddp_transport.h"

namespace orvane::halolight {

inline constexpr uint16_t kBoardVendorId = 0x303A;
inline constexpr uint16_t kBoardProductId = 0x1001;

enum TransportKind : uint32_t {
    kTransportUsb = 0,
    kTransportDdp = 1,
    kTransportAuto = 2,
};

// Where the Halolight finds its hardware. The defaults are the real system; tests and the
// simulated board replace pieces.
struct HalolightHardware {
    std::string deviceDirectory; // prefixed to a serial port name; empty: the platform's default
    std::string sysfsRoot;       // Linux port scan; empty: "/sys"
    std::function<std::unique_ptr<ILedTransport>()> makeSerial;
    std::function<std::unique_ptr<WledDdpTransport>()> makeDdp;
    std::function<std::vector<platform::UsbSerialPort>(uint16_t vendor, uint16_t product)> enumeratePorts;
    // Whether a port still exists; empty: its device node (its COM name on Windows).
    std::function<bool(const std::string &port)> portPresent;
    // The clock and the pause of the open retries after an arrival; empty: the steady clock, and a
    // pause that the watcher's stop cuts short.
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> pause;
};

struct HalolightState {
    HalolightState() = default;
    HalolightState(const HalolightState &) = delete;
    HalolightState &operator=(const HalolightState &) = delete;

    std::unique_ptr<LedController> ledController;
    uint32_t brightnessCeiling = 50;
    std::string comPort;
    // "halolight_com_port" as set: an arrival looks there before it scans, as start-up does, so
    // that a board with other USB ids pinned by it is found too.
    std::string configuredPort;
    bool halolightDisabled = false;
    bool disabledLogged = false;
    uint32_t transportKind = kTransportUsb;
    std::string ddpHost;
    std::string disableReason;
    uint8_t ledBrightness = 0;
    // What the user said on the control pipe, which the daemon's requests never override (the
    // LED command handler applies the rule), and the picture either side asked for last.
    struct UserPriority {
        bool switchedOff = false;   // the user's "off", until the user's next on, fill or set
        bool brightnessSet = false; // holds until the user sets another
        uint8_t picture[LedController::kFrameBytes] = {};
        bool pictureKnown = false;
        bool pictureHeld = false;       // the daemon changed it while held off; not on the board yet
        bool pictureFromDaemon = false; // who changed it last
    } userPriority;
    // Finds the serial board and follows it (made by start-up, or by the first arrival); shared
    // with the serial controller's worker.
    std::shared_ptr<BoardLocator> boardLocator;
    // The controller drives the board over its serial port (`comPort`), not the network.
    bool serialLink = false;
    // Disabled with a controller whose link may still open: the frame looks (ServiceHalolightLink).
    // Read without the lock, so that a frame with nothing to wait for costs one load.
    std::atomic<bool> awaitingLink{false};

    // Cleanup has begun: a re-initialisation on an arrival stops, and nothing new is started.
    std::atomic<bool> hotplugStop{false};
    // A re-initialisation is doing slow work outside halolightLock; Cleanup waits for it to end.
    bool reinitRunning = false;
    std::condition_variable reinitDone;

    // Guards the fields above against the hot-plug thread.
    std::mutex halolightLock;

    HalolightHardware hardware;
};

} // namespace orvane::halolight
