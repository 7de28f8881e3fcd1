/*
 * Keeps a daemon configuration in step with its file by comparing a stamp of existence,
 * modification time and size with the last one seen. Load sets the first stamp and configuration;
 * after that, the timed check limits how often the file is looked at, and a configuration replaces
 * the current one only after it has parsed completely.
 */
#include "tools/halolight_ctl/config_watch.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/utf8_path.h"

namespace orvane::halolight_ctl {

namespace fs = std::filesystem;

ConfigWatch::ConfigWatch(std::string path, FILE *err) : path_(std::move(path)), err_(err) {}

// Failure of either query returns the default stamp, so a file that vanishes between the two calls
// counts as missing rather than half described.
ConfigWatch::Stamp ConfigWatch::Look() const {
    Stamp stamp;
    std::error_code error;
    fs::path file = platform::Utf8Path(path_);
    auto modified = fs::last_write_time(file, error);
    if (error) {
        return stamp;
    }
    uintmax_t size = fs::file_size(file, error);
    if (error) {
        return stamp;
    }
    stamp.exists = true;
    stamp.modified = static_cast<int64_t>(modified.time_since_epoch().count());
    stamp.size = size;
    return stamp;
}

const DaemonConfig &ConfigWatch::Load() {
    // The stamp is taken before the read: if the file changes in between, the next check sees a
    // different stamp and reads it again.
    stamp_ = Look();
    current_ = LoadDaemonConfig(path_, err_);
    return current_;
}

bool ConfigWatch::CheckIfDue(Clock::time_point now) {
    if (checked_ && now - lastCheck_ < kCheckInterval) {
        return false;
    }
    checked_ = true;
    lastCheck_ = now;
    return Check();
}

bool ConfigWatch::Check() {
    Stamp stamp = Look();
    if (stamp == stamp_) {
        return false;
    }
    // Remembered before the outcome is known, so a broken or removed file is reported once, not at
    // each check.
    stamp_ = stamp;
    if (!stamp.exists) {
        std::fprintf(err_, "orvane_halolight_ctl: %s is gone; keeping the configuration in use\n", path_.c_str());
        return false;
    }
    std::ifstream file(platform::Utf8Path(path_), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file) {
        std::fprintf(err_, "orvane_halolight_ctl: cannot read %s; keeping the configuration in use\n", path_.c_str());
        return false;
    }
    // A key left out of the new file takes its default, as it would at start.
    DaemonConfig fresh;
    std::string problem;
    if (!ParseDaemonConfig(text.str(), fresh, problem)) {
        std::fprintf(err_, "orvane_halolight_ctl: %s: %s; keeping the last good configuration\n", path_.c_str(),
                     problem.c_str());
        return false;
    }
    // A file saved again with the same settings has a new stamp but counts as no change.
    if (fresh == current_) {
        return false;
    }
    current_ = fresh;
    std::fprintf(err_, "orvane_halolight_ctl: %s changed; applied\n", path_.c_str());
    return true;
}

} // namespace orvane::halolight_ctl
