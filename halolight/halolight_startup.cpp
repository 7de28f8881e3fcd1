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

namespace orvane::halolight {

using host::LogMessage;

namespace {

// A zeroed buffer of `size` bytes; a read error gives the empty text.
std::string ReadText(vr::IVRSettings *settings, const char *key, size_t size, bool &failed) {
    std::vector<char> buffer(size, '\0');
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
    buffer[size - 1] = '\0';
    return std::string(buffer.data());
}

// The number after the letters, as atol reads it in the C locale: "COM12" gives 12.
long long PortNumber(const std::string &name) {
    size_t at = 0;
    while (at < name.size() && platform::IsAsciiLetter(name[at])) {
        ++at;
    }
    while (at < name.size() && platform::IsAsciiSpace(name[at])) {
        ++at;
    }
    long long number = 0;
    platform::ReadInteger(std::string_view(name).substr(at), number);
    return number;
}

} // namespace

void SortSerialPortNames(std::vector<std::string> &names) {
    std::sort(names.begin(), names.end(), [](const std::string &a, const std::string &b) {
        long long keyA = PortNumber(a);
        long long keyB = PortNumber(b);
        return keyA != keyB ? keyA < keyB : a < b;
    });
}

std::string JoinPortNames(const std::vector<std::string> &names) {
    std::string joined;
    for (const std::string &name : names) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += name;
    }
    return joined;
}

std::vector<std::string> EnumerateSerialPorts(const HalolightState &state, uint16_t vendor, uint16_t product) {
    std::vector<std::string> ports = state.hardware.enumeratePorts
                                         ? state.hardware.enumeratePorts(vendor, product)
                                         : platform::ListUsbSerialPorts(vendor, product, state.hardware.sysfsRoot);
    SortSerialPortNames(ports);
    return ports;
}

std::unique_ptr<ILedTransport> MakeSerialTransport(const HalolightState &state) {
    if (state.hardware.makeSerial) {
        return state.hardware.makeSerial();
    }
    return state.hardware.deviceDirectory.empty()
               ? std::make_unique<WledSerialTransport>()
               : std::make_unique<WledSerialTransport>(state.hardware.deviceDirectory);
}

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
    std::string candidate = state.comPort;
    bool opened = false;
    if (!candidate.empty()) {
        opened = transport->Open(candidate.c_str());
        if (!opened) {
            LogMessage("Halolight: configured COM port '%s' failed (err=%lu); falling through to VID/PID scan\n",
                       candidate.c_str(), static_cast<unsigned long>(transport->LastError()));
        }
    }
    if (!opened) {
        std::vector<std::string> ports = EnumerateSerialPorts(state, kBoardVendorId, kBoardProductId);
        if (ports.empty()) {
            state.disableReason = "scan_no_match";
            return false;
        }
        if (ports.size() == 1) {
            LogMessage("Halolight: scan matched VID_303A&PID_1001 -> %s\n", ports[0].c_str());
        } else {
            LogMessage("Halolight: scan matched multiple ESP32-C3 ports [%s]; using lowest %s. Pin a specific port "
                       "via 'halolight_com_port' if needed.\n",
                       JoinPortNames(ports).c_str(), ports[0].c_str());
        }
        candidate = ports[0];
        if (!transport->Open(candidate.c_str())) {
            state.disableReason = "open_err_" + std::to_string(transport->LastError());
            return false;
        }
    }
    transport->Close();
    choice.transport = std::move(transport);
    choice.target = candidate;
    choice.network = false;
    state.comPort = candidate;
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
