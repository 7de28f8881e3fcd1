#include "tools/devhost/sim_lighthouse.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "tests/sim/lighthouse_fixture.h"

namespace orvane::devhost {

namespace fs = std::filesystem;

SimLighthouse::SimLighthouse() = default;

SimLighthouse::~SimLighthouse() {
    runtime_.reset();
    if (!root_.empty()) {
        std::error_code error;
        fs::remove_all(root_, error);
    }
}

bool SimLighthouse::SetUp(const std::string &trackingSerial, std::string &error) {
    std::error_code fsError;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::path root = fs::temp_directory_path(fsError) / ("orvane-devhost-lighthouse-" + std::to_string(stamp));
    if (fsError || !fs::create_directories(root, fsError)) {
        error = "cannot create a directory for the simulated lighthouse runtime";
        return false;
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, fsError);
    root_ = root.string();
    runtime_ = std::make_unique<sim::LighthouseFixture>(root_, trackingSerial);
    if (!runtime_->Ready()) {
        error = runtime_->Error();
        return false;
    }
    runtime_->Export();
    return true;
}

std::string SimLighthouse::UploadSummary() const {
    if (!runtime_) {
        return "no lighthouse runtime";
    }
    const std::string uploaded = runtime_->Uploaded();
    if (uploaded.empty()) {
        return "the lighthouse console was asked to upload nothing";
    }
    const size_t key = uploaded.find("\"default_mm\"");
    const size_t colon = key == std::string::npos ? key : uploaded.find(':', key);
    if (colon == std::string::npos) {
        return "the lighthouse console uploaded a configuration without default_mm";
    }
    size_t start = uploaded.find_first_not_of(" \t", colon + 1);
    size_t stop = uploaded.find_first_of(",}\r\n", start);
    return "the lighthouse console uploaded default_mm=" + uploaded.substr(start, stop - start);
}

std::string DescribeEyeToHead(const vr::HmdMatrix34_t &left, const vr::HmdMatrix34_t &right) {
    char text[256];
    std::snprintf(
        text, sizeof(text), "eye-to-head left x=%+.4f row0=[%.4f %.4f %.4f]  right x=%+.4f row0=[%.4f %.4f %.4f]",
        static_cast<double>(left.m[0][3]), static_cast<double>(left.m[0][0]), static_cast<double>(left.m[0][1]),
        static_cast<double>(left.m[0][2]), static_cast<double>(right.m[0][3]), static_cast<double>(right.m[0][0]),
        static_cast<double>(right.m[0][1]), static_cast<double>(right.m[0][2]));
    return text;
}

} // namespace orvane::devhost
