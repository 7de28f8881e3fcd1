// The companion daemon's configuration file, read again whenever its time stamp or size changes.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/halolight_ctl/daemon_config.h"

namespace orvane::halolight_ctl {

class ConfigWatch {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kCheckInterval{1000};

    ConfigWatch(std::string path, FILE *err);

    // The first read: a missing or broken file gives the defaults, with one line on `err`.
    const DaemonConfig &Load();
    // Looks at the file when kCheckInterval has passed since the last look; see Check.
    bool CheckIfDue(Clock::time_point now);
    // Looks at the file now. True when it changed and read well: Current() is then the new
    // configuration. A broken file keeps the configuration in use, with one line on `err`
    // naming the file and the line; a removed file keeps it too.
    bool Check();

    const DaemonConfig &Current() const { return current_; }
    const std::string &Path() const { return path_; }

private:
    struct Stamp {
        bool exists = false;
        int64_t modified = 0;
        uintmax_t size = 0;
        bool operator==(const Stamp &) const = default;
    };
    Stamp Look() const;

    std::string path_;
    FILE *err_;
    DaemonConfig current_;
    Stamp stamp_;
    Clock::time_point lastCheck_{};
    bool checked_ = false;
};

} // namespace orvane::halolight_ctl
