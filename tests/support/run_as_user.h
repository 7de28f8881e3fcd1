// Running a piece of a test as another user (Linux, as root): a forked child drops to the user
// and reports by its exit code.
#pragma once

#if !defined(_WIN32)

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "tests/support/event_wait.h"

namespace orvane::test {

inline constexpr uid_t kNobody = 65534;

inline bool DropTo(uid_t uid) {
    return setgroups(0, nullptr) == 0 && setgid(static_cast<gid_t>(uid)) == 0 && setuid(uid) == 0;
}

// Runs `child` in a forked process as `uid` while the parent runs `frame` every millisecond;
// returns the child's exit code (99: it could not switch users; -1: it did not end within
// kEventWait).
template <typename Child, typename Frame> int RunAs(uid_t uid, Child child, Frame frame) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        _exit(DropTo(uid) ? child() : 99);
    }
    auto deadline = std::chrono::steady_clock::now() + kEventWait;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace orvane::test

#endif
