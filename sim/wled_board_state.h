// What the simulated LED board has seen and shows: every event with its time, and the current
// picture of the strip, shared by its HTTP, DDP and serial sides.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_wait.h"

namespace orvane::sim {

enum class BoardEventKind {
    HttpInfo,       // GET /json/info
    HttpState,      // POST /json/state; text is the body
    HttpOther,      // any other request; text is the request line
    DdpFrame,       // a well-formed DDP packet
    DdpRejected,    // a DDP packet that failed a check; text says which
    SerialFrame,    // an Adalight frame with a good checksum
    SerialRejected, // bad checksum, stray bytes or an overlong line; text says which
    SerialLine,     // a JSON line; text without the line feed
};

struct BoardEvent {
    std::chrono::steady_clock::time_point at;
    BoardEventKind kind;
    std::string text;
    std::vector<uint8_t> pixels; // frames: red, green, blue per LED
    uint8_t sequence = 0;        // DDP
    size_t wireBytes = 0;        // bytes the event took on the wire
};

class WledBoardState {
public:
    static constexpr size_t kStripLeds = 10;
    // WLED shows a realtime (Adalight or DDP) frame this long after the last one, then returns
    // to its own state.
    static constexpr std::chrono::milliseconds kRealtimeTimeout{2500};
    // WLED's own brightness at boot.
    static constexpr int kBootBrightness = 128;

    void Record(BoardEvent event);
    std::vector<BoardEvent> Events() const;
    std::vector<BoardEvent> EventsOf(BoardEventKind kind) const;
    void ClearEvents();
    // Waits until `done` holds for the events seen so far, at most `timeout`.
    bool WaitUntil(const std::function<bool(const std::vector<BoardEvent> &)> &done,
                   std::chrono::milliseconds timeout = kSimWait) const;
    bool WaitForCount(BoardEventKind kind, size_t count, std::chrono::milliseconds timeout = kSimWait) const;

    // The last realtime frame received, whether still shown or not.
    std::array<uint8_t, 3 * kStripLeds> Picture() const;
    // What the strip shows now: dark when off; the realtime frame while it has not timed out;
    // otherwise the board's own state (dark here).
    std::array<uint8_t, 3 * kStripLeds> ShownPicture() const;
    bool InRealtime() const;
    // The board's end of a replug or reboot: back to its own state, which WLED boots into switched
    // on at its own brightness.
    void Reset();
    bool PoweredOn() const;
    // The brightness shown when on; when off, the one it comes back at.
    int Brightness() const;
    // The strip as text, one "#rrggbb" per LED, for a person watching.
    std::string Describe() const;

private:
    void ApplyState(const std::string &json);
    bool InRealtimeLocked() const;

    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    std::vector<BoardEvent> events_;
    std::array<uint8_t, 3 * kStripLeds> picture_{};
    // WLED's pair: the brightness (0 when switched off) and the one a switch-on restores.
    int bri_ = kBootBrightness;
    int briLast_ = kBootBrightness;
    bool realtimeSeen_ = false;
    std::chrono::steady_clock::time_point lastRealtime_{};
};

} // namespace orvane::sim
