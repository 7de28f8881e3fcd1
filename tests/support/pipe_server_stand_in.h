// A driver stand-in for the tools' tests: the control pipe on a real endpoint, serviced by a
// thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "control/control_pipe.h"
#include "tests/support/event_wait.h"

namespace orvane::test {

using Responder = std::function<std::string(const std::string &)>;

// A driver stand-in: the control pipe serviced by its own thread, one frame a millisecond,
// answering "ERR failed" to "fail" and "OK <command>" to anything else, or as `respond` says.
class PipeServer {
public:
    explicit PipeServer(const std::string &name, Responder respond = {},
                        ControlPipeClock clock = platform::CoarseMilliseconds)
        : respond_(std::move(respond)), pipe_(clock) {
        pipe_.Create(name.c_str());
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                char buffer[kCommandBufferSize];
                size_t length = 0;
                const bool wasFree = !pipe_.IsConnected();
                if (pipe_.PollCommand(buffer, length) == ControlPipe::Poll::command) {
                    std::string command(buffer, length);
                    commands_.fetch_add(1);
                    std::string reply = respond_            ? respond_(command)
                                        : command == "fail" ? "ERR failed"
                                                            : "OK " + command;
                    pipe_.Reply(reply.c_str());
                }
                // A poll that began and ended with no client has offered the pipe again.
                if (wasFree && !pipe_.IsConnected()) {
                    freePolls_.fetch_add(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            pipe_.Destroy();
        });
    }
    ~PipeServer() {
        stop_.store(true);
        thread_.join();
    }
    bool IsOpen() const { return pipe_.IsOpen(); }
    int Commands() const { return commands_.load(); }
    // Until a poll that began after this call found no client: the pipe is offered again (at
    // most kEventWait).
    bool WaitFree() const {
        const int seen = freePolls_.load();
        for (auto until = std::chrono::steady_clock::now() + kEventWait; freePolls_.load() < seen + 2;) {
            if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    Responder respond_;
    ControlPipe pipe_;
    std::atomic<int> commands_{0};
    std::atomic<int> freePolls_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace orvane::test
