// WLED's HTTP JSON API on a loopback port: /json/info and /json/state, with scripted answers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/inet_socket.h"
#include "sim/wled_board_state.h"

namespace orvane::sim {

enum class HttpAnswer {
    Normal,      // info: WLED-like JSON; state: 200 with a small JSON body
    NoContent,   // 204
    ServerError, // 500
    Garbage,     // bytes that are no HTTP at all
    Silent,      // keeps the connection open and never answers
    Close,       // closes without a byte
    Raw,         // the scripted bytes as they are
    Trickle,     // the scripted bytes one at a time, `spacing` apart
    CutShort,    // the first half of the normal answer, then the connection closes
};

struct HttpScript {
    HttpAnswer answer = HttpAnswer::Normal;
    std::chrono::milliseconds delay{0};    // before answering
    std::string raw;                       // for Raw and Trickle
    std::chrono::milliseconds spacing{40}; // between Trickle's bytes
};

class WledHttpSim {
public:
    explicit WledHttpSim(WledBoardState &state);
    ~WledHttpSim();

    // Listens on 127.0.0.1 at `port` (0: a free one); false when that failed.
    bool Start(uint16_t port = 0);
    void Stop();
    uint16_t Port() const { return port_; }

    void SetLedCount(int count);
    // Scripts the next answers; once the queue is empty every answer is `Normal`.
    void PushInfoAnswer(HttpScript script);
    void PushStateAnswer(HttpScript script);
    // Answers every request of that kind this way until changed.
    void SetInfoDefault(HttpScript script);
    void SetStateDefault(HttpScript script);
    // While deaf, every connection is accepted and held, and nothing is read from it or answered.
    void SetDeaf(bool deaf) { deaf_ = deaf; }
    // Connections accepted so far.
    int Connections() const { return connections_.load(); }

private:
    void Serve();
    void Handle(platform::SocketHandle client);
    void Answer(platform::SocketHandle client, const HttpScript &script, bool info);
    bool SleepUnlessStopped(std::chrono::milliseconds span);
    HttpScript NextScript(bool info);

    WledBoardState &state_;
    platform::SocketHandle listener_ = platform::kInvalidSocket;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> deaf_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    int ledCount_ = 10;
    std::deque<HttpScript> infoQueue_;
    std::deque<HttpScript> stateQueue_;
    HttpScript infoDefault_;
    HttpScript stateDefault_;
};

} // namespace orvane::sim
