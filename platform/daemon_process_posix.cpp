#include "platform/daemon_process.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

extern char **environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace orvane::platform {

namespace {

int PidfdOpen(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSignal(int pidfd, int signal) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// The process id a pidfd refers to, from its fdinfo; 0 when it cannot be read, -1 once the
// process has been collected.
pid_t PidOfPidfd(int pidfd) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", pidfd);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[512];
    ssize_t got = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    const char *line = std::strstr(text, "\nPid:");
    return line != nullptr ? static_cast<pid_t>(std::strtol(line + 5, nullptr, 10)) : 0;
}

// Marks every descriptor from 3 up close-on-exec, in the child between fork and exec (so only
// async-signal-safe calls).
void MarkHigherDescriptorsCloseOnExec() {
#if defined(SYS_close_range)
    // CLOSE_RANGE_CLOEXEC: the exec-status pipe must stay open until the exec itself.
    if (syscall(SYS_close_range, 3u, ~0u, 1u << 2) == 0) {
        return;
    }
#endif
    rlimit limit{};
    long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                    ? static_cast<long>(limit.rlim_cur)
                    : 65536;
    for (long fd = 3; fd < last; ++fd) {
        fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
}

// Runs in the forked child: no allocation, no lock, only async-signal-safe calls. Reports a
// failure before exec through `statusFd` and ends.
[[noreturn]] void RunChild(const char *path, int stdinRead, int stdinWrite, int statusFd, pid_t parent) {
    int error = 0;
    // Dies with the launcher thread, which lives as long as the driver library. A parent that
    // ended before the signal was armed is caught by the check that follows.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
        error = errno != 0 ? errno : ESRCH;
    } else if (setpgid(0, 0) != 0) {
        // Its own group is what closing the job kills.
        error = errno;
    }
    if (error == 0) {
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int signal = 1; signal < NSIG; ++signal) {
            sigaction(signal, &standard, nullptr);
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (stdinRead == 0) {
            fcntl(0, F_SETFD, 0);
        } else if (dup2(stdinRead, 0) < 0) {
            error = errno;
        }
    }
    if (error == 0) {
        // The host's standard output and error are handed on as they are.
        for (int fd = 1; fd <= 2; ++fd) {
            if (fd != stdinRead && fd != stdinWrite && fd != statusFd) {
                fcntl(fd, F_SETFD, 0);
            }
        }
        MarkHigherDescriptorsCloseOnExec();
        char *const argv[] = {const_cast<char *>(path), nullptr};
        execve(path, argv, environ);
        error = errno;
    }
    ssize_t ignored = write(statusFd, &error, sizeof(error));
    (void)ignored;
    _exit(127);
}

struct SpawnRequest {
    const std::string *executable = nullptr;
    SpawnedChild child;
    SpawnFailure failure = SpawnFailure::none;
    unsigned long error = 0;
    bool done = false;
};

bool SpawnNow(const std::string &executable, SpawnedChild &child, SpawnFailure &failure, unsigned long &error) {
    int stdinPipe[2];
    if (pipe2(stdinPipe, O_CLOEXEC) != 0) {
        failure = SpawnFailure::create_pipe;
        error = static_cast<unsigned long>(errno);
        return false;
    }
    int statusPipe[2];
    if (pipe2(statusPipe, O_CLOEXEC) != 0) {
        failure = SpawnFailure::create_process;
        error = static_cast<unsigned long>(errno);
        close(stdinPipe[0]);
        close(stdinPipe[1]);
        return false;
    }
    pid_t parent = getpid();
    const char *path = executable.c_str();
    pid_t pid = fork();
    if (pid == 0) {
        RunChild(path, stdinPipe[0], stdinPipe[1], statusPipe[1], parent);
    }
    int forkError = errno;
    close(stdinPipe[0]);
    close(statusPipe[1]);
    if (pid < 0) {
        close(statusPipe[0]);
        close(stdinPipe[1]);
        failure = SpawnFailure::create_process;
        error = static_cast<unsigned long>(forkError);
        return false;
    }
    // Both sides set the group, so it is in place whichever runs first.
    setpgid(pid, pid);
    int pidfd = PidfdOpen(pid);
    int pidfdError = errno;
    // The job holds a pidfd of its own: it ends the daemon by that even when the daemon has left
    // its group, and it never names a process id that may have been reused.
    int jobfd = pidfd >= 0 ? fcntl(pidfd, F_DUPFD_CLOEXEC, 3) : -1;
    if (pidfd >= 0 && jobfd < 0) {
        pidfdError = errno;
    }
    // The status pipe closes at a successful exec; a failure arrives as its errno first.
    int childError = 0;
    ssize_t got;
    do {
        got = read(statusPipe[0], &childError, sizeof(childError));
    } while (got < 0 && errno == EINTR);
    close(statusPipe[0]);
    if (got > 0 || jobfd < 0) {
        if (pidfd >= 0) {
            PidfdSignal(pidfd, SIGKILL);
            close(pidfd);
        } else {
            kill(pid, SIGKILL);
        }
        if (jobfd >= 0) {
            close(jobfd);
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        close(stdinPipe[1]);
        failure = SpawnFailure::create_process;
        error = static_cast<unsigned long>(got > 0 ? childError : pidfdError);
        return false;
    }
    child.job = jobfd;
    child.process = pidfd;
    child.stdinWrite = stdinPipe[1];
    child.pid = static_cast<unsigned long>(pid);
    failure = SpawnFailure::none;
    error = 0;
    return true;
}

} // namespace

struct DaemonLauncher::Impl {
    std::mutex callLock; // one spawn at a time
    std::mutex lock;
    std::condition_variable changed;
    std::thread thread;
    bool stop = false;
    SpawnRequest *request = nullptr;

    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [this] { return stop || request != nullptr; });
            if (request != nullptr) {
                SpawnRequest &current = *request;
                SpawnNow(*current.executable, current.child, current.failure, current.error);
                current.done = true;
                request = nullptr;
                changed.notify_all();
                continue;
            }
            return;
        }
    }
};

DaemonLauncher::DaemonLauncher() : impl_(new Impl) {}

DaemonLauncher::~DaemonLauncher() {
    {
        std::lock_guard<std::mutex> guard(impl_->lock);
        impl_->stop = true;
    }
    impl_->changed.notify_all();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
    delete impl_;
}

bool DaemonLauncher::Spawn(const std::string &executable, SpawnedChild &child, SpawnFailure &failure,
                           unsigned long &error) {
    std::lock_guard<std::mutex> call(impl_->callLock);
    SpawnRequest request;
    request.executable = &executable;
    std::unique_lock<std::mutex> guard(impl_->lock);
    if (impl_->stop) {
        failure = SpawnFailure::create_process;
        error = ESHUTDOWN;
        return false;
    }
    if (!impl_->thread.joinable()) {
        try {
            impl_->thread = std::thread([this] { impl_->Run(); });
        } catch (const std::system_error &threadError) {
            failure = SpawnFailure::create_process;
            error = static_cast<unsigned long>(threadError.code().value());
            return false;
        }
    }
    impl_->request = &request;
    impl_->changed.notify_all();
    impl_->changed.wait(guard, [&] { return request.done; });
    child = request.child;
    failure = request.failure;
    error = request.error;
    return failure == SpawnFailure::none;
}

bool DriverModulePath(std::string &path, ModulePathFailure &failure, unsigned long &error) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&DriverModulePath), &info) == 0 || info.dli_fname == nullptr) {
        failure = ModulePathFailure::module_handle;
        error = ENOENT;
        return false;
    }
    char resolved[PATH_MAX];
    std::string name = info.dli_fname;
    if (name.find('/') == std::string::npos) {
        // The main program reports no path of its own.
        ssize_t length = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
        if (length <= 0) {
            failure = ModulePathFailure::file_name;
            error = static_cast<unsigned long>(errno);
            return false;
        }
        path.assign(resolved, static_cast<size_t>(length));
    } else {
        path = realpath(name.c_str(), resolved) != nullptr ? std::string(resolved) : name;
    }
    failure = ModulePathFailure::none;
    error = 0;
    return true;
}

const char *DaemonExecutableName() {
    return "orvane_halolight_ctl";
}

void TerminateChild(ChildHandle process) {
    if (process >= 0) {
        PidfdSignal(static_cast<int>(process), SIGKILL);
    }
}

ChildWait WaitForChild(ChildHandle process, int timeoutMs) {
    if (process < 0) {
        return ChildWait::failed;
    }
    pollfd entry{static_cast<int>(process), POLLIN, 0};
    for (;;) {
        int ready = poll(&entry, 1, timeoutMs < 0 ? -1 : timeoutMs);
        if (ready > 0) {
            return ChildWait::exited;
        }
        if (ready == 0) {
            return ChildWait::timed_out;
        }
        if (errno != EINTR) {
            return ChildWait::failed;
        }
    }
}

bool ChildExitCode(ChildHandle process, unsigned long &code) {
    siginfo_t info{};
    // WNOWAIT: the child stays a zombie, so its process group id cannot be reused before the
    // job is closed.
    if (process < 0 ||
        waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(process), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return false;
    }
    code = info.si_code == CLD_EXITED ? static_cast<unsigned long>(info.si_status)
                                      : 128ul + static_cast<unsigned long>(info.si_status);
    return true;
}

void CloseChildJob(ChildHandle job) {
    if (job < 0) {
        return;
    }
    int fd = static_cast<int>(job);
    // The group is the daemon's own only while the daemon is still in it: one that joined
    // another (the host's, say) must not take that group down with it. The pid is looked at
    // before the pidfd shows the daemon still there, so it cannot have been reused meanwhile.
    pid_t pid = PidOfPidfd(fd);
    if (pid > 0 && getpgid(pid) == pid && PidfdSignal(fd, 0) == 0) {
        kill(-pid, SIGKILL);
    }
    PidfdSignal(fd, SIGKILL);
    close(fd);
}

void CloseChildPipe(ChildHandle pipe) {
    if (pipe >= 0) {
        close(static_cast<int>(pipe));
    }
}

void CloseChildProcess(ChildHandle process, int reapWaitMs) {
    if (process < 0) {
        return;
    }
    int fd = static_cast<int>(process);
    // Collects the exit status; a child just killed takes a moment to go.
    siginfo_t info{};
    if (waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0 &&
        info.si_pid == 0 && reapWaitMs > 0 && WaitForChild(process, reapWaitMs) == ChildWait::exited) {
        waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
    }
    close(fd);
}

bool SpawnFailureMayPass(SpawnFailure failure, unsigned long error) {
    if (failure == SpawnFailure::none) {
        return false;
    }
    switch (static_cast<int>(error)) {
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE:
    case EINTR:
    case ETXTBSY: // the program is being written, as an upgrade does
        return true;
    default:
        return false;
    }
}

} // namespace orvane::platform
