#include "halolight/hotplug_watcher.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

#include "host/log.h"
#include "halolight/daemon_supervisor.h"
#include "halolight/halolight_startup.h"
#include "platform/hotplug_monitor.h"
#include "platform/serial_port.h"

namespace orvane::halolight {

using host::LogMessage;

namespace {

constexpr auto kSettleWait = std::chrono::milliseconds(500);
// How long, and how often, an open refused for a reason that clears by itself is tried again.
constexpr auto kOpenRetryFor = std::chrono::seconds(3);
constexpr auto kOpenRetryEvery = std::chrono::milliseconds(100);

// On Linux the kernel announces a port before udev has made its node usable by the user. An open
// refused for such a reason is tried again, on a probe transport, until it succeeds or the time is
// up; other failures are left to the controller's Start. False only when the watcher is to stop.
// `lastError`, when given, is the error of the probe's last open, 0 when it opened.
bool AwaitOpenablePort(HalolightState &state, const std::string &port, uint32_t *lastError = nullptr) {
    auto now = [&state] { return state.hardware.now ? state.hardware.now() : std::chrono::steady_clock::now(); };
    std::unique_ptr<ILedTransport> probe = MakeSerialTransport(state);
    const auto deadline = now() + kOpenRetryFor;
    for (;;) {
        if (state.hotplugStop.load()) {
            return false;
        }
        if (probe->Open(port.c_str())) {
            probe->Close();
            if (lastError != nullptr) {
                *lastError = 0;
            }
            return true;
        }
        if (lastError != nullptr) {
            *lastError = probe->LastError();
        }
        if (!platform::SerialOpenErrorMayClear(probe->LastError()) || now() >= deadline) {
            return true;
        }
        if (state.hardware.pause) {
            state.hardware.pause(kOpenRetryEvery);
        } else {
            std::unique_lock<std::mutex> guard(state.halolightLock);
            state.reinitDone.wait_for(guard, kOpenRetryEvery, [&state] { return state.hotplugStop.load(); });
        }
    }
}

void WakeSettleWait(HalolightState &state) {
    std::lock_guard<std::mutex> guard(state.halolightLock);
    state.reinitDone.notify_all();
}

} // namespace

HotplugWatcher::HotplugWatcher() = default;

HotplugWatcher::~HotplugWatcher() {
    Stop();
}

void HotplugWatcher::Start(HalolightState &state, DaemonState &daemon) {
    Stop();
    state_ = &state;
    daemon_ = &daemon;
    state.hotplugStop = false;
    monitor_ = std::make_unique<platform::HotplugMonitor>();
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::exception &error) {
        LogMessage("Halolight hotplug: cannot start the watcher thread (%s); watcher disabled\n", error.what());
        monitor_.reset();
    }
}

void HotplugWatcher::Run() {
    HalolightState &state = *state_;
    platform::HotplugMonitor &monitor = *monitor_;
    platform::HotplugMonitor::OpenResult opened = monitor.Open();
    if (!opened.created) {
        LogMessage("Halolight hotplug: %s failed (err=%lu); watcher disabled\n", platform::HotplugMonitor::kCreateStep,
                   static_cast<unsigned long>(opened.createError));
        return;
    }
    if (!opened.registered) {
        LogMessage("Halolight hotplug: %s failed (err=%lu)\n", platform::HotplugMonitor::kRegisterStep,
                   static_cast<unsigned long>(opened.registerError));
    }
    while (!state.hotplugStop.load()) {
        if (monitor.Wait(state.hotplugStop) == platform::HotplugMonitor::Event::Quit) {
            break;
        }
        // As start-up does for a board that is there from the start.
        if (HotplugReinit(state) && !state.hotplugStop.load()) {
            SpawnDaemonIfNone(*daemon_);
        }
    }
    monitor.Close();
}

void HotplugWatcher::Stop() {
    if (state_ == nullptr) {
        return;
    }
    state_->hotplugStop = true;
    WakeSettleWait(*state_);
    if (monitor_) {
        monitor_->Wake();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    monitor_.reset();
}

// The slow part (scan, opening the port with its settling pause, building a controller) runs
// outside halolightLock, so LED commands on the frame thread never wait for it. The lock is taken
// only to decide and to publish. Commands are refused while the Halolight is disabled, so none of
// them uses the controller while its Start is still running here; when a lost port is taken
// over, the Halolight is online and commands only queue requests, which Start leaves in place.
bool HotplugReinit(HalolightState &state) {
    LedController *existing = nullptr;
    uint8_t ceiling = 0;
    bool takeOver = false;
    std::string ownPort;
    std::shared_ptr<BoardLocator> locator;
    {
        std::unique_lock<std::mutex> guard(state.halolightLock);
        // The new port needs a moment to be registered; Cleanup cuts the wait short.
        state.reinitDone.wait_for(guard, kSettleWait, [&state] { return state.hotplugStop.load(); });
        if (state.hotplugStop.load() || state.transportKind == kTransportDdp || state.reinitRunning) {
            return false;
        }
        if (!state.halolightDisabled) {
            // Online over the serial port. A working link is never moved, only one whose board is
            // elsewhere now: on Linux a board plugged back in before the old port was let go comes
            // back under a new name (ttyACM0 -> ttyACM1), which the controller, retrying the old
            // one, would never find. The link may not even have noticed the loss yet.
            if (!state.serialLink || !state.ledController) {
                return false;
            }
            takeOver = true;
        }
        state.reinitRunning = true;
        // A network controller that "auto" keeps waiting for its board is no serial link: a
        // serial board found now gets a controller of its own, which takes its place.
        existing = state.serialLink ? state.ledController.get() : nullptr;
        ownPort = takeOver ? existing->Target() : state.comPort;
        ceiling = static_cast<uint8_t>(state.brightnessCeiling);
        locator = SerialBoardLocator(state);
    }

    std::string port;
    bool online = false;
    bool takenOver = false;
    uint32_t openError = 0;
    std::unique_ptr<LedController> fresh;
    if (takeOver) {
        // The chosen board, by its serial number or as a port that appeared since the loss; never
        // a board that was there already.
        BoardLocator::Where where = locator->Follow(ownPort);
        if (where.kind == BoardLocator::Where::Moved && AwaitOpenablePort(state, where.port)) {
            port = where.port;
            try {
                // A move whose open fails is a loss, which the controller logs once.
                takenOver = existing->MoveTo(port, ownPort) == LedController::Move::Working;
            } catch (const std::exception &) {
                // No worker thread: the next arrival tries again.
            }
            if (takenOver) {
                locator->LogTakeOver(where, ownPort);
            }
        }
    } else {
        // The configured port first, as start-up looks: its board may have other USB ids.
        BoardLocator::Found found =
            locator->Find([&locator](const std::string &configured) { return locator->Exists(configured); });
        port = found.port;
        if (found.configured) {
            LogMessage("Halolight hotplug: configured port %s is present\n", port.c_str());
        } else if (found.scanned.size() == 1) {
            LogMessage("Halolight hotplug: scan matched VID_303A&PID_1001 -> %s\n", port.c_str());
        } else if (!found.scanned.empty() && port == found.scanned.front().port) {
            LogMessage("Halolight hotplug: scan matched [%s]; using lowest %s\n",
                       JoinPortNames(PortNames(found.scanned)).c_str(), port.c_str());
        } else if (!found.scanned.empty()) {
            LogMessage("Halolight hotplug: scan matched [%s]; using %s, the board with USB serial number %s\n",
                       JoinPortNames(PortNames(found.scanned)).c_str(), port.c_str(), locator->ChosenSerial().c_str());
        }
        if (!port.empty()) {
            locator->Choose(port);
        }
        if (!port.empty() && AwaitOpenablePort(state, port, &openError)) {
            try {
                LedController *controller = existing;
                if (controller == nullptr) {
                    fresh = std::make_unique<LedController>(MakeSerialTransport(state), ceiling);
                    fresh->SetBoardLocator(locator);
                    controller = fresh.get();
                }
                // Start's own answer: the worker may change the link status as soon as Start returns.
                online = controller->Start(port);
            } catch (const std::exception &) {
                // No worker thread: this arrival changes nothing; the next one tries again.
                fresh.reset();
                online = false;
            }
        }
    }

    std::unique_ptr<LedController> discarded;
    std::unique_ptr<LedController> replaced;
    bool broughtUp = false;
    {
        std::lock_guard<std::mutex> guard(state.halolightLock);
        state.reinitRunning = false;
        state.reinitDone.notify_all();
        if (takeOver && !state.hotplugStop.load()) {
            // The Halolight never went offline: nothing to re-enable. The worker may have
            // followed the board itself meanwhile.
            state.comPort = existing->Target();
        } else if (!port.empty() && !state.hotplugStop.load()) {
            state.comPort = port;
            if (fresh) {
                // Kept even when its open failed: its worker goes on trying the port, and the
                // Halolight comes online when it opens (ServiceHalolightLink).
                replaced = std::move(state.ledController);
                state.ledController = std::move(fresh);
                state.serialLink = true;
                if (!online) {
                    // The reason shown while it waits is this port's, not the one of the start-up
                    // or arrival before: its open error, or none for a port that opened but whose
                    // controller did not start (as start-up leaves one).
                    state.disableReason = openError != 0 ? "open_err_" + std::to_string(openError) : std::string();
                }
            }
            if (online && !takeOver) {
                state.halolightDisabled = false;
                state.disableReason.clear();
                state.serialLink = true;
                broughtUp = true;
            }
            state.awaitingLink = state.halolightDisabled && state.ledController != nullptr;
        }
        discarded = std::move(fresh); // built for a Cleanup that has begun meanwhile
    }
    if (discarded) {
        discarded->Stop();
    }
    if (replaced) {
        // Its worker may be waiting on the network: stopped outside the lock.
        replaced->Stop();
    }
    if (broughtUp) {
        LogMessage("Halolight: hotplug re-init succeeded on %s\n", port.c_str());
    }
    return broughtUp;
}

void StopLedController(HalolightState &state) {
    std::unique_ptr<LedController> controller;
    {
        std::unique_lock<std::mutex> guard(state.halolightLock);
        state.hotplugStop = true;
        state.reinitDone.notify_all();
        state.reinitDone.wait(guard, [&state] { return !state.reinitRunning; });
        controller = std::move(state.ledController);
        // What the user said ends with this life: Stop leaves the strip dark and off, and the next
        // Init starts from that, its daemon's greeting included. Status then tells only what the
        // next controller sends.
        state.userPriority = HalolightState::UserPriority{};
        state.ledBrightness = 0;
        state.awaitingLink = false;
    }
    if (controller) {
        controller->Stop();
    }
}

} // namespace orvane::halolight
