#include "sim/exit_hold.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace orvane::sim {

namespace {

constexpr int kHoldLimitS = 120;

[[noreturn]] void Hold(pid_t target, const char *releaseFile, int readyFd) {
    // Its own group and none of the target's pipes: killing the target's group or waiting for
    // the end of its output must not reach the helper.
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) {
        dup2(null, fd);
    }
    char armed = ptrace(PTRACE_SEIZE, target, nullptr, PTRACE_O_TRACEEXIT) == 0 ? 1 : 0;
    ssize_t ignored = write(readyFd, &armed, 1);
    (void)ignored;
    close(readyFd);
    if (armed == 0) {
        _exit(0);
    }
    const time_t limit = time(nullptr) + kHoldLimitS;
    for (;;) {
        int status = 0;
        if (waitpid(target, &status, __WALL) < 0) {
            if (errno == EINTR) {
                continue;
            }
            _exit(0);
        }
        if (!WIFSTOPPED(status)) {
            _exit(0);
        }
        int signal = 0;
        if ((status >> 8) == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            while (access(releaseFile, F_OK) != 0 && time(nullptr) < limit) {
                timespec pause{0, 10000000};
                nanosleep(&pause, nullptr);
            }
        } else if ((status >> 16) == 0) {
            // A signal on its way to the target: let it through.
            signal = WSTOPSIG(status);
        }
        ptrace(PTRACE_CONT, target, nullptr, signal);
    }
}

} // namespace

bool HoldExitUntil(const std::string &releaseFile) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        return false;
    }
    // Where a security module limits tracing to ancestors, this lets the helper in.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const pid_t target = getpid();
    pid_t helper = fork();
    if (helper == 0) {
        close(ready[0]);
        Hold(target, releaseFile.c_str(), ready[1]);
    }
    close(ready[1]);
    char armed = 0;
    bool ok = helper > 0 && read(ready[0], &armed, 1) == 1 && armed == 1;
    close(ready[0]);
    return ok;
}

} // namespace orvane::sim
