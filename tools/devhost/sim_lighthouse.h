// The devhost's simulated lighthouse runtime: a path registry, the headset's config.json and the
// lighthouse console stand-in, in a temporary directory removed on exit.
#pragma once

#include <memory>
#include <string>

#include "openvr/vr_types.h"

namespace orvane::sim {
class LighthouseFixture;
}

namespace orvane::devhost {

class SimLighthouse {
public:
    SimLighthouse();
    ~SimLighthouse();
    SimLighthouse(const SimLighthouse &) = delete;
    SimLighthouse &operator=(const SimLighthouse &) = delete;

    // Lays the runtime out for the tracking serial and points the driver in this process at it.
    bool SetUp(const std::string &trackingSerial, std::string &error);
    // What the stand-in was asked to upload, as one line for the console.
    std::string UploadSummary() const;

private:
    void ShareDaemonColours() const;

    std::string root_;
    std::unique_ptr<sim::LighthouseFixture> runtime_;
};

// One line for the console: the translation and first rotation row of both eyes.
std::string DescribeEyeToHead(const vr::HmdMatrix34_t &left, const vr::HmdMatrix34_t &right);

} // namespace orvane::devhost
