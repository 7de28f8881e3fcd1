#include "sim/wled_board_state.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvane::sim {

void WledBoardState::Record(BoardEvent event) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (event.kind == BoardEventKind::DdpFrame || event.kind == BoardEventKind::SerialFrame) {
            for (size_t i = 0; i < event.pixels.size() && i < picture_.size(); ++i) {
                picture_[i] = event.pixels[i];
            }
            realtimeSeen_ = true;
            lastRealtime_ = event.at;
        }
        if (event.kind == BoardEventKind::HttpState || event.kind == BoardEventKind::SerialLine) {
            ApplyState(event.text);
        }
        events_.push_back(std::move(event));
    }
    changed_.notify_all();
}

void WledBoardState::ApplyState(const std::string &json) {
    // Only the keys the driver sends; the segment reset turns the strip on and black.
    if (json.find("\"seg\"") != std::string::npos) {
        picture_.fill(0);
    }
    if (json.find("\"on\":true") != std::string::npos) {
        on_ = true;
    } else if (json.find("\"on\":false") != std::string::npos) {
        on_ = false;
    }
    size_t bri = json.find("\"bri\":");
    if (bri != std::string::npos) {
        brightness_ = std::atoi(json.c_str() + bri + 6);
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
    return realtimeSeen_ && std::chrono::steady_clock::now() - lastRealtime_ < kRealtimeTimeout;
}

bool WledBoardState::InRealtime() const {
    std::lock_guard<std::mutex> guard(lock_);
    return InRealtimeLocked();
}

std::array<uint8_t, 3 * WledBoardState::kStripLeds> WledBoardState::ShownPicture() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::array<uint8_t, 3 * kStripLeds> shown{};
    if (on_ && InRealtimeLocked()) {
        shown = picture_;
    }
    return shown;
}

void WledBoardState::Reset() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        picture_.fill(0);
        on_ = false;
        brightness_ = 128;
        realtimeSeen_ = false;
    }
    changed_.notify_all();
}

bool WledBoardState::PoweredOn() const {
    std::lock_guard<std::mutex> guard(lock_);
    return on_;
}

int WledBoardState::Brightness() const {
    std::lock_guard<std::mutex> guard(lock_);
    return brightness_;
}

std::string WledBoardState::Describe() const {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out = on_ ? (InRealtimeLocked() ? "on realtime" : "on own-state") : "off";
    char part[16];
    std::snprintf(part, sizeof(part), " bri=%d", brightness_);
    out += part;
    for (size_t i = 0; i < kStripLeds; ++i) {
        std::snprintf(part, sizeof(part), " #%02x%02x%02x", picture_[3 * i], picture_[3 * i + 1], picture_[3 * i + 2]);
        out += part;
    }
    return out;
}

} // namespace orvane::sim
