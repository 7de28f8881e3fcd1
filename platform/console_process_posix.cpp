#include "platform/console_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char **environ;

namespace orvane::platform {

namespace {

void CloseFd(int &fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

// The tool may close its input at any time: the write fails with EPIPE instead of the signal
// ending the host. A SIGPIPE raised here is taken off the thread before the mask is restored.
ssize_t WriteWithoutSigpipe(int fd, const char *data, size_t size) {
    sigset_t pipeOnly;
    sigset_t previous;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    ssize_t written;
    do {
        written = write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    // The signal comes with a partial write too, not only with EPIPE.
    const int savedErrno = errno;
    sigpending(&pending);
    if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    errno = savedErrno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

} // namespace

ConsoleProcess::~ConsoleProcess() {
    if (pid_ > 0 && Poll() == State::running) {
        Terminate();
    }
    CloseAll();
}

void ConsoleProcess::CloseAll() {
    CloseFd(inputWrite_);
    CloseFd(outputRead_);
}

ConsoleProcess::StartResult ConsoleProcess::Start(const std::string &path, unsigned long &error) {
    error = 0;
    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    // Close-on-exec on all four ends: the child gets its two only through the dup2 below.
    if (pipe2(input, O_CLOEXEC) != 0) {
        error = static_cast<unsigned long>(errno);
        return StartResult::pipeFailed;
    }
    if (pipe2(output, O_CLOEXEC) != 0) {
        error = static_cast<unsigned long>(errno);
        close(input[0]);
        close(input[1]);
        return StartResult::pipeFailed;
    }
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Whatever the host process left inheritable, the tool sees only its three standard handles.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // The tool starts with default signal handling and nothing blocked, whatever this thread has.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
    pid_t pid = -1;
    int result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(input[0]);
    close(output[1]);
    if (result != 0) {
        error = static_cast<unsigned long>(result);
        close(input[1]);
        close(output[0]);
        return StartResult::spawnFailed;
    }
    pid_ = pid;
    inputWrite_ = input[1];
    outputRead_ = output[0];
    return StartResult::ok;
}

bool ConsoleProcess::Write(const char *data, size_t size) {
    if (inputWrite_ < 0) {
        return false;
    }
    ssize_t written = WriteWithoutSigpipe(inputWrite_, data, size);
    return written >= 0 && static_cast<size_t>(written) == size;
}

bool ConsoleProcess::ReadOnce(size_t size, int timeoutMs) {
    if (outputRead_ < 0) {
        return false;
    }
    pollfd entry{outputRead_, POLLIN, 0};
    int ready;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
        return false;
    }
    char buffer[4096];
    size_t want = size < sizeof(buffer) ? size : sizeof(buffer);
    ssize_t got;
    do {
        got = read(outputRead_, buffer, want);
    } while (got < 0 && errno == EINTR);
    return got > 0;
}

void ConsoleProcess::DrainOutput() {
    if (outputRead_ < 0) {
        return;
    }
    char buffer[4096];
    for (int rounds = 0; rounds < 64; ++rounds) {
        pollfd entry{outputRead_, POLLIN, 0};
        if (poll(&entry, 1, 0) <= 0) {
            return;
        }
        ssize_t got = read(outputRead_, buffer, sizeof(buffer));
        if (got <= 0) {
            // End of output: nothing more will come, so stop polling the pipe.
            if (got == 0) {
                CloseFd(outputRead_);
            }
            return;
        }
    }
}

void ConsoleProcess::CloseInput() {
    CloseFd(inputWrite_);
}

ConsoleProcess::State ConsoleProcess::Poll() {
    if (pid_ <= 0) {
        return State::exited;
    }
    int status = 0;
    pid_t result;
    do {
        result = waitpid(pid_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == 0) {
        return State::running;
    }
    // ECHILD: a host that ignores SIGCHLD has had the child reaped for it.
    if (result == pid_ || (result < 0 && errno == ECHILD)) {
        pid_ = -1;
        return State::exited;
    }
    return State::unknown;
}

bool ConsoleProcess::Terminate(const MillisecondClock &clock) {
    if (pid_ <= 0) {
        return true;
    }
    kill(pid_, SIGKILL);
    auto now = [&clock] {
        return clock ? clock()
                     : std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    };
    // Bounded: a process the kernel holds (stopped by a tracer, stuck in a device) must not hold
    // Cleanup with it.
    const long long deadline = now() + kTerminateWaitMs;
    bool gone = false;
    for (;;) {
        int status = 0;
        pid_t result = waitpid(pid_, &status, WNOHANG);
        if (result == pid_ || (result < 0 && errno == ECHILD)) {
            gone = true;
            break;
        }
        if ((result < 0 && errno != EINTR) || now() >= deadline) {
            break;
        }
        timespec delay{0, 2000000};
        nanosleep(&delay, nullptr);
    }
    pid_ = -1;
    return gone;
}

void ConsoleProcess::SleepOneMs() {
    timespec delay{0, 1000000};
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

} // namespace orvane::platform
