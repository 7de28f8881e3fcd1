// Shared by the daemon tests: a log that the supervisor thread may write to, the stand-in
// daemon's path and environment, and checks on other processes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "openvr/vr_interfaces.h"
#include "platform/dynamic_library.h"
#include "tests/support/event_wait.h"
#include "tests/support/process_temp_dirs.h"
#include "tests/support/refused_start.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace orvane::test {

#if defined(_WIN32)
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

class SyncLog : public vr::IVRDriverLog {
public:
    void Log(const char *message) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.emplace_back(message);
            refusedStart_ = refusedStart_ || IsRefusedStartLine(lines_.back());
        }
        changed_.notify_all();
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }
    size_t Count(const std::string &text) {
        std::lock_guard<std::mutex> guard(lock_);
        size_t count = 0;
        for (const std::string &line : lines_) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }
    bool WaitFor(const std::string &text, std::chrono::milliseconds timeout = kEventWait, size_t count = 1) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (Count(text) >= count) {
                return true;
            }
            std::unique_lock<std::mutex> guard(lock_);
            if (changed_.wait_until(guard, deadline) == std::cv_status::timeout) {
                guard.unlock();
                return Count(text) >= count;
            }
        }
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.clear();
    }
    // Whether a start was refused before the program ran since the last Forget; a Clear keeps it.
    bool SawRefusedStart() {
        std::lock_guard<std::mutex> guard(lock_);
        return refusedStart_;
    }
    // For a start the test itself made, which logs nothing.
    void NoteRefusedStart() {
        std::lock_guard<std::mutex> guard(lock_);
        refusedStart_ = true;
    }
    void ForgetAll() {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.clear();
        refusedStart_ = false;
    }

private:
    bool refusedStart_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// How a stand-in treats its input, and the line Cleanup then logs.
struct CleanupCase {
    const char *mode;
    const char *line;
};
inline constexpr CleanupCase kCleanupCases[] = {
    {"eof", "Halolight: daemon stopped gracefully\n"},
    {"ignore", "Halolight: daemon force-killed via Job Object close\n"},
};

inline std::string ExecutableName(const std::string &base) {
#if defined(_WIN32)
    return base + ".exe";
#else
    return base;
#endif
}

inline std::string StandinPath() {
    return platform::ExecutableDirectory() + ExecutableName("orvane_standin_daemon");
}

inline void SetEnv(const char *name, const std::string &value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

inline const std::string kTempDirPrefix = "orvane-daemon-test-";

// A fresh file name in a directory of this process; the file does not exist yet.
inline std::string TempFile(const std::string &stem) {
    namespace fs = std::filesystem;
    unsigned long pid = CurrentProcessId();
    static int counter = 0;
    // Removed with everything in it when the process ends; where a loaded driver copy keeps it,
    // by the next test process or by the run's last step (temp_sweep_main.cpp).
    struct Owned {
        fs::path path;
        ~Owned() {
            std::error_code error;
            fs::remove_all(path, error);
        }
    };
    static const Owned owned{[pid] {
        // A directory of this name left by an ended process of the same number goes first.
        SweepProcessTempDirs(kTempDirPrefix, true);
        return fs::temp_directory_path() / (kTempDirPrefix + std::to_string(pid));
    }()};
    const fs::path &dir = owned.path;
    fs::create_directories(dir);
    fs::path file = dir / (stem + "-" + std::to_string(counter++));
    std::error_code error;
    fs::remove(file, error);
    return file.string();
}

inline std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

// Waits until the file has at least `count` lines (a stand-in's start log, one line a start).
inline bool WaitForLines(const std::string &path, size_t count) {
    auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (ReadLines(path).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// True once the process is gone (or only a zombie is left of it).
inline bool ProcessEnded(unsigned long pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
#if defined(_WIN32)
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr) {
            return true;
        }
        DWORD wait = WaitForSingleObject(process, 10);
        CloseHandle(process);
        if (wait == WAIT_OBJECT_0) {
            return true;
        }
#else
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) {
            return true;
        }
        size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
#endif
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
    }
}

// Ends another process at once, as a crash would.
inline bool KillProcess(unsigned long pid) {
#if defined(_WIN32)
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
    if (process == nullptr) {
        return false;
    }
    bool killed = TerminateProcess(process, 9) != 0;
    CloseHandle(process);
    return killed;
#else
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
#endif
}

} // namespace orvane::test
