// WLED's DDP receiver on a loopback UDP port: decodes and checks every packet.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/inet_socket.h"
#include "sim/wled_board_state.h"

namespace orvane::sim {

class DdpReceiverSim {
public:
    explicit DdpReceiverSim(WledBoardState &state);
    ~DdpReceiverSim();

    // Listens on 127.0.0.1 at `port` (0: a free one); false when that failed.
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return port_; }

    // Empty when the packet is well-formed for a strip of `maxLeds`, else what is wrong with it.
    static std::string Check(const uint8_t *packet, size_t length, size_t maxLeds);

private:
    void Receive();

    WledBoardState &state_;
    platform::SocketHandle socket_ = platform::kInvalidSocket;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

} // namespace orvane::sim
