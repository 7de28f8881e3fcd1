#include "halolight/halolight_startup.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "host/log.h"
#include "host/settings.h"
#include "halolight/wled_serial_transport.h"
#include "openvr/vr_interfaces.h"
#include "platform/locale_free_text.h"
#include "platform/serial_enumeration.h"
#include "platform/serial_port.h"

namespace orvane::halolight {

using host::LogMessage;

namespace {

// A zeroed buffer of `size` bytes; a read error gives the empty text.
std::string ReadText(vr::IVRSettings *settings, const char *key, size_t size, bool &failed) {
    std::vector<char> buffer(size, '\0');
    // Set before the first exit, so that both early returns report a failure. `size` must be at
    // least 1, as the last byte is written below.
    failed = true;
    if (settings == nullptr) {
        return std::string();
    }
    vr::EVRSettingsError error = vr::VRSettingsError_None;
    settings->GetString(host::kSettingsSection, key, buffer.data(), static_cast<uint32_t>(size), &error);
    if (error != vr::VRSettingsError_None) {
        return std::string();
    }
    failed = false;
    // Ends the text even when the call filled the whole buffer.
    buffer[size - 1] = '\0';
    return std::string(buffer.data());
}

} // namespace

std::vector<platform::UsbSerialPort> EnumerateSerialPorts(const HalolightState &state, uint16_t vendor,
                                                          uint16_t product) {
    std::vector<platform::UsbSerialPort> ports =
        state.hardware.enumeratePorts ? state.hardware.enumeratePorts(vendor, product)
                                      : platform::ListUsbSerialPorts(vendor, product, state.hardware.sysfsRoot);
    SortSerialPorts(ports);
    return ports;
}

std::vector<std::string> PortNames(const std::vector<platform::UsbSerialPort> &ports) {
    std::vector<std::string> names;
    for (const platform::UsbSerialPort &port : ports) {
        names.push_back(port.port);
    }
    return names;
}

std::shared_ptr<BoardLocator> MakeBoardLocator(const HalolightState &state) {
    // Copies: the locator may outlive the state's current hardware (a controller's worker holds it).
    HalolightHardware hardware = state.hardware;
    auto scan = [hardware] {
        return hardware.enumeratePorts
                   ? hardware.enumeratePorts(kBoardVendorId, kBoardProductId)
                   : platform::ListUsbSerialPorts(kBoardVendorId, kBoardProductId, hardware.sysfsRoot);
    };
    auto present = [hardware](const std::string &port) {
        if (hardware.portPresent) {
            return hardware.portPresent(port);
        }
        const std::string &directory = hardware.deviceDirectory;
        return platform::SerialPortPresent(directory.empty() ? platform::SerialDefaultDeviceDirectory() : directory,
                                           port);
    };
    return std::make_shared<BoardLocator>(scan, present, state.configuredPort);
}

std::shared_ptr<BoardLocator> SerialBoardLocator(HalolightState &state) {
    if (!state.boardLocator) {
        state.boardLocator = MakeBoardLocator(state);
    }
    return state.boardLocator;
}

std::unique_ptr<ILedTransport> MakeSerialTransport(const HalolightState &state) {
    if (state.hardware.makeSerial) {
        return state.hardware.makeSerial();
    }
    return state.hardware.deviceDirectory.empty()
               ? std::make_unique<WledSerialTransport>()
               : std::make_unique<WledSerialTransport>(state.hardware.deviceDirectory);
}

// On failure `choice` stays untouched and disableReason says why, so the caller can try another
// transport or give up.
bool TryDdp(HalolightState &state, TransportChoice &choice) {
    if (state.ddpHost.empty()) {
        state.disableReason = "no_ddp_host_configured";
        return false;
    }
    std::unique_ptr<WledDdpTransport> transport =
        state.hardware.makeDdp ? state.hardware.makeDdp() : std::make_unique<WledDdpTransport>();
    if (!transport->Open(state.ddpHost.c_str())) {
        state.disableReason = "ddp_probe_timeout";
        return false;
    }
    int32_t count = transport->ReportedLedCount();
    // A different LED count is only logged; the board is still selected.
    if (count != LedController::kLedCount) {
        LogMessage("Halolight: WLED reports leds.count=%d, controller is locked at %d; encoder will clamp.\n",
                   static_cast<int>(count), static_cast<int>(LedController::kLedCount));
    }
    transport->Close();
    choice.transport = std::move(transport);
    choice.target = state.ddpHost;
    choice.network = true;
    return true;
}

bool TryUsb(HalolightState &state, TransportChoice &choice) {
    std::unique_ptr<ILedTransport> transport = MakeSerialTransport(state);
    std::shared_ptr<BoardLocator> locator = SerialBoardLocator(state);
    BoardLocator::Found found = locator->Find([&](const std::string &configured) {
        if (transport->Open(configured.c_str())) {
            return true;
        }
        LogMessage("Halolight: configured COM port '%s' failed (err=%lu); falling through to VID/PID scan\n",
                   configured.c_str(), static_cast<unsigned long>(transport->LastError()));
        return false;
    });
    if (!found.configured) {
        if (found.port.empty()) {
            state.disableReason = "scan_no_match";
            return false;
        }
        std::vector<std::string> ports = PortNames(found.scanned);
        if (ports.size() == 1) {
            LogMessage("Halolight: scan matched VID_303A&PID_1001 -> %s\n", ports[0].c_str());
        } else {
            LogMessage("Halolight: scan matched multiple ESP32-C3 ports [%s]; using lowest %s. Pin a specific port "
                       "via 'halolight_com_port' if needed.\n",
                       JoinPortNames(ports).c_str(), found.port.c_str());
        }
        if (!transport->Open(found.port.c_str())) {
            state.disableReason = "open_err_" + std::to_string(transport->LastError());
            return false;
        }
    }
    transport->Close();
    choice.transport = std::move(transport);
    choice.target = found.port;
    choice.network = false;
    state.comPort = found.port;
    return true;
}

bool StartHalolight(HalolightState &state, vr::IVRSettings *settings) {
    // A new life: the stop of the Cleanup before no longer holds.
    state.hotplugStop = false;
    state.brightnessCeiling =
        static_cast<uint32_t>(host::ReadClampedInt32(settings, host::kKeyHalolightCeiling, 50, 1, 255));
    bool failed = false;
    state.comPort = ReadText(settings, host::kKeyHalolightComPort, 64, failed);
    state.configuredPort = state.comPort;
    std::string transportText = ReadText(settings, host::kKeyHalolightTransport, 16, failed);
    if (failed || transportText.empty()) {
        transportText = "usb";
    }
    state.transportKind = transportText == "ddp"    ? kTransportDdp
                          : transportText == "auto" ? kTransportAuto
                                                    : kTransportUsb;
    state.ddpHost = ReadText(settings, host::kKeyHalolightDdpHost, 64, failed);
    // A new life follows the board it finds now.
    state.boardLocator = MakeBoardLocator(state);
    LogMessage("Halolight: transport=%s ddp_host='%s' ceiling=%d com_port='%s'\n", transportText.c_str(),
               state.ddpHost.c_str(), static_cast<int>(state.brightnessCeiling), state.comPort.c_str());
    state.disableReason.clear();

    TransportChoice choice;
    bool selected = false;
    if (state.transportKind == kTransportDdp) {
        selected = TryDdp(state, choice);
    } else {
        selected = TryUsb(state, choice);
        if (!selected && state.transportKind == kTransportAuto) {
            LogMessage("Halolight: auto USB failed (%s); falling through to DDP\n", state.disableReason.c_str());
            state.disableReason.clear();
            selected = TryDdp(state, choice);
        }
    }

    if (!selected && state.transportKind != kTransportUsb && !state.ddpHost.empty()) {
        // A network board that is not up yet (chosen, or fallen back to by "auto"): a controller
        // keeps trying it once a second, without a second probe here, and the Halolight comes
        // online when it answers. The watcher ignores network boards; under "auto" a serial board
        // that arrives meanwhile still takes the controller's place.
        try {
            std::unique_ptr<WledDdpTransport> transport =
                state.hardware.makeDdp ? state.hardware.makeDdp() : std::make_unique<WledDdpTransport>();
            state.ledController =
                std::make_unique<LedController>(std::move(transport), static_cast<uint8_t>(state.brightnessCeiling));
            state.serialLink = false;
            state.ledController->Start(state.ddpHost, false);
        } catch (const std::exception &) {
            state.ledController.reset();
        }
    }
    state.awaitingLink = false;
    if (!selected) {
        state.halolightDisabled = true;
        state.awaitingLink = state.ledController != nullptr;
        if (!state.disabledLogged) {
            LogMessage("Halolight: disabled (reason=%s); registering hotplug watcher\n", state.disableReason.c_str());
            state.disabledLogged = true;
        }
        return false;
    }

    bool online = false;
    try {
        auto controller =
            std::make_unique<LedController>(std::move(choice.transport), static_cast<uint8_t>(state.brightnessCeiling));
        state.ledController = std::move(controller);
        state.serialLink = !choice.network;
        if (state.serialLink) {
            state.boardLocator->Choose(choice.target);
            state.ledController->SetBoardLocator(state.boardLocator);
        }
        // Start's own answer: the worker may change the link status as soon as Start returns.
        online = state.ledController->Start(choice.target);
    } catch (const std::exception &) {
        // No worker thread could be made: the controller is unusable, the Halolight disabled.
        state.ledController.reset();
    }
    if (online) {
        state.halolightDisabled = false;
        LogMessage("Halolight: online via %s on %s\n", choice.network ? "DDP" : "USB", choice.target.c_str());
        return true;
    }
    state.halolightDisabled = true;
    state.awaitingLink = state.ledController != nullptr;
    if (!state.disabledLogged) {
        LogMessage("Halolight: LedController failed to Start on '%s'\n", choice.target.c_str());
        state.disabledLogged = true;
    }
    return false;
}

} // namespace orvane::halolight
