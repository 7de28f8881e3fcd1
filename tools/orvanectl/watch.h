// orvanectl watch: asks the driver for status and halolight status twice a second and shows the
// answers, as a screen on a terminal or as one line per sample.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "tools/orvanectl/watch_screen.h"

namespace orvane::ctl {

struct WatchOptions {
    bool lines = false; // one line per sample even on a terminal
};

// What the loop needs from outside, replaceable by a test.
struct WatchHooks {
    int intervalMs = 500; // at most twice a second: the companion daemon uses the pipe too
    int replyTimeoutMs = 400;
    int betweenQuestionsMs = 30;            // a few of the driver's frames between status and halolight status
    std::function<void()> betweenQuestions; // in place of that pause, where a test knows when the pipe is free
    bool askPicture = false;                // a third question: halolight picture, what the board shows
    long rounds = -1;                       // stop after this many rounds; -1 until stopped
    std::function<bool()> stop;             // looked at between rounds
    std::function<std::string()> stamp;     // local time, 2026-01-31T12:34:56.789
};

// One round of questions: status, then halolight status (and halolight picture when asked for).
// A busy pipe skips the round, never asked again at once; a busy LED question keeps the last
// answer.
class WatchPoller {
public:
    WatchPoller(const char *name, const WatchHooks &hooks);
    WatchSample Next(double seconds, const std::string &stamp);

private:
    void Pause() const;

    const char *name_;
    const WatchHooks &hooks_;
    std::string led_;
    std::string picture_;
};

// Until Ctrl-C. Exit code 0.
int RunWatch(const WatchOptions &options, const char *name, FILE *out, FILE *err);

// The line mode's loop, for the tests: one line per answered sample, one line when the driver
// goes (or is not there at the start).
int WatchLines(const WatchHooks &hooks, const char *name, FILE *out);

// The local time as the lines carry it.
std::string LocalStamp();

} // namespace orvane::ctl
