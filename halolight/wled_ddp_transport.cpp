#include "halolight/wled_ddp_transport.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/transport_errors.h"

namespace orvane::halolight {

namespace {
constexpr auto kRepeatGap = std::chrono::milliseconds(20);

// Sleeps again if a sleep ends early, so the full span has passed on return; the steady clock
// keeps wall-clock changes out of it.
void WaitMonotonic(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_until(until);
    }
}
} // namespace

WledDdpTransport::WledDdpTransport(uint16_t httpPort, uint16_t ddpPort, unsigned httpTimeoutMs)
    : ddpPort_(ddpPort), httpTimeoutMs_(httpTimeoutMs), http_(httpPort) {}

WledDdpTransport::~WledDdpTransport() {
    Close();
}

bool WledDdpTransport::Open(const char *target) {
    Close();
    uint32_t address = 0;
    if (!platform::ParseIpv4(target, address)) {
        lastError_ = platform::kErrorInvalidArg;
        return false;
    }
    int32_t count = 0;
    uint32_t error = 0;
    if (!http_.ReadInfo(target, httpTimeoutMs_, count, error)) {
        lastError_ = error != 0 ? error : platform::kErrorTimedOut;
        return false;
    }
    reportedLedCount_ = count;
    // Start from a known segment: on, solid colour, black. A board that refuses it still shows DDP.
    uint32_t ignored = 0;
    http_.PostState(target, kSegmentResetBody, httpTimeoutMs_, ignored);
    platform::SocketHandle socket = platform::SocketOpen(platform::SocketKind::Udp);
    if (socket == platform::kInvalidSocket) {
        lastError_ = platform::SocketLastError();
        return false;
    }
    socket_ = socket;
    destination_.address = address;
    destination_.port = ddpPort_;
    sequence_ = 1;
    open_ = true;
    lastError_ = 0;
    return true;
}

void WledDdpTransport::Close() {
    if (socket_ != platform::kInvalidSocket) {
        platform::SocketClose(socket_);
        socket_ = platform::kInvalidSocket;
    }
    open_ = false;
}

// The length field is big-endian and counts colour bytes without the header: 10 LEDs give 30
// bytes, so out[8] is 0 and out[9] is 0x1E. The caller must bound count, as nothing here checks
// the size of out.
size_t WledDdpTransport::BuildPacket(const uint8_t *pixels, int32_t count, uint8_t sequence, uint8_t *out) {
    size_t bytes = 3 * static_cast<size_t>(count);
    out[0] = 0x41; // version 1, push
    out[1] = sequence;
    out[2] = 0x07; // RGB, 8 bits per channel
    out[3] = 0x00;
    out[4] = out[5] = out[6] = out[7] = 0x00;
    out[8] = static_cast<uint8_t>(bytes >> 8);
    out[9] = static_cast<uint8_t>(bytes & 0xFF);
    for (size_t i = 0; i < bytes; ++i) {
        out[kHeaderBytes + i] = pixels[i];
    }
    return kHeaderBytes + bytes;
}

bool WledDdpTransport::SendFrame(const uint8_t *pixels, int32_t count) {
    if (!open_ || socket_ == platform::kInvalidSocket || count <= 0 || pixels == nullptr) {
        lastError_ = platform::kErrorInvalidArg;
        return false;
    }
    uint8_t packet[kMaxPacketBytes];
    size_t length = BuildPacket(pixels, count < kMaxLeds ? count : kMaxLeds, sequence_, packet);
    // Runs 1 to 15 and back to 1, skipping 0, which in DDP means no sequence number. Both copies
    // of a picture carry the same number.
    sequence_ = static_cast<uint8_t>(sequence_ >= 15 ? 1 : sequence_ + 1);
    for (int copy = 0; copy < 2; ++copy) {
        if (copy == 1) {
            WaitMonotonic(kRepeatGap);
        }
        intptr_t sent = platform::SocketSendTo(socket_, packet, length, destination_);
        // A short send counts as a failure too, with the write-fault code standing in where the
        // system gives none.
        if (sent != static_cast<intptr_t>(length)) {
            uint32_t error = sent < 0 ? platform::SocketLastError() : platform::kErrorWriteFault;
            lastError_ = error != 0 ? error : platform::kErrorWriteFault;
            Close();
            return false;
        }
    }
    lastError_ = 0;
    return true;
}

bool WledDdpTransport::PostState(const char *body) {
    if (!open_) {
        lastError_ = platform::kErrorInvalidArg;
        return false;
    }
    char address[32];
    if (!platform::FormatIpv4(destination_.address, address, sizeof(address))) {
        lastError_ = platform::SocketLastError();
        return false;
    }
    uint32_t error = 0;
    if (!http_.PostState(address, body, httpTimeoutMs_, error)) {
        lastError_ = error;
        return false;
    }
    lastError_ = 0;
    return true;
}

// DDP never fails a send, so the board's HTTP side is asked: a board that rebooted is back on at
// its own brightness, one that does not answer is gone.
ILedTransport::Check WledDdpTransport::CheckBoard(bool on, int brightness) {
    if (!open_) {
        lastError_ = platform::kErrorInvalidArg;
        return Check::Failed;
    }
    char address[32];
    if (!platform::FormatIpv4(destination_.address, address, sizeof(address))) {
        lastError_ = platform::SocketLastError();
        return Check::Failed;
    }
    bool shownOn = false;
    int shownBrightness = 0;
    uint32_t error = 0;
    if (!http_.ReadState(address, httpTimeoutMs_, shownOn, shownBrightness, error)) {
        lastError_ = error != 0 ? error : platform::kErrorTimedOut;
        Close();
        return Check::Failed;
    }
    lastError_ = 0;
    return shownOn != on || (on && brightness >= 0 && shownBrightness != brightness) ? Check::Differs : Check::Same;
}

bool WledDdpTransport::SetBrightness(uint8_t value) {
    // The longest body, {"bri":255}, takes 11 characters and the terminator, so it fits.
    char body[16];
    std::snprintf(body, sizeof(body), "{\"bri\":%u}", static_cast<unsigned>(value));
    return PostState(body);
}

bool WledDdpTransport::SetPower(bool on) {
    return PostState(on ? "{\"on\":true}" : "{\"on\":false}");
}

} // namespace orvane::halolight
