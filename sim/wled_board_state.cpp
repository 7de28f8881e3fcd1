/*
 * Keeps one log of what reached a simulated LED board, along with the picture, brightness and
 * realtime status that follow from it. Record is the way in: under one lock it applies an event to
 * the state and appends it to the log, then wakes threads blocked in WaitUntil. The queries take
 * the same lock and return copies, so a caller can study a result while new events arrive.
 * Realtime is not stored but worked out from the clock at each query.
 */
#include "sim/wled_board_state.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::sim {

void WledBoardState::Record(BoardEvent event) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (event.kind == BoardEventKind::DdpFrame || event.kind == BoardEventKind::SerialFrame) {
            // A frame shorter than the strip leaves the remaining LEDs as they were, and bytes
            // past its end are dropped: 6 bytes change only LEDs 0 and 1.
            for (size_t i = 0; i < event.pixels.size() && i < picture_.size(); ++i) {
                picture_[i] = event.pixels[i];
            }
            realtimeSeen_ = true;
            lastRealtime_ = event.at;
        }
        if (event.kind == BoardEventKind::HttpState || event.kind == BoardEventKind::SerialLine) {
            ApplyState(event.text);
        }
        // Comes last because the move takes the text and pixels that the steps above still read.
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

namespace {

// The value text of a key of the outermost object ("on", "bri"), as WLED reads the keys of its
// state; keys inside segments ("seg":[{"on":true}]) are the segments' own.
bool TopLevelValue(const std::string &json, const char *key, std::string &value) {
    const std::string quoted = std::string("\"") + key + "\"";
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            // A string value may equal the key, as in {"name":"on"}; no colon follows it, so the
            // scan skips it as an ordinary string.
            if (depth == 1 && json.compare(i, quoted.size(), quoted) == 0) {
                size_t at = json.find_first_not_of(" \t\r\n", i + quoted.size());
                if (at != std::string::npos && json[at] == ':') {
                    at = json.find_first_not_of(" \t\r\n", at + 1);
                    // The value ends at the first comma or closing brace: {"on":true,"bri":64}
                    // gives true for on and 64 for bri.
                    size_t end = json.find_first_of(",}", at);
                    if (at != std::string::npos && end != std::string::npos) {
                        value = json.substr(at, end - at);
                        while (!value.empty() && std::strchr(" \t\r\n", value.back()) != nullptr) {
                            value.pop_back();
                        }
                        return true;
                    }
                }
            }
            inString = true;
        }
    }
    return false;
}

} // namespace

// WLED's JSON handler: `getVal(root["bri"], &bri); bool on = root["on"] | (bri > 0);
// if (!on != !bri) toggleOnOff();`. Off is a brightness of 0, and the toggle keeps the brightness
// to come back at. So a brightness above 0 without "on" switches an off board on.
void WledBoardState::ApplyState(const std::string &json) {
    std::string value;
    // A value that does not start with a digit leaves the brightness alone; 300 becomes 255.
    if (TopLevelValue(json, "bri", value) && !value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
        bri_ = std::clamp(std::atoi(value.c_str()), 0, 255);
    }
    bool on = bri_ > 0;
    if (TopLevelValue(json, "on", value)) {
        if (value == "true") {
            on = true;
        } else if (value == "false") {
            on = false;
        } else if (value == "\"t\"") {
            // The toggle goes by the brightness after this message's own bri was applied.
            on = !(bri_ > 0);
        }
    }
    // Acts only when wanted and current power differ. From 128, {"on":false,"bri":40} first sets
    // 40, then keeps it in briLast_ and goes to 0, so a later {"on":true} returns at 40. briLast_
    // never takes a 0 here.
    if (!on != !bri_) {
        if (bri_ == 0) {
            bri_ = briLast_;
        } else {
            briLast_ = bri_;
            bri_ = 0;
        }
    }
    if (json.find("\"seg\"") != std::string::npos) {
        // The segment reset: solid black.
        picture_.fill(0);
    }
}

std::vector<BoardEvent> WledBoardState::Events() const {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
}

std::vector<BoardEvent> WledBoardState::EventsOf(BoardEventKind kind) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<BoardEvent> out;
    for (const BoardEvent &event : events_) {
        if (event.kind == kind) {
            out.push_back(event);
        }
    }
    return out;
}

void WledBoardState::ClearEvents() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
}

bool WledBoardState::WaitUntil(const std::function<bool(const std::vector<BoardEvent> &)> &done,
                               std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> guard(lock_);
    // The condition is checked before the first wait, so events already logged count. It runs with
    // lock_ held and must not call this object's locking methods, or it deadlocks.
    return changed_.wait_for(guard, timeout, [&] { return done(events_); });
}

bool WledBoardState::WaitForCount(BoardEventKind kind, size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(
        [&](const std::vector<BoardEvent> &events) {
            size_t seen = 0;
            for (const BoardEvent &event : events) {
                seen += event.kind == kind ? 1 : 0;
            }
            return seen >= count;
        },
        timeout);
}

std::array<uint8_t, 3 * WledBoardState::kStripLeds> WledBoardState::Picture() const {
    std::lock_guard<std::mutex> guard(lock_);
    return picture_;
}

bool WledBoardState::InRealtimeLocked() const {
    // The caller must hold lock_. Before the first frame lastRealtime_ is only the clock's epoch,
    // hence the flag; exactly 2500 ms after a frame counts as over.
    return realtimeSeen_ && std::chrono::steady_clock::now() - lastRealtime_ < kRealtimeTimeout;
}

bool WledBoardState::InRealtime() const {
    std::lock_guard<std::mutex> guard(lock_);
    return InRealtimeLocked();
}

std::array<uint8_t, 3 * WledBoardState::kStripLeds> WledBoardState::ShownPicture() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::array<uint8_t, 3 * kStripLeds> shown{};
    if (bri_ > 0 && InRealtimeLocked()) {
        shown = picture_;
    }
    return shown;
}

void WledBoardState::Reset() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        picture_.fill(0);
        bri_ = kBootBrightness;
        briLast_ = kBootBrightness;
        // Enough to end realtime, as lastRealtime_ is not consulted without it. The event log is
        // kept across a reset.
        realtimeSeen_ = false;
    }
    changed_.notify_all();
}

bool WledBoardState::PoweredOn() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bri_ > 0;
}

int WledBoardState::Brightness() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bri_ > 0 ? bri_ : briLast_;
}

std::string WledBoardState::Describe() const {
    std::lock_guard<std::mutex> guard(lock_);
    // Uses the Locked variant because lock_ is already held. The colours printed below are
    // picture_ as it stands, even when the board is off or the frame has timed out.
    std::string out = bri_ > 0 ? (InRealtimeLocked() ? "on realtime" : "on own-state") : "off";
    char part[16];
    std::snprintf(part, sizeof(part), " bri=%d", bri_ > 0 ? bri_ : briLast_);
    out += part;
    for (size_t i = 0; i < kStripLeds; ++i) {
        std::snprintf(part, sizeof(part), " #%02x%02x%02x", picture_[3 * i], picture_[3 * i + 1], picture_[3 * i + 2]);
        out += part;
    }
    return out;
}

} // namespace orvane::sim
