// Temporary directories a test process names after itself ("<prefix><pid>"). A process cannot
// always remove its own when it ends: on Windows a driver copy it loaded stays mapped (the driver
// pins itself) until the process is gone. So each process first sweeps away the directories of
// processes that have ended, and the last step of a test run sweeps once more.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/long_path.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace orvane::test {

inline unsigned long CurrentProcessId() {
#if defined(_WIN32)
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

inline bool ProcessRunning(unsigned long pid) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // Access denied means it exists; anything else, that it is gone.
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
#else
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

// Removes every "<prefix><pid>" directory in the temporary directory whose process has ended (or
// is this one, when `includingOwn`). Returns how many of those could not be removed.
inline int SweepProcessTempDirs(const std::string &prefix, bool includingOwn = false) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path temp = fs::temp_directory_path(error);
    if (error) {
        return 0;
    }
    int left = 0;
    for (fs::directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        char *digitsEnd = nullptr;
        unsigned long pid = std::strtoul(name.c_str() + prefix.size(), &digitsEnd, 10);
        if (*digitsEnd != '\0') {
            continue;
        }
        bool own = pid == CurrentProcessId();
        if ((own && !includingOwn) || (!own && ProcessRunning(pid))) {
            continue;
        }
        std::error_code removeError;
        RemoveTree(it->path(), removeError);
        if (removeError) {
            ++left;
        }
    }
    return left;
}

} // namespace orvane::test
