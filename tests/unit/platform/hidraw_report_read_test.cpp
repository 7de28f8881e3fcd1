// One timed read of a hidraw report (Linux), tried on a pipe: what comes is read, a hung-up or
// closed descriptor is a lost device, and a signal during the wait or the read never is.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/hidraw_report_read.h"
#include "tests/support/event_wait.h"

namespace orvane::test {
namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        CloseWrite();
        if (read >= 0) {
            close(read);
        }
    }
    void CloseWrite() {
        if (write >= 0) {
            close(write);
            write = -1;
        }
    }
};

TEST(HidrawReportRead, ReportsNothingOrALostDevice) {
    unsigned char buffer[64];
    {
        SCOPED_TRACE("a waiting report");
        Pipe pipe;
        ASSERT_EQ(::write(pipe.write, "\x01\x02\x03", 3), 3);
        platform::HidrawRead read = platform::ReadHidrawReport(pipe.read, buffer, sizeof(buffer), 0);
        EXPECT_FALSE(read.failed);
        EXPECT_EQ(read.count, 3);
        EXPECT_EQ(buffer[2], 3);
    }
    {
        SCOPED_TRACE("nothing within the wait");
        Pipe pipe;
        platform::HidrawRead read = platform::ReadHidrawReport(pipe.read, buffer, sizeof(buffer), 0);
        EXPECT_FALSE(read.failed);
        EXPECT_EQ(read.count, 0);
    }
    {
        SCOPED_TRACE("the other end hung up");
        Pipe pipe;
        pipe.CloseWrite();
        platform::HidrawRead read = platform::ReadHidrawReport(pipe.read, buffer, sizeof(buffer), kEventWaitMs);
        EXPECT_TRUE(read.failed);
        EXPECT_EQ(read.call, nullptr);
    }
    {
        SCOPED_TRACE("a descriptor that is no longer open");
        int fd = 0;
        {
            Pipe pipe;
            fd = pipe.read;
        }
        platform::HidrawRead read = platform::ReadHidrawReport(fd, buffer, sizeof(buffer), kEventWaitMs);
        EXPECT_TRUE(read.failed);
    }
}

std::atomic<int> g_signals{0};

void CountSignal(int) {
    g_signals.fetch_add(1);
}

// A signal whose handler does not ask for restarts cuts poll and read short with EINTR, as a
// profiler's or the host's own signals do.
TEST(HidrawReportRead, ASignalDuringTheWaitIsNoDisconnect) {
    struct sigaction action {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    // A timed wait (poll) and a wait without end (read blocks).
    for (int milliseconds : {kEventWaitMs, -1}) {
        SCOPED_TRACE(milliseconds);
        Pipe pipe;
        g_signals = 0;
        std::atomic<bool> done{false};
        platform::HidrawRead read;
        unsigned char buffer[64];
        std::thread reader([&] {
            read = platform::ReadHidrawReport(pipe.read, buffer, sizeof(buffer), milliseconds);
            done = true;
        });
        // Signals until the reader returns, so that one lands inside the wait whenever it begins.
        auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            pthread_kill(reader.native_handle(), SIGUSR1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!done) {
            ssize_t freed = ::write(pipe.write, "x", 1); // frees a reader that no signal reached
            EXPECT_EQ(freed, 1);
        }
        reader.join();
        EXPECT_TRUE(done);
        EXPECT_GT(g_signals.load(), 0);
        EXPECT_FALSE(read.failed) << (read.call != nullptr ? read.call : "disconnect");
        EXPECT_EQ(read.count, 0);
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

} // namespace
} // namespace orvane::test
#endif
