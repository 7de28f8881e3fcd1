/*
 * Receives DDP packets on a loopback UDP socket and records each one in the shared WledBoardState
 * as an accepted frame or a rejection with its reason. Start binds the socket and launches a
 * thread that runs Receive, which passes every datagram through Check. Stop ends that thread and
 * closes the socket.
 */
#include "sim/ddp_receiver_sim.h"

#include <chrono>

namespace orvane::sim {

DdpReceiverSim::DdpReceiverSim(WledBoardState &state) : state_(state) {}

DdpReceiverSim::~DdpReceiverSim() {
    Stop();
}

bool DdpReceiverSim::Start(uint16_t port) {
    socket_ = platform::SocketOpen(platform::SocketKind::Udp);
    if (socket_ == platform::kInvalidSocket) {
        return false;
    }
    // With port 0 the system picks the number, so the bound endpoint is read back for Port() to
    // report.
    platform::Ipv4Endpoint bound;
    if (platform::SocketBind(socket_, {platform::LoopbackAddress(), port}) != 0 ||
        !platform::SocketLocalEndpoint(socket_, bound)) {
        platform::SocketClose(socket_);
        socket_ = platform::kInvalidSocket;
        return false;
    }
    port_ = bound.port;
    stop_ = false;
    thread_ = std::thread([this] { Receive(); });
    return true;
}

void DdpReceiverSim::Stop() {
    // The flag comes first so that the join can end, and the close comes last because the thread
    // uses socket_ until it returns.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    platform::SocketClose(socket_);
    socket_ = platform::kInvalidSocket;
}

std::string DdpReceiverSim::Check(const uint8_t *packet, size_t length, size_t maxLeds) {
    if (length < 10) {
        return "short header";
    }
    if (packet[0] != 0x41) {
        return "flags";
    }
    if (packet[1] < 1 || packet[1] > 15) {
        return "sequence";
    }
    if (packet[2] != 0x07) {
        return "type";
    }
    if (packet[3] != 0x00) {
        return "destination";
    }
    if (packet[4] != 0 || packet[5] != 0 || packet[6] != 0 || packet[7] != 0) {
        return "offset";
    }
    // The length is big-endian: bytes 0x01 0x68 give 360, which needs a 370-byte packet and a
    // strip of at least 120 LEDs.
    size_t dataLength = (static_cast<size_t>(packet[8]) << 8) | packet[9];
    if (dataLength != length - 10) {
        return "length";
    }
    if (dataLength == 0 || dataLength % 3 != 0 || dataLength > 3 * maxLeds) {
        return "pixels";
    }
    return "";
}

void DdpReceiverSim::Receive() {
    uint8_t packet[1500];
    while (!stop_) {
        // The bounded wait lets the loop look at stop_ again even when no packet arrives.
        if (platform::SocketWaitReadable(socket_, 20) != platform::WaitResult::Ready) {
            continue;
        }
        intptr_t n = platform::SocketRecvFrom(socket_, packet, sizeof(packet));
        if (n < 0) {
            continue;
        }
        BoardEvent event;
        event.at = std::chrono::steady_clock::now();
        event.wireBytes = static_cast<size_t>(n);
        event.text = Check(packet, static_cast<size_t>(n), WledBoardState::kStripLeds);
        event.kind = event.text.empty() ? BoardEventKind::DdpFrame : BoardEventKind::DdpRejected;
        // An empty or one-byte datagram has no sequence byte. It is still recorded, as a short
        // header with sequence 0.
        event.sequence = n > 1 ? packet[1] : 0;
        if (event.kind == BoardEventKind::DdpFrame) {
            event.pixels.assign(packet + 10, packet + n);
        }
        state_.Record(std::move(event));
    }
}

} // namespace orvane::sim
