// The simulated network board on loopback (WLED's HTTP API and DDP receiver), with the
// platform's network started for it and stopped after it.
#pragma once

#include <memory>

#include "halolight/wled_ddp_transport.h"
#include "platform/net_startup.h"
#include "sim/ddp_receiver_sim.h"
#include "sim/wled_http_sim.h"
#include "sim/sim_wait.h"

namespace orvane::sim {

class LoopbackBoard {
public:
    LoopbackBoard() {
        int error = 0;
        netStarted_ = platform::NetStartup(error);
        http = std::make_unique<WledHttpSim>(state);
        ddp = std::make_unique<DdpReceiverSim>(state);
        ready_ = netStarted_ && http->Start() && ddp->Start();
    }
    ~LoopbackBoard() {
        ddp.reset();
        http.reset();
        if (netStarted_) {
            platform::NetCleanup();
        }
    }
    LoopbackBoard(const LoopbackBoard &) = delete;
    LoopbackBoard &operator=(const LoopbackBoard &) = delete;

    bool Ready() const { return ready_; }
    // A network transport aimed at this board's ports. The board answers every exchange, so its
    // HTTP steps get the generous wait: a loaded machine must not turn a slow answer into a loss.
    std::unique_ptr<halolight::WledDdpTransport> Transport() const {
        return std::make_unique<halolight::WledDdpTransport>(http->Port(), ddp->Port(), kSimWaitMs);
    }

    WledBoardState state;
    std::unique_ptr<WledHttpSim> http;
    std::unique_ptr<DdpReceiverSim> ddp;

private:
    bool netStarted_ = false;
    bool ready_ = false;
};

} // namespace orvane::sim
