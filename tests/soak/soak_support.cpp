#include "tests/soak/soak_support.h"

#include "tests/support/handle_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#include <tlhelp32.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace orvane::soak {

namespace {

int CountEntries(const std::string &directory) {
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    if (error) {
        return -1;
    }
    int count = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) {
            return -1;
        }
        ++count;
    }
    return count;
}

std::string Pair(long before, long after) {
    if (before < 0 && after < 0) {
        return "n/a";
    }
    return std::to_string(before) + "->" + std::to_string(after);
}

} // namespace

bool FullSoak() {
    const char *flag = std::getenv("ORVANE_SOAK_FULL");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

int SoakCount(int full) {
    if (FullSoak()) {
        return full;
    }
    return full / 10 > 0 ? full / 10 : 1;
}

bool TimesJudged() {
    return FullSoak();
}

bool FrameTimesJudged() {
#if defined(_WIN32)
    // Under Wine every call is a round trip to one wineserver shared with whatever else runs, so a
    // frame's wall time there tells the machine's load more than the driver's cost.
    return FullSoak();
#else
    return true;
#endif
}

ResourceCounts CountResources(const std::string &directory) {
    ResourceCounts counts;
#if defined(_WIN32)
    for (const test::OpenHandle &handle : test::ListOpenHandles()) {
        counts.handleValues.push_back(handle.value);
    }
    counts.handles = static_cast<long>(counts.handleValues.size());
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        int threads = 0;
        for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
            if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
                ++threads;
            }
        }
        CloseHandle(snapshot);
        counts.threads = threads;
    }
#else
    // The directory scan holds one descriptor of its own while it counts.
    int descriptors = CountEntries("/proc/self/fd");
    counts.descriptors = descriptors > 0 ? descriptors - 1 : descriptors;
    counts.threads = CountEntries("/proc/self/task");
#endif
    counts.files = directory.empty() ? -1 : CountEntries(directory);
    return counts;
}

namespace {

// On Windows some handles are made once and kept for the process's life: the C++ runtime's mutexes
// get an event the first time they are contended, and the system's thread pool and file caches
// start when first used, which may fall in the measured run. That is a few handles whatever the
// run's length; a leak grows with the cycles.
constexpr size_t kLazyHandleSlack = 6;

bool SameHandles(const ResourceCounts &before, const ResourceCounts &after) {
    if (before.handles == after.handles) {
        return true;
    }
    size_t added = 0;
    for (uintptr_t value : after.handleValues) {
        if (std::find(before.handleValues.begin(), before.handleValues.end(), value) == before.handleValues.end()) {
            ++added;
        }
    }
    const bool noneClosed = after.handles >= before.handles;
    return noneClosed && added <= kLazyHandleSlack && after.handles - before.handles == static_cast<long>(added);
}

} // namespace

bool SameResources(const ResourceCounts &before, const ResourceCounts &after) {
    return before.descriptors == after.descriptors && before.threads == after.threads && SameHandles(before, after) &&
           before.files == after.files;
}

ResourceCounts SettledResources(const std::string &directory, const ResourceCounts &expected,
                                std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    ResourceCounts now = CountResources(directory);
    while (!SameResources(expected, now) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = CountResources(directory);
    }
    return now;
}

long long ResidentBytes() {
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) {
        return -1;
    }
    return static_cast<long long>(counters.WorkingSetSize);
#else
    FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    long long pages = 0;
    long long resident = 0;
    const bool read = std::fscanf(statm, "%lld %lld", &pages, &resident) == 2;
    std::fclose(statm);
    return read ? resident * sysconf(_SC_PAGESIZE) : -1;
#endif
}

int64_t InvoluntarySwitches() {
#if defined(_WIN32)
    return 0;
#else
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nivcsw;
#endif
}

int64_t ContextSwitches() {
#if defined(_WIN32)
    // Wine opens files in its server, so its /proc/thread-self is the server's thread, not this one.
    return -1;
#else
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
#endif
}

int64_t FrameBudgetUs() {
    return ORVANE_SOAK_FRAME_BUDGET_US;
}

::testing::AssertionResult FramesWithinBudget(const FrameClock &frames) {
    if (!FrameTimesJudged() || frames.WithinBudget()) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << frames.OverBudgetUnswitched() << " of " << frames.Calls()
                                         << " frames over the budget of " << FrameBudgetUs()
                                         << " us on their own work alone, the longest unpreempted one "
                                         << frames.LongestOwnUs() << " us";
}

std::string Summary(const std::string &name, int cycles, const FrameClock &frames, const ResourceCounts &before,
                    const ResourceCounts &after, const std::string &extra) {
    std::string line =
        "soak: " + name + " cycles=" + std::to_string(cycles) + " frames=" + std::to_string(frames.Calls()) +
        " longest_frame_us=" + std::to_string(frames.LongestUs()) +
        " longest_unpreempted_us=" + std::to_string(frames.LongestOwnUs()) + " longest_unswitched_us=" +
        (frames.LongestUnswitchedUs() >= 0 ? std::to_string(frames.LongestUnswitchedUs()) : std::string("n/a")) +
        " over_" + std::to_string(FrameBudgetUs()) + "us=" + std::to_string(frames.OverBudget()) +
        " preempted_over=" + std::to_string(frames.PreemptedOverBudget()) +
        " judged=" + (FrameTimesJudged() ? "yes" : "no") + " fds=" + Pair(before.descriptors, after.descriptors) +
        " threads=" + Pair(before.threads, after.threads) + " handles=" + Pair(before.handles, after.handles) +
        " files=" + Pair(before.files, after.files);
    // What a run left open, by kind: a leak of the driver's shows as its own objects.
    std::string added;
    for (uintptr_t value : after.handleValues) {
        if (std::find(before.handleValues.begin(), before.handleValues.end(), value) == before.handleValues.end()) {
            added += (added.empty() ? "" : ",") + test::HandleTypeName(value);
        }
    }
    if (!added.empty()) {
        line += " new_handles=" + added;
    }
    if (!extra.empty()) {
        line += " " + extra;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return line;
}

} // namespace orvane::soak
