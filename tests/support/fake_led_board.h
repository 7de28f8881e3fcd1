// A scripted serial LED board for the Halolight's start-up, commands and hot-plug: which ports a
// scan finds, how opening each one ends, and what reached the board.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "halolight/halolight_state.h"
#include "halolight/led_transport.h"

namespace orvane::test {

struct FakeLedBoard {
    mutable std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> ports;            // what the scan finds
    std::map<std::string, std::string> serial; // the USB serial number of a port the scan finds
    std::vector<std::string> otherPorts;       // present, but not found by the scan (other USB IDs)
    std::map<std::string, uint32_t> openError; // a port listed here fails to open with the code
    std::map<std::string, int> openFailures;   // ... that many more times (absent: every time)
    std::vector<std::string> deadPorts;        // open, but every write fails (and closes the port)
    int opensLetThrough = -1;                  // a slow board: opens answered only when let (< 0: all)
    int opensHeld = 0;                         // opens waiting to be let through
    std::atomic<int> scans{0};
    std::vector<std::string> opened;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> brightness;
    std::vector<bool> power;

    // The script may change while a controller's worker reopens the board.
    void SetPorts(std::vector<std::string> list) {
        std::lock_guard<std::mutex> guard(lock);
        ports = std::move(list);
    }
    // Ports with the serial numbers of their boards ("" for a board without one).
    void SetBoards(const std::vector<std::pair<std::string, std::string>> &boards) {
        std::lock_guard<std::mutex> guard(lock);
        ports.clear();
        serial.clear();
        for (const auto &[port, number] : boards) {
            ports.push_back(port);
            serial[port] = number;
        }
    }
    void SetOtherPorts(std::vector<std::string> list) {
        std::lock_guard<std::mutex> guard(lock);
        otherPorts = std::move(list);
    }
    // `times` < 0: every open fails.
    void SetOpenError(const std::string &port, uint32_t error, int times = -1) {
        std::lock_guard<std::mutex> guard(lock);
        openError[port] = error;
        openFailures.erase(port);
        if (times >= 0) {
            openFailures[port] = times;
        }
    }
    void ClearOpenErrors() {
        std::lock_guard<std::mutex> guard(lock);
        openError.clear();
        openFailures.clear();
    }
    void SetDeadPorts(std::vector<std::string> list) {
        std::lock_guard<std::mutex> guard(lock);
        deadPorts = std::move(list);
    }
    bool Present(const std::string &port) const {
        std::lock_guard<std::mutex> guard(lock);
        return std::find(ports.begin(), ports.end(), port) != ports.end() ||
               std::find(otherPorts.begin(), otherPorts.end(), port) != otherPorts.end();
    }
    // What reached the board since the last call.
    void ClearSent() {
        std::lock_guard<std::mutex> guard(lock);
        frames.clear();
        brightness.clear();
        power.clear();
    }
    // From now on an open waits until it is let through; WaitFor sees `opensHeld` count them.
    void HoldOpens() {
        std::lock_guard<std::mutex> guard(lock);
        opensLetThrough = 0;
    }
    // `count` more opens answer (< 0: every one from now on).
    void LetOpensThrough(int count = -1) {
        {
            std::lock_guard<std::mutex> guard(lock);
            opensLetThrough = count < 0 ? -1 : opensLetThrough + count;
        }
        changed.notify_all();
    }

    std::vector<std::string> Opened() const {
        std::lock_guard<std::mutex> guard(lock);
        return opened;
    }

    template <class Predicate> bool WaitFor(Predicate done, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, timeout, [&] { return done(*this); });
    }

    // Wires a state's hardware to this board.
    void Attach(halolight::HalolightState &state);
};

class FakeSerialTransport : public halolight::ILedTransport {
public:
    explicit FakeSerialTransport(FakeLedBoard &board) : board_(board) {}
    bool Open(const char *target) override {
        uint32_t error = 0;
        {
            std::unique_lock<std::mutex> guard(board_.lock);
            if (board_.opensLetThrough == 0) {
                ++board_.opensHeld;
                board_.changed.notify_all();
                board_.changed.wait(guard, [this] { return board_.opensLetThrough != 0; });
                --board_.opensHeld;
            }
            if (board_.opensLetThrough > 0) {
                --board_.opensLetThrough;
            }
            auto found = board_.openError.find(target);
            if (found != board_.openError.end()) {
                auto left = board_.openFailures.find(target);
                if (left == board_.openFailures.end()) {
                    error = found->second;
                } else if (left->second > 0) {
                    error = found->second;
                    --left->second;
                }
            }
        }
        lastError_ = error;
        open_ = error == 0;
        {
            std::lock_guard<std::mutex> guard(board_.lock);
            board_.opened.emplace_back(target);
            port_ = target;
        }
        board_.changed.notify_all();
        return open_;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool SendFrame(const uint8_t *pixels, int32_t count) override {
        return Record([&] { board_.frames.emplace_back(pixels, pixels + 3 * count); });
    }
    bool SetBrightness(uint8_t value) override {
        return Record([&] { board_.brightness.push_back(value); });
    }
    bool SetPower(bool on) override {
        return Record([&] { board_.power.push_back(on); });
    }
    uint32_t LastError() const override { return lastError_; }

private:
    template <class Action> bool Record(Action action) {
        bool ok = open_;
        {
            std::lock_guard<std::mutex> guard(board_.lock);
            if (std::find(board_.deadPorts.begin(), board_.deadPorts.end(), port_) != board_.deadPorts.end()) {
                ok = false;
                open_ = false; // as the real transport closes on a failed write
            } else {
                action();
            }
        }
        board_.changed.notify_all();
        return ok;
    }
    FakeLedBoard &board_;
    std::string port_; // under the board's lock
    std::atomic<bool> open_{false};
    std::atomic<uint32_t> lastError_{0};
};

inline void FakeLedBoard::Attach(halolight::HalolightState &state) {
    state.hardware.makeSerial = [this] { return std::make_unique<FakeSerialTransport>(*this); };
    state.hardware.enumeratePorts = [this](uint16_t vendor, uint16_t product) {
        ++scans;
        std::lock_guard<std::mutex> guard(lock);
        std::vector<platform::UsbSerialPort> found;
        if (vendor == halolight::kBoardVendorId && product == halolight::kBoardProductId) {
            for (const std::string &port : ports) {
                auto number = serial.find(port);
                found.push_back({port, number == serial.end() ? std::string() : number->second});
            }
        }
        return found;
    };
    state.hardware.portPresent = [this](const std::string &port) { return Present(port); };
}

} // namespace orvane::test
