#include "tools/orvanectl/watch.h"

#include <chrono>
#include <ctime>
#include <random>
#include <thread>

#include "platform/terminal.h"
#include "tools/orvanectl/exchange.h"
#include "tools/orvanectl/watch_screen.h"

namespace orvane::ctl {

namespace {

using Clock = std::chrono::steady_clock;

// Plain ANSI sequences: the alternate screen, the cursor hidden, home, clear to the end of a
// line and of the screen. Every terminal in use today takes them, the Windows console too once
// virtual-terminal processing is on.
constexpr const char *kEnterScreen = "\x1b[?1049h\x1b[?25l";
constexpr const char *kLeaveScreen = "\x1b[?25h\x1b[?1049l";

enum class Round { done, skipped, stop };

// Runs `round` every interval until stopped, or until it returns Round::stop.
template <typename RoundFunction> void Loop(const WatchHooks &hooks, RoundFunction round) {
    const auto start = Clock::now();
    auto next = start;
    std::minstd_rand jitter(static_cast<unsigned>(start.time_since_epoch().count()));
    for (long done = 0; hooks.rounds < 0 || done < hooks.rounds; ++done) {
        if (hooks.stop && hooks.stop()) {
            return;
        }
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Round result = round(seconds);
        if (result == Round::stop) {
            return;
        }
        next += std::chrono::milliseconds(hooks.intervalMs);
        if (result == Round::skipped) {
            // Another client asks at the same pace (the companion daemon does): move this one's
            // rounds off its beat, so that the two do not meet on every round.
            next += std::chrono::milliseconds(hooks.intervalMs / 10 +
                                              static_cast<int>(jitter() % (hooks.intervalMs / 2 + 1)));
        }
        auto now = Clock::now();
        if (next < now) {
            next = now; // a slow round is not made up for by a burst
        }
        // Short naps, so that Ctrl-C ends the watch at once.
        while (Clock::now() < next && !(hooks.stop && hooks.stop())) {
            auto left = next - Clock::now();
            std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(50)));
        }
    }
}

int WatchScreen(const WatchHooks &hooks, const char *name, FILE *out) {
    WatchPoller poller(name, hooks);
    WatchView view;
    std::fputs(kEnterScreen, out);
    Loop(hooks, [&](double seconds) {
        WatchSample sample = poller.Next(seconds, hooks.stamp());
        view.Add(sample);
        int columns = 80;
        int rows = 24;
        platform::TerminalSize(out, columns, rows);
        std::string frame = "\x1b[H";
        std::string screen = view.Render(columns, rows);
        size_t at = 0;
        for (;;) {
            size_t end = screen.find('\n', at);
            frame.append(screen, at, end == std::string::npos ? std::string::npos : end - at);
            frame += "\x1b[K";
            if (end == std::string::npos) {
                break;
            }
            frame += '\n';
            at = end + 1;
        }
        frame += "\x1b[J";
        std::fwrite(frame.data(), 1, frame.size(), out);
        if (std::fflush(out) != 0) {
            return Round::stop;
        }
        return sample.answer == WatchSample::Answer::skipped ? Round::skipped : Round::done;
    });
    std::fputs(kLeaveScreen, out);
    std::fflush(out);
    return 0;
}

} // namespace

WatchPoller::WatchPoller(const char *name, const WatchHooks &hooks) : name_(name), hooks_(hooks) {}

// The driver offers its one pipe instance again only at its next frame (on Windows a client
// that comes sooner is refused as busy), so the next question waits a little.
void WatchPoller::Pause() const {
    if (hooks_.betweenQuestions) {
        hooks_.betweenQuestions();
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(hooks_.betweenQuestionsMs));
    }
}

WatchSample WatchPoller::Next(double seconds, const std::string &stamp) {
    WatchSample sample;
    sample.seconds = seconds;
    sample.stamp = stamp;
    std::string reply;
    unsigned long code = 0;
    switch (AskOnce(name_, "status", hooks_.replyTimeoutMs, reply, code)) {
    case Exchange::reply:
        break;
    case Exchange::not_running:
    case Exchange::failed:
        sample.answer = WatchSample::Answer::down;
        led_.clear();
        picture_.clear();
        return sample;
    default:
        sample.answer = WatchSample::Answer::skipped;
        return sample;
    }
    sample.status = reply;
    // The LEDs change seldom: a busy answer keeps the last one.
    Pause();
    if (AskOnce(name_, "halolight status", hooks_.replyTimeoutMs, reply, code) == Exchange::reply &&
        reply.rfind("transport:", 0) == 0) {
        led_ = reply;
    }
    sample.led = led_;
    if (hooks_.askPicture) {
        Pause();
        Exchange answer = AskOnce(name_, "halolight picture", hooks_.replyTimeoutMs, reply, code);
        if (answer == Exchange::reply) {
            // A driver without the question answers with an error: nothing is known.
            picture_ = reply.rfind("OK picture=", 0) == 0 ? reply : std::string();
        }
        sample.picture = picture_;
    }
    return sample;
}

std::string LocalStamp() {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    long millis =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char text[40] = "";
    if (const std::tm *local = std::localtime(&seconds)) {
        char base[32];
        std::strftime(base, sizeof(base), "%Y-%m-%dT%H:%M:%S", local);
        std::snprintf(text, sizeof(text), "%s.%03ld", base, millis);
    }
    return text;
}

int WatchLines(const WatchHooks &hooks, const char *name, FILE *out) {
    WatchPoller poller(name, hooks);
    bool wasDown = false;
    Loop(hooks, [&](double seconds) {
        WatchSample sample = poller.Next(seconds, hooks.stamp ? hooks.stamp() : LocalStamp());
        bool down = sample.answer == WatchSample::Answer::down;
        if (sample.answer == WatchSample::Answer::skipped) {
            return Round::skipped;
        }
        if (down && wasDown) {
            return Round::done;
        }
        wasDown = down;
        std::string line = SampleLine(sample) + "\n";
        std::fwrite(line.data(), 1, line.size(), out);
        // A reader that went away ends the watch.
        return std::fflush(out) == 0 && !std::ferror(out) ? Round::done : Round::stop;
    });
    return 0;
}

int RunWatch(const WatchOptions &options, const char *name, FILE *out, FILE * /*err*/) {
    platform::CatchInterrupt();
    WatchHooks hooks;
    hooks.stop = [] { return platform::Interrupted(); };
    hooks.stamp = LocalStamp;
    if (options.lines || !platform::EnterScreenMode(out)) {
        return WatchLines(hooks, name, out);
    }
    int code = WatchScreen(hooks, name, out);
    platform::LeaveScreenMode();
    return code;
}

} // namespace orvane::ctl
