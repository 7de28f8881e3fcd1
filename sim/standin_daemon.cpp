// Stand-in for the companion daemon, for the supervisor's paths. The driver starts a daemon
// without arguments, so the behaviour comes from the environment it inherits:
//   ORVANE_STANDIN=exit:MS[,MS...]  exits with code 7 after MS ms (the n-th start takes the n-th
//                                   value, the last one repeating); a value "wait" instead waits
//                                   until the file ORVANE_STANDIN_RELEASE names exists
//   ORVANE_STANDIN=eof              exits 0 when its standard input ends
//   ORVANE_STANDIN=ignore           never reads its input; runs until killed
//   ORVANE_STANDIN=report:FILE      writes what it inherited into FILE, then as eof
//   ORVANE_STANDIN=leavegroup       Linux: moves into a process group other than the one it was
//                                   started in (its helper's, which dies with it), then as ignore
//   ORVANE_STANDIN=joinparent       Linux: joins the group of the process that started it, then as
//                                   ignore
//   ORVANE_STANDIN=undying:FILE     Linux: as ignore, and held at its exit, even when killed, until
//                                   FILE exists; FILE.held says that the hold is in place
//   ORVANE_STANDIN=host             a host of its own: starts a stand-in daemon through the
//                                   driver's supervisor (its mode from ORVANE_STANDIN_DAEMON,
//                                   ignore by default); at the end of its input it stops the daemon
//                                   as Cleanup does and exits 0
//   ORVANE_STANDIN_LOG=FILE         every start appends "start <pid>" to FILE
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "halolight/daemon_supervisor.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "sim/exit_hold.h"
#endif

namespace {

unsigned long ProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

std::string Env(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

void SetEnv(const char *name, const char *value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

// Counts earlier starts in the log and adds this one.
int RecordStart() {
    std::string log = Env("ORVANE_STANDIN_LOG");
    if (log.empty()) {
        return 0;
    }
    int earlier = 0;
    {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            ++earlier;
        }
    }
    std::ofstream(log, std::ios::app) << "start " << ProcessId() << "\n";
    return earlier;
}

void WaitForEndOfInput() {
    char buffer[64];
    while (std::fread(buffer, 1, sizeof(buffer), stdin) > 0) {
    }
}

[[noreturn]] void SleepForever() {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::seconds(60));
    }
}

// Linux: the open descriptors and the blocked and ignored signal sets. Windows: whether the
// handle named in ORVANE_STANDIN_PROBE (an event the test set) came along.
void Report(const std::string &path) {
    std::ostringstream out;
#if defined(_WIN32)
    std::string probe = Env("ORVANE_STANDIN_PROBE");
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(std::strtoll(probe.c_str(), nullptr, 10)));
    DWORD flags = 0;
    bool inherited = !probe.empty() && GetHandleInformation(handle, &flags) && WaitForSingleObject(handle, 0) == 0;
    out << "probe_inherited=" << (inherited ? 1 : 0) << "\n";
#else
    // Listed before any file of its own is opened.
    DIR *dir = opendir("/proc/self/fd");
    std::vector<int> fds;
    if (dir != nullptr) {
        while (dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                int fd = std::atoi(entry->d_name);
                if (fd != dirfd(dir)) {
                    fds.push_back(fd);
                }
            }
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    out << "fds=";
    for (size_t i = 0; i < fds.size(); ++i) {
        out << (i > 0 ? "," : "") << fds[i];
    }
    out << "\n";
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0) {
            out << line << "\n";
        }
    }
#endif
    // Written whole, under a temporary name, so that a reader never sees half of it.
    { std::ofstream(path + ".part") << out.str(); }
    std::rename((path + ".part").c_str(), path.c_str());
}

std::string SelfPath() {
#if defined(_WIN32)
    char self[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    return self;
#else
    char self[4096] = {};
    ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
#endif
}

} // namespace

int main() {
    std::string mode = Env("ORVANE_STANDIN");
    int earlier = RecordStart();
    if (mode.rfind("exit:", 0) == 0) {
        std::vector<std::string> delays;
        std::stringstream list(mode.substr(5));
        std::string item;
        while (std::getline(list, item, ',')) {
            delays.push_back(item);
        }
        std::string delay =
            delays.empty() ? "0" : delays[std::min<size_t>(static_cast<size_t>(earlier), delays.size() - 1)];
        if (delay == "wait") {
            const std::string release = Env("ORVANE_STANDIN_RELEASE");
            while (!std::ifstream(release)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay.c_str())));
        }
        return 7;
    }
    if (mode == "eof") {
        WaitForEndOfInput();
        return 0;
    }
    if (mode.rfind("report:", 0) == 0) {
        Report(mode.substr(7));
        WaitForEndOfInput();
        return 0;
    }
    if (mode == "host") {
        static orvane::halolight::DaemonState daemon;
        daemon.executableOverride = SelfPath();
        std::string daemonMode = Env("ORVANE_STANDIN_DAEMON");
        SetEnv("ORVANE_STANDIN", daemonMode.empty() ? "ignore" : daemonMode.c_str());
        // A start the system refused for the moment is tried once more by the supervisor, so
        // only the test's wait for the daemon's start line tells whether it came.
        orvane::halolight::SpawnDaemon(daemon);
        WaitForEndOfInput();
        orvane::halolight::StopDaemon(daemon);
        return 0;
    }
#if !defined(_WIN32)
    if (mode == "leavegroup") {
        pid_t self = getpid();
        pid_t helper = fork();
        if (helper == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != self) {
                _exit(0);
            }
            SleepForever();
        }
        // Set from both sides, so the group exists before it is joined.
        setpgid(helper, helper);
        if (helper < 0 || setpgid(0, helper) != 0) {
            return 4;
        }
        SleepForever();
    }
    if (mode == "joinparent") {
        if (setpgid(0, getpgid(getppid())) != 0) {
            return 4;
        }
        SleepForever();
    }
    if (mode.rfind("undying:", 0) == 0) {
        const std::string release = mode.substr(8);
        if (!orvane::sim::HoldExitUntil(release)) {
            return 5;
        }
        std::ofstream(release + ".held") << "1\n";
        SleepForever();
    }
#endif
    // ignore, and anything unknown
    SleepForever();
}
