// The files the driver reads, made bad in every way a disk or a user can make them: the path
// registry, the headset's config.json and the configuration the lighthouse console downloads.
// Empty, huge (above the cap), binary, cut off in the middle of a number, unreadable (mode 000,
// read as another user) and a directory in place of the file: each fails with its own log line,
// and nothing else changes (no rotations cached, no transform sent, nothing uploaded, no
// temporary file left).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run_as_user.h"
#endif

#include "ipd/ipd_persist.h"
#include "ipd/lighthouse_config.h"
#include "ipd/text_file.h"
#include "platform/user_paths.h"
#include "tests/support/ipd_test_support.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

enum class Bad { empty, huge, binary, truncated, unreadable, directory };

struct BadCase {
    const char *name;
    Bad bad;
};

const BadCase kBadCases[] = {
    {"empty", Bad::empty},           {"huge", Bad::huge},
    {"binary", Bad::binary},         {"truncated", Bad::truncated},
    {"unreadable", Bad::unreadable}, {"directory", Bad::directory},
};

// Every byte value but ^Z, which a Windows text-mode read takes for the end of the file (the
// reads here are in text mode; no carriage return is followed by a line feed either).
std::string Binary() {
    std::string bytes;
    for (int i = 0; i < 4096; ++i) {
        int byte = (i * 37) & 0xFF;
        bytes += static_cast<char>(byte == 0x1A ? 0x1B : byte);
    }
    return bytes;
}

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Puts the bad file at `path`; false when this platform cannot make it (an unreadable file
// needs Linux).
bool MakeBad(const std::string &path, Bad bad, const std::string &valid, size_t cap, const std::string &truncated) {
    std::error_code error;
    fs::remove_all(path, error);
    switch (bad) {
    case Bad::empty:
        WriteFile(path, "");
        return true;
    case Bad::huge:
        // Valid, but for its size.
        WriteFile(path, valid + std::string(cap + 1 - valid.size(), ' '));
        return true;
    case Bad::binary:
        WriteFile(path, Binary());
        return true;
    case Bad::truncated:
        WriteFile(path, truncated);
        return true;
    case Bad::unreadable:
#if defined(_WIN32)
        return false;
#else
        WriteFile(path, valid);
        if (geteuid() == 0 && chown(path.c_str(), kNobody, kNobody) != 0) {
            return false;
        }
        return chmod(path.c_str(), 0) == 0;
#endif
    case Bad::directory:
        return fs::create_directories(path, error);
    }
    return false;
}

// Runs `read` as a user the mode keeps out: this one, or another when this is root (whom no
// mode keeps out). `read` answers whether what it saw was right.
bool ReadAsSomeoneKeptOut(Bad bad, const std::function<bool()> &read) {
#if !defined(_WIN32)
    if (bad == Bad::unreadable && geteuid() == 0) {
        return RunAs(
                   kNobody, [&] { return read() ? 0 : 1; }, [] {}) == 0;
    }
#endif
    (void)bad;
    return read();
}

class BadFilesTest : public IpdTestBase {
protected:
    void SetUp() override {
        IpdTestBase::SetUp();
        host.SetHmdStringProperty(vr::Prop_SerialNumber_String, kSerial);
        // Rotations from an earlier load, which a failed one must leave in place.
        for (int i = 0; i < 9; ++i) {
            provider.ipd.leftEyeRotation[i] = 0.25f;
            provider.ipd.rightEyeRotation[i] = -0.25f;
        }
        registryPath = runtime->ConfigHome() + Slash() + "openvr" + Slash() + "openvrpaths.vrpath";
        std::ifstream in(registryPath, std::ios::binary);
        validRegistry.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string Slash() const { return std::string(1, platform::kPathSeparator); }

    // Discovery fails with exactly the expected line after the serial's, and nothing changes.
    bool DiscoveryFailsWith(const std::vector<std::string> &lines) {
        host.ClearLog();
        bool loaded = ipd::EnsureLighthouseConfig(provider.ipd, provider.host, nullptr);
        std::vector<std::string> expected = {"IPD: Got serial from SteamVR property: " + std::string(kSerial) + "\n"};
        expected.insert(expected.end(), lines.begin(), lines.end());
        bool unchanged = !provider.ipd.lhConfigLoaded && provider.ipd.leftEyeRotation[4] == 0.25f &&
                         provider.ipd.rightEyeRotation[4] == -0.25f && host.eyeToHead.empty();
        if (loaded || !unchanged || host.LogLines() != expected) {
            for (const std::string &line : host.LogLines()) {
                std::fprintf(stderr, "log: %s", line.c_str());
            }
            return false;
        }
        return true;
    }

    std::string registryPath;
    std::string validRegistry;
};

TEST_F(BadFilesTest, PathRegistry) {
    for (const BadCase &c : kBadCases) {
        SCOPED_TRACE(c.name);
        if (!MakeBad(registryPath, c.bad, validRegistry, ipd::kMaxPathRegistryBytes,
                     validRegistry.substr(0, validRegistry.find("config") + 12))) {
            continue;
        }
        const bool opens = c.bad == Bad::empty || c.bad == Bad::binary || c.bad == Bad::truncated;
        const std::string line =
            opens ? "IPD: No 'config' key in openvrpaths.vrpath\n" : "IPD: Failed to open " + registryPath + "\n";
        EXPECT_TRUE(ReadAsSomeoneKeptOut(c.bad, [&] { return DiscoveryFailsWith({line}); }));
    }
}

TEST_F(BadFilesTest, LighthouseConfig) {
    const std::string path = runtime->ConfigPath();
    const std::string valid = sim::SampleLighthouseConfig();
    // Cut inside the last number of the second eye's rotation (its last row ends in ", 0.015 ]").
    const size_t cut = valid.rfind(", 0.015") - 2;
    const std::string attempt = "IPD: Attempting config load from: " + path + "\n";
    const std::string failed = "IPD: Failed to load lighthouse config from " + path + "\n";
    for (const BadCase &c : kBadCases) {
        SCOPED_TRACE(c.name);
        if (!MakeBad(path, c.bad, valid, ipd::kMaxLighthouseConfigBytes, valid.substr(0, cut))) {
            continue;
        }
        std::vector<std::string> lines = {attempt};
        if (c.bad == Bad::empty || c.bad == Bad::binary || c.bad == Bad::truncated) {
            const size_t bytes = c.bad == Bad::empty ? 0 : c.bad == Bad::binary ? 4096 : cut;
            lines.push_back("IPD: Read config file (" + std::to_string(bytes) + " bytes): " + path + "\n");
            lines.push_back(c.bad == Bad::truncated ? "IPD: Failed to parse eye_to_head[1] matrix\n"
                                                    : "IPD: No tracking_to_eye_transform in config file\n");
        } else {
            lines.push_back("IPD: Failed to open config file: " + path + "\n");
        }
        lines.push_back(failed);
        EXPECT_TRUE(ReadAsSomeoneKeptOut(c.bad, [&] { return DiscoveryFailsWith(lines); }));
    }
}

TEST_F(BadFilesTest, DownloadedConfiguration) {
    // The temporary directory of the download, the test's own.
    const std::string tempDir = root + Slash() + "tmp";
    sim::UsePrivateTempDirectory(tempDir);
    ipd::IpdState state;
    state.ipdMeters = 0.0642f;
    state.initialIpdMeters = 0.0635f;
    state.trackingSerial = kSerial;
    const std::string valid = sim::SampleHeadsetConfig("63.5");
    const std::string uploaded =
        fs::path(runtime->ToolPath()).parent_path().string() + Slash() + sim::kLighthouseSimUploadedFile;
    const std::string download = tempDir + Slash() + "orvane_ipd_dl.json";
    struct Case {
        Bad bad;
        std::string text;
        std::string line;
    };
    const std::string binary = Binary();
    // The console writes the download itself, after the driver removed any old one: an unreadable
    // leftover never reaches the reading step, so that case has no line of its own here.
    const std::vector<Case> cases = {
        {Bad::empty, "", "IPD Persist: default_mm not found in config, skipping\n"},
        {Bad::huge, valid + std::string(ipd::kMaxLighthouseConfigBytes, ' '),
         "IPD Persist: Failed to open downloaded config\n"},
        {Bad::binary, binary, "IPD Persist: default_mm not found in config, skipping\n"},
        {Bad::truncated, valid.substr(0, valid.find("63.5") + 3),
         "IPD Persist: malformed config -- download incomplete, skipping\n"},
        {Bad::directory, valid, "IPD Persist: Failed to open downloaded config\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bad));
        host.ClearLog();
        std::error_code error;
        fs::remove(uploaded, error);
        runtime->SetDownloadText(c.text);
        if (c.bad == Bad::directory) {
            // Something made a directory where the download goes; the console cannot write it.
            fs::create_directories(download);
        }
        Persist(state);
        EXPECT_EQ(host.CountLogLines(c.line), 1u) << c.line << "the log:\n" << testing::PrintToString(host.LogLines());
        EXPECT_EQ(host.CountLogLines("Uploading"), 0u);
        EXPECT_FALSE(fs::exists(uploaded)) << "something was uploaded";
        fs::remove_all(download, error);
        EXPECT_TRUE(fs::is_empty(tempDir)) << "a temporary file was left behind";
    }
}

} // namespace
} // namespace orvane::test
