// FirstArrayString and the path registry (openvrpaths.vrpath): the input is the registry's text.
//   - the value never holds a quotation mark, and with '\\' as the separator never a slash;
//   - the two separators give the same value but for the separator itself;
//   - a registry written back with the value found gives that value again;
//   - through the discovery, with the registry as a file, the path tried is the "config" value
//     joined with the lighthouse folder and the lower-case serial, and the console's path is the
//     "runtime" value joined with the tool's own path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "driver/device_provider.h"
#include "host/log.h"
#include "fuzz/fuzz_check.h"
#include "ipd/ipd_persist.h"
#include "ipd/lighthouse_config.h"
#include "ipd/lighthouse_text.h"
#include "platform/user_paths.h"
#include "sim/fake_host.h"

namespace {

using orvane::ipd::FirstArrayString;

std::string g_registryPath;

std::string Escaped(const std::string &value) {
    std::string out;
    for (char c : value) {
        out += c;
        if (c == '\\') {
            out += '\\';
        }
    }
    return out;
}

void CheckValue(std::string_view text, const char *key) {
    const std::string slash = FirstArrayString(text, key, '/');
    const std::string backslash = FirstArrayString(text, key, '\\');
    FUZZ_CHECK(slash.find('"') == std::string::npos, "a quotation mark in the value");
    FUZZ_CHECK(backslash.find('/') == std::string::npos, "a slash left with '\\\\' as the separator");
    std::string mapped = slash;
    for (char &c : mapped) {
        if (c == '/') {
            c = '\\';
        }
    }
    FUZZ_CHECK(mapped == backslash, "the separators give different values");
    if (!slash.empty()) {
        const std::string written = std::string("{\"") + key + "\": [\"" + Escaped(slash) + "\", \"other\"]}";
        FUZZ_CHECK(FirstArrayString(written, key, '/') == slash, "written back, \"%s\" reads differently",
                   slash.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    static std::string home = [] {
        char pattern[] = "/tmp/orvane-fuzz-registry-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr, "no temporary directory");
        return std::string(pattern);
    }();
    std::filesystem::create_directories(home + "/openvr");
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    g_registryPath = home + "/openvr/openvrpaths.vrpath";
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(home, error);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    CheckValue(text, "config");
    CheckValue(text, "runtime");

    std::FILE *file = std::fopen(g_registryPath.c_str(), "wb");
    FUZZ_CHECK(file != nullptr, "cannot write the registry");
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    orvane::test::FakeHost host;
    orvane::DeviceProvider provider;
    FUZZ_CHECK(provider.host.Setup(host.Context()) == vr::VRInitError_None, "host setup failed");
    host.SetHmdStringProperty(vr::Prop_SerialNumber_String, "LHR-AbC123");
    orvane::host::AttachLog(provider.host.DriverLog());
    orvane::ipd::IpdState state;
    orvane::ipd::EnsureLighthouseConfig(state, provider.host, nullptr);
    const std::string config = FirstArrayString(text, "config", orvane::platform::kPathSeparator);
    // The log shows a path as text: up to a zero byte the registry may hold.
    const std::string joined = config + "/lighthouse/lhr-abc123/config.json";
    const std::string attempted = "IPD: Attempting config load from: " + joined.substr(0, joined.find('\0')) + "\n";
    if (config.empty()) {
        FUZZ_CHECK(host.HasLogLine("IPD: No 'config' key in openvrpaths.vrpath\n"), "an empty value was not reported");
    } else if (attempted.size() < orvane::host::kLogBufferSize) {
        FUZZ_CHECK(host.CountLogLines(attempted) == 1, "the path tried is not the registry's value joined");
    }
    host.ClearLog();
    const std::string runtime = FirstArrayString(text, "runtime", orvane::platform::kPathSeparator);
    const std::string tool = orvane::ipd::FindLighthouseConsole();
    FUZZ_CHECK(tool.empty() || tool == runtime + orvane::platform::kLighthouseConsoleRelativePath,
               "the console's path \"%s\" is not the runtime's", tool.c_str());
    if (runtime.empty()) {
        FUZZ_CHECK(host.HasLogLine("IPD Persist: Could not extract runtime path from openvrpaths.vrpath\n"),
                   "an empty runtime was not reported");
    }
    orvane::host::DetachLog();
    return 0;
}
