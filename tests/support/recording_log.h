// A driver log target that keeps every line, for tests of the portable core.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "openvr/vr_interfaces.h"

namespace orvane::test {

class RecordingLog : public vr::IVRDriverLog {
public:
    void Log(const char *message) override {
        std::lock_guard<std::mutex> guard(lock_);
        lines.emplace_back(message);
    }
    // A copy, for tests in which a worker thread may log meanwhile.
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> guard(lock_);
        return lines;
    }
    size_t Count(const std::string &line) const {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        lines.clear();
    }
    std::vector<std::string> lines;

private:
    mutable std::mutex lock_;
};

} // namespace orvane::test
