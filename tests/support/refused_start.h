// Under Wine on a busy machine the system now and then refuses to start a process before the
// program has run at all (ERROR_INTERNAL_ERROR, 1359). A test of what our code does with a program
// treats such a start as what it is, not as the behaviour under test: the whole step is tried
// again, a few times, with what the refused try logged left out. Our own handling of a failed
// start is tested with starts that fail for other reasons (a missing or a busy program).
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <cerrno>
#endif

namespace orvane::test {

inline constexpr int kRefusedStartTries = 3;

// The error of a start refused before the program ran: Wine's 1359; on Linux a fork the system
// had no room for.
inline constexpr unsigned long kStartRefusedError =
#if defined(_WIN32)
    1359;
#else
    EAGAIN;
#endif

// A line in which the driver reports a start of the daemon or of the lighthouse console that
// the system refused before the program ran.
inline bool IsRefusedStartLine(const std::string &line) {
    static const std::regex start("(CreateProcess failed|Failed to start lighthouse_console) \\(err=([0-9]+)\\)");
    std::smatch match;
    return std::regex_search(line, match, start) && std::stoul(match[2]) == kStartRefusedError;
}

inline bool LogsRefusedStart(const std::vector<std::string> &lines, size_t from = 0) {
    for (size_t i = from; i < lines.size(); ++i) {
        if (IsRefusedStartLine(lines[i])) {
            return true;
        }
    }
    return false;
}

// Runs `attempt`, a step of a test with its assertions, at most kRefusedStartTries times. When
// `refused()` says afterwards that a start was refused before the program ran, what the step
// asserted is dropped, `reset()` undoes what it left, and it runs again; otherwise its results are
// reported as they came.
template <typename Attempt, typename Refused, typename Reset>
void RetryRefusedStarts(Attempt &&attempt, Refused &&refused, Reset &&reset) {
    for (int tries = 1;; ++tries) {
        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            attempt();
        }
        if (tries < kRefusedStartTries && refused()) {
            std::printf("[ refused  ] the system refused a start before the program ran; the step again\n");
            reset();
            continue;
        }
        for (int i = 0; i < results.size(); ++i) {
            const ::testing::TestPartResult &result = results.GetTestPartResult(i);
            ::testing::internal::AssertHelper(result.type(), result.file_name() ? result.file_name() : "",
                                              result.line_number(), result.message()) = ::testing::Message();
        }
        return;
    }
}

} // namespace orvane::test
