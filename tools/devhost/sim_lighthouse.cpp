/*
 * Gives the devhost a throwaway lighthouse runtime in its own temporary directory and words two
 * console lines about it. Setup creates the directory, builds the fixture in it, links in the
 * user's daemon colours and only then exports the runtime. The object owns both directory and
 * fixture until its destructor runs, and the upload summary reads back what the fixture recorded.
 */
#include "tools/devhost/sim_lighthouse.h"

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/locale_free_text.h"
#include "platform/user_paths.h"
#include "platform/utf8_path.h"
#include "sim/lighthouse_fixture.h"

namespace orvane::devhost {

namespace fs = std::filesystem;

SimLighthouse::SimLighthouse() = default;

SimLighthouse::~SimLighthouse() {
    // The fixture goes first, so that its own teardown still finds the directory in place.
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
    // create_directories also returns false when the directory already exists, so a name collision
    // is refused rather than sharing, and later deleting, another run's files.
    if (fsError || !fs::create_directories(root, fsError)) {
        error = "cannot create a directory for the simulated lighthouse runtime";
        return false;
    }
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace, fsError);
    // Stored before the fixture is checked, so the destructor removes the directory even when
    // setup fails further on.
    root_ = root.string();
    runtime_ = std::make_unique<sim::LighthouseFixture>(root_, trackingSerial);
    if (!runtime_->Ready()) {
        error = runtime_->Error();
        return false;
    }
    ShareDaemonColours();
    runtime_->Export();
    return true;
}

// The simulated runtime's config home stands in for the user's, and the companion daemon the
// driver starts reads its colours from there: the user's own folder of them is linked in, so that
// the daemon reads (and reloads) the file the user edits.
void SimLighthouse::ShareDaemonColours() const {
    std::string user;
    if (!platform::UserConfigDirectory(user)) {
        return;
    }
    std::error_code error;
    const fs::path own = platform::Utf8Path(user) / "orvane-proximity";
    const fs::path link = platform::Utf8Path(runtime_->ConfigHome()) / "orvane-proximity";
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // present and is left alone.
    if (fs::is_directory(own, error) && !fs::exists(fs::symlink_status(link, error))) {
        fs::create_directory_symlink(own, link, error); // without it the daemon has its defaults
    }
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
    // A missing key passes npos on as the colon position, so the single test below covers both a
    // missing key and a missing colon.
    const size_t colon = key == std::string::npos ? key : uploaded.find(':', key);
    if (colon == std::string::npos) {
        return "the lighthouse console uploaded a configuration without default_mm";
    }
    size_t start = uploaded.find_first_not_of(" \t", colon + 1);
    size_t stop = uploaded.find_first_of(",}\r\n", start);
    // For "default_mm": 6.5, the value starts after the blank that follows the colon and stops
    // before the comma, giving 6.5. If no delimiter follows, the count is so large that substr
    // takes the rest of the text.
    return "the lighthouse console uploaded default_mm=" + uploaded.substr(start, stop - start);
}

std::string DescribeEyeToHead(const vr::HmdMatrix34_t &left, const vr::HmdMatrix34_t &right) {
    // "%.4f", or "%+.4f" for the offsets, with the point whatever the locale.
    auto number = [](float value, bool sign) {
        platform::FloatFormat format;
        format.precision = 4;
        format.plusSign = sign;
        char text[64];
        platform::FormatFloat(text, sizeof(text), static_cast<double>(value), format);
        return std::string(text);
    };
    auto eye = [&](const char *name, const vr::HmdMatrix34_t &m) {
        // In this 3x4 matrix, column 3 holds the translation, so m[0][3] is the eye's x offset,
        // and columns 0 to 2 are the rotation.
        return std::string(name) + " x=" + number(m.m[0][3], true) + " row0=[" + number(m.m[0][0], false) + " " +
               number(m.m[0][1], false) + " " + number(m.m[0][2], false) + "]";
    };
    return "eye-to-head " + eye("left", left) + "  " + eye("right", right);
}

} // namespace orvane::devhost
