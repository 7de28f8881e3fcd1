// A driver log target that keeps every line, for tests of the portable core.
#pragma once

#include <string>
#include <vector>

#include "openvr/vr_interfaces.h"

namespace orvane::test {

class RecordingLog : public vr::IVRDriverLog {
public:
    void Log(const char *message) override { lines.emplace_back(message); }
    std::vector<std::string> lines;
};

} // namespace orvane::test
