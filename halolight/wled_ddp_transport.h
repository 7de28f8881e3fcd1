// The LED board over the network: pixels as DDP datagrams, state through WLED's HTTP JSON API.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "halolight/led_transport.h"
#include "halolight/wled_http_client.h"
#include "platform/inet_socket.h"

namespace orvane::halolight {

class WledDdpTransport : public ILedTransport {
public:
    static constexpr uint16_t kDefaultHttpPort = 80;
    static constexpr uint16_t kDefaultDdpPort = 4048;
    static constexpr int32_t kMaxLeds = 10;
    static constexpr size_t kHeaderBytes = 10;
    static constexpr size_t kMaxPacketBytes = kHeaderBytes + 3 * kMaxLeds;
    static constexpr unsigned kHttpTimeoutMs = 500;
    static constexpr const char *kSegmentResetBody = "{\"seg\":[{\"on\":true,\"fx\":0,\"col\":[[0,0,0]]}]}";

    // `httpTimeoutMs` bounds each wait of an exchange with the board's HTTP API.
    explicit WledDdpTransport(uint16_t httpPort = kDefaultHttpPort, uint16_t ddpPort = kDefaultDdpPort,
                              unsigned httpTimeoutMs = kHttpTimeoutMs);
    ~WledDdpTransport() override;

    bool Open(const char *target) override;
    void Close() override;
    bool IsOpen() const override { return open_.load(); }
    bool SendFrame(const uint8_t *pixels, int32_t count) override;
    bool SetBrightness(uint8_t value) override;
    bool SetPower(bool on) override;
    Check CheckBoard(bool on, int brightness) override;
    uint32_t LastError() const override { return lastError_.load(); }

    // The LED count the board reported at the last successful Open.
    int32_t ReportedLedCount() const { return reportedLedCount_; }

    // DDP packet of `count` (1..10) LEDs with sequence `sequence`; returns its length.
    static size_t BuildPacket(const uint8_t *pixels, int32_t count, uint8_t sequence, uint8_t *out);

private:
    bool PostState(const char *body);

    platform::SocketHandle socket_ = platform::kInvalidSocket;
    platform::Ipv4Endpoint destination_;
    std::atomic<bool> open_{false};
    std::atomic<uint32_t> lastError_{0};
    int32_t reportedLedCount_ = 0;
    uint8_t sequence_ = 1;
    uint16_t ddpPort_;
    unsigned httpTimeoutMs_;
    WledHttpClient http_;
};

} // namespace orvane::halolight
