// What the soak runs share: their counts (a tenth in CI, the full counts with ORVANE_SOAK_FULL=1),
// the process's descriptors, threads and handles, the longest frame, and the one summary line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/event_wait.h"

namespace orvane::soak {

// ORVANE_SOAK_FULL=1: the full counts of scripts/soak.sh.
bool FullSoak();

// `full` unless ORVANE_SOAK_FULL=1 is set, a tenth of it (at least 1).
int SoakCount(int full);

// Whether wall-clock time may decide a verdict (such as how long a silent client kept the pipe):
// only in the full runs, on a machine given to them. CTest shares the machine with whatever else
// runs, so there the times are figures in the summary line, not verdicts.
bool TimesJudged();
// Whether frames are held to their budget. On Linux always, for the frames that ran through without
// a context switch (their wall time is their own work); under Wine only in the full runs.
bool FrameTimesJudged();

// -1 where the platform has no such count (descriptors on Windows, handles on Linux).
struct ResourceCounts {
    int descriptors = -1;                // /proc/self/fd
    int threads = -1;                    // /proc/self/task, or the process's threads on Windows
    long handles = -1;                   // the handle table's open entries (Windows)
    int files = -1;                      // entries of the endpoint directory (sockets, temporary files)
    std::vector<uintptr_t> handleValues; // which handles, to name those a run left behind
};
ResourceCounts CountResources(const std::string &directory);
// Equal counts; on Windows a few handles more are allowed, those the runtime and the system make
// once and keep (see soak_support.cpp).
bool SameResources(const ResourceCounts &before, const ResourceCounts &after);

// The process's resident memory in bytes, or -1 where it cannot be read.
long long ResidentBytes();

// A frame may take this long at most: 1 ms, more under the sanitizers, which slow every call.
int64_t FrameBudgetUs();

// Times the thread was taken off its processor against its will so far (Linux; 0 elsewhere):
// a frame that was preempted did not wait on anything of its own.
int64_t InvoluntarySwitches();

// Times the thread left its processor so far, waiting or preempted (Linux; -1 elsewhere). A
// frame that never left it ran on the driver's own work alone.
int64_t ContextSwitches();

// The longest of the calls it timed, and how many took longer than the frame budget. A call
// that the machine's scheduler preempted counts apart: on a loaded machine that is the scheduler's
// time, not the call's. Apart too, the longest call that never left the processor at all, so
// that a long frame that was not preempted shows whether it waited on something.
class FrameClock {
public:
    template <typename Call> void Time(Call &&call) {
        const int64_t switches = InvoluntarySwitches();
        const int64_t left = ContextSwitches();
        auto start = std::chrono::steady_clock::now();
        call();
        auto took = std::chrono::steady_clock::now() - start;
        const bool preempted = InvoluntarySwitches() != switches;
        const bool stayed = left >= 0 && ContextSwitches() == left;
        int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
        longestUs_ = us > longestUs_ ? us : longestUs_;
        if (stayed) {
            longestUnswitchedUs_ = us > longestUnswitchedUs_ ? us : longestUnswitchedUs_;
        }
        switchesCounted_ = left >= 0;
        // Over the budget on its own work alone: it never left the processor, or where that is
        // not counted, it was not preempted.
        overBudgetUnswitched_ += us >= FrameBudgetUs() && (switchesCounted_ ? stayed : !preempted);
        if (preempted) {
            preemptedOverBudget_ += us >= FrameBudgetUs();
        } else {
            longestOwnUs_ = us > longestOwnUs_ ? us : longestOwnUs_;
            overBudget_ += us >= FrameBudgetUs();
        }
        ++calls_;
    }
    // Adds another clock's calls to this one's.
    void Merge(const FrameClock &other) {
        longestUs_ = other.longestUs_ > longestUs_ ? other.longestUs_ : longestUs_;
        longestOwnUs_ = other.longestOwnUs_ > longestOwnUs_ ? other.longestOwnUs_ : longestOwnUs_;
        longestUnswitchedUs_ =
            other.longestUnswitchedUs_ > longestUnswitchedUs_ ? other.longestUnswitchedUs_ : longestUnswitchedUs_;
        calls_ += other.calls_;
        overBudget_ += other.overBudget_;
        overBudgetUnswitched_ += other.overBudgetUnswitched_;
        preemptedOverBudget_ += other.preemptedOverBudget_;
        switchesCounted_ = switchesCounted_ || other.switchesCounted_;
    }
    int64_t LongestUs() const { return longestUs_; }
    int64_t LongestOwnUs() const { return longestOwnUs_; }
    // -1 where the switches are not counted, or no call stayed on its processor.
    int64_t LongestUnswitchedUs() const { return longestUnswitchedUs_; }
    int64_t Calls() const { return calls_; }
    int64_t OverBudget() const { return overBudget_; }
    int64_t OverBudgetUnswitched() const { return overBudgetUnswitched_; }
    int64_t PreemptedOverBudget() const { return preemptedOverBudget_; }
    // No call waited on anything. Every call that ran on its own work alone stayed within the
    // budget, but for the odd one (one, or one in a thousand); and no call the scheduler did not
    // preempt was ever ten budgets long, for a wait on I/O or on a time-out takes far longer. A call
    // that left its processor without being preempted may have waited a moment on a short lock
    // whose holder a busy machine preempted: only the second rule judges it.
    bool WithinBudget() const {
        return overBudgetUnswitched_ <= 1 + calls_ / 1000 && longestOwnUs_ < 10 * FrameBudgetUs();
    }

private:
    int64_t longestUs_ = 0;
    int64_t longestOwnUs_ = 0;
    int64_t longestUnswitchedUs_ = -1;
    int64_t calls_ = 0;
    int64_t overBudget_ = 0;
    int64_t overBudgetUnswitched_ = 0;
    int64_t preemptedOverBudget_ = 0;
    bool switchesCounted_ = false;
};

// Prints "soak: <name> cycles=... longest_frame_us=... longest_unswitched_us=... fds=a->b
// threads=a->b handles=a->b files=a->b <extra>" and returns it.
std::string Summary(const std::string &name, int cycles, const FrameClock &frames, const ResourceCounts &before,
                    const ResourceCounts &after, const std::string &extra = "");

// Resources settle after threads end (a system thread pool lets its idle workers go only after a
// while); waits up to `timeout` for the counts to come back.
ResourceCounts SettledResources(const std::string &directory, const ResourceCounts &expected,
                                std::chrono::milliseconds timeout = test::kEventWait);

// The frames' figures against the budget, with the figures in the message; always a success where
// times are not judged (the summary line still carries them).
::testing::AssertionResult FramesWithinBudget(const FrameClock &frames);

// A soak: `run(warmUp)` first, so that what lives as long as the process once used (the loaded
// libraries, a thread the system keeps for its pipe or socket calls) is in the baseline; then
// `run(count)` between the two counts of the resources, which it returns.
template <typename Run>
std::pair<ResourceCounts, ResourceCounts> MeasuredRun(const std::string &directory, int warmUp, int count, Run &&run) {
    run(warmUp);
    if (::testing::Test::HasFailure()) {
        return {};
    }
    const ResourceCounts before = CountResources(directory);
    run(count);
    return {before, SettledResources(directory, before)};
}

} // namespace orvane::soak
