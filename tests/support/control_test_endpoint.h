// Endpoints of the control-pipe tests: every test process and every test gets its own name, so
// tests running in parallel never meet. On Linux the endpoint directory is a fresh private
// directory of this process: the driver makes its endpoints in XDG_STATE_HOME, and its private
// temporary files in XDG_RUNTIME_DIR.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "tests/support/event_wait.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

namespace orvane::test {

inline int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

// A directory removed with everything in it when the process ends.
struct OwnedDirectory {
    std::string path;
    ~OwnedDirectory() {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
};

// Sets XDG_RUNTIME_DIR and XDG_STATE_HOME to a private directory of this process, once.
inline const std::string &PrivateRuntimeDirectory() {
    static const OwnedDirectory dir{[] {
        namespace fs = std::filesystem;
        fs::path path = fs::temp_directory_path() / ("orvane-ctl-test-" + std::to_string(ProcessId()));
        std::error_code error;
        fs::remove_all(path, error);
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        std::string text = path.string();
#if defined(_WIN32)
        _putenv_s("XDG_RUNTIME_DIR", text.c_str());
        _putenv_s("XDG_STATE_HOME", text.c_str());
#else
        setenv("XDG_RUNTIME_DIR", text.c_str(), 1);
        setenv("XDG_STATE_HOME", text.c_str(), 1);
#endif
        return text;
    }()};
    return dir.path;
}

inline std::string UniqueEndpointName() {
    static std::atomic<int> counter{0};
    PrivateRuntimeDirectory();
    return "orvane_test_" + std::to_string(ProcessId()) + "_" + std::to_string(counter.fetch_add(1));
}

// Repeats `step` until `done` holds or the time is up; for waits on another thread or process.
template <typename Step, typename Done>
bool PollUntil(Step step, Done done, std::chrono::milliseconds timeout = kEventWait) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace orvane::test
