// What orvanectl watch shows, made from the driver's replies alone: the line per sample when
// piped, and the screen on a terminal. No I/O here.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace orvane::ctl {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The key=value fields of a status line, in order.
Fields ParseStatusLine(const std::string &line);
// The "label: value" lines of the LED status block, in order.
Fields ParseLedBlock(const std::string &block);
// The value of `key`, or empty.
std::string FieldValue(const Fields &fields, const std::string &key);

// One round of questions to the driver.
struct WatchSample {
    double seconds = 0; // since the watch began, on a monotonic clock
    std::string stamp;  // local time, 2026-01-31T12:34:56.789
    enum class Answer { up, down, skipped } answer = Answer::up;
    std::string status;  // the status line (up)
    std::string led;     // the LED status block; empty when it is not known
    std::string picture; // the halolight picture reply, when asked for and known
};

// The line printed for a sample when piped: the time stamp, the status fields and the LED fields
// (as led_transport=... led_conn=...). For a driver that is not reachable, the time stamp and
// driver=not_running.
std::string SampleLine(const WatchSample &sample);

// The last minute of samples and the screen made of them.
class WatchView {
public:
    static constexpr double kWindowSeconds = 60.0;

    void Add(const WatchSample &sample);
    // The screen as `rows` lines of at most `columns - 1` characters, separated by line feeds.
    std::string Render(int columns, int rows) const;

private:
    struct Point {
        double seconds;
        bool readings; // the status line carried sensor readings
        unsigned averaged;
        unsigned raw;
        bool worn;
    };
    std::vector<std::string> Chart(int width, int height) const;

    std::deque<Point> points_;
    double now_ = 0;
    std::string stamp_;
    bool everUp_ = false;
    bool down_ = false;
    std::string downSince_;
    unsigned skipped_ = 0;
    Fields status_;
    Fields led_;
};

} // namespace orvane::ctl
