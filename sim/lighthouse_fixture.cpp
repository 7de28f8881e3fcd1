/*
 * Lays out a small runtime on disk and talks to its simulated console through plain files. The
 * constructor makes the directories, copies the console in, then writes the registry, the eye
 * config and the control files; ready_ is set last. Afterwards the setters rewrite files the
 * console reads, and the getters read what it left behind. Export must come before the driver
 * looks for its runtime. It changes the whole process's environment, which EnvironmentRestorer can
 * put back.
 */
#include "sim/lighthouse_fixture.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include "platform/wide_text_win32.h"
#endif

#include "platform/dynamic_library.h"
#include "platform/user_paths.h"
#include "platform/utf8_path.h"

namespace orvane::sim {

namespace fs = std::filesystem;

namespace {

#if defined(_WIN32)
constexpr const char *kStandInName = "lighthouse_console_sim.exe";
#else
constexpr const char *kStandInName = "lighthouse_console_sim";
#endif

void WriteFile(const std::string &path, const std::string &text) {
    std::ofstream out(platform::Utf8Path(path), std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that is missing or cannot be opened reads as empty text, which is what the getters give
// before the console has run.
std::string ReadFile(const std::string &path) {
    std::ifstream in(platform::Utf8Path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A path as JSON writes it: backslashes doubled.
std::string JsonPath(const std::string &path) {
    std::string out;
    for (char c : path) {
        if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string SampleLighthouseConfig(float firstYawDegrees) {
    const float yaw = firstYawDegrees * 3.1415927f / 180.0f;
    const float c = std::cos(yaw);
    const float s = std::sin(yaw);
    // sign mirrors the turn for the second eye. With 5 degrees, cos is 0.996195 and sin 0.087156,
    // so the first block's top row is [ 0.996195, 0.0, 0.087156, -0.0315 ] and the second's has
    // -0.087156 and 0.0315.
    auto block = [&](float sign, float x) {
        char text[512];
        std::snprintf(text, sizeof(text),
                      "      {\n         \"eye_to_head\" : [\n            [ %.6f, 0.0, %.6f, %.4f ],\n"
                      "            [ 0.0, 1.0, 0.0, 0.0 ],\n            [ %.6f, 0.0, %.6f, 0.015 ]\n         ],\n"
                      "         \"intrinsics\" : [ [ 0.9, 0.0, 0.0 ] ]\n      }",
                      static_cast<double>(c), static_cast<double>(sign * s), static_cast<double>(x),
                      static_cast<double>(-sign * s), static_cast<double>(c));
        return std::string(text);
    };
    return "{\n   \"device_class\" : \"hmd\",\n   \"tracking_to_eye_transform\" : [\n" + block(1.0f, -0.0315f) + ",\n" +
           block(-1.0f, 0.0315f) + "\n   ]\n}\n";
}

// defaultMm goes in unquoted, so a test can pass something that is no number. The lens block
// repeats the key with 12.0, which a lookup by key alone could pick up.
std::string SampleHeadsetConfig(const std::string &defaultMm) {
    return "{\n   \"device\" : {\n      \"default_mm\" : " + defaultMm +
           ",\n      \"model\" : \"Orvane 2\"\n   },\n   \"lens\" : {\n      \"default_mm\" : 12.0\n   }\n}\n";
}

LighthouseFixture::LighthouseFixture(const std::string &root, const std::string &trackingSerial) {
    std::error_code error;
    // Paths are UTF-8 text here, as in the driver, whatever the system's code page.
    fs::path base = fs::absolute(platform::Utf8Path(root), error);
    // Absolute, because these paths go into the registry and the environment, where a relative one
    // would depend on the working directory.
    root_ = platform::Utf8Text(base);
    const char sep = platform::kPathSeparator;
    configHome_ = root_ + sep + "home";
    const std::string configDir = root_ + sep + "steam config";
    const std::string runtimeDir = root_ + sep + "runtime";
    // The directory name is the serial in lower case: AB-12F is laid out as ab-12f, and a
    // case-sensitive file system finds it by that spelling only.
    std::string lowered = trackingSerial;
    for (char &ch : lowered) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    const std::string eyeDir = configDir + sep + "lighthouse" + sep + lowered;
    configPath_ = eyeDir + sep + "config.json";
    toolPath_ = runtimeDir + platform::kLighthouseConsoleRelativePath;

    fs::create_directories(platform::Utf8Path(configHome_ + sep + "openvr"), error);
    fs::create_directories(platform::Utf8Path(eyeDir), error);
    fs::create_directories(platform::Utf8Path(toolPath_).parent_path(), error);
    // Each call resets the shared error, so the check below sees the copy's result alone; the copy
    // also fails if its directory could not be made.
    fs::copy_file(platform::Utf8Path(platform::ExecutableDirectory() + kStandInName), platform::Utf8Path(toolPath_),
                  fs::copy_options::overwrite_existing, error);
    if (error) {
        error_ = "cannot copy the lighthouse console stand-in: " + error.message();
        return;
    }
    WriteRegistry("{\n   \"config\" : [ \"" + JsonPath(configDir) +
                  "\" ],\n   \"external_drivers\" : null,\n"
                  "   \"runtime\" : [ \"" +
                  JsonPath(runtimeDir) + "\" ],\n   \"version\" : 1\n}\n");
    WriteEyeConfig(SampleLighthouseConfig());
    SetDownloadText(SampleHeadsetConfig());
    SetMode("ok");
    ready_ = true;
}

void LighthouseFixture::Export() const {
#if defined(_WIN32)
    SetProcessEnvironment("LOCALAPPDATA", configHome_);
#else
    SetProcessEnvironment("XDG_CONFIG_HOME", configHome_);
#endif
}

std::string LighthouseFixture::ToolFile(const char *name) const {
    return platform::Utf8Text(platform::Utf8Path(toolPath_).parent_path()) + platform::kPathSeparator + name;
}

void LighthouseFixture::WriteRegistry(const std::string &text) const {
    WriteFile(configHome_ + platform::kPathSeparator + "openvr" + platform::kPathSeparator + "openvrpaths.vrpath",
              text);
}

void LighthouseFixture::WriteEyeConfig(const std::string &text) const {
    WriteFile(configPath_, text);
}

// Words are separated by blanks, as in chatty hang. The console reads them once at its start, so a
// change reaches the next run only.
void LighthouseFixture::SetMode(const std::string &modes) const {
    WriteFile(ToolFile(kLighthouseSimModeFile), modes);
}

void LighthouseFixture::SetDownloadText(const std::string &text) const {
    WriteFile(ToolFile(kLighthouseSimDownloadFile), text);
}

// Every run appends, so this holds the commands of all runs in this directory, with a carriage
// return before the line feed kept.
std::string LighthouseFixture::Commands() const {
    return ReadFile(ToolFile(kLighthouseSimCommandsFile));
}

std::string LighthouseFixture::Uploaded() const {
    return ReadFile(ToolFile(kLighthouseSimUploadedFile));
}

std::string LighthouseFixture::Descriptors() const {
    return ReadFile(ToolFile(kLighthouseSimFdsFile));
}

unsigned long LighthouseFixture::ToolPid() const {
    return std::strtoul(ReadFile(ToolFile(kLighthouseSimPidFile)).c_str(), nullptr, 10);
}

bool LighthouseFixture::HeldAtExit() const {
    return ReadFile(ToolFile(kLighthouseSimHeldFile)) == "1";
}

// Only the file's existence counts. Nothing here removes it, so later runs with hang in this
// directory end at once too.
void LighthouseFixture::Release() const {
    WriteFile(ToolFile(kLighthouseSimReleaseFile), "");
}

void UsePrivateTempDirectory(const std::string &dir) {
    std::filesystem::create_directories(platform::Utf8Path(dir));
    std::filesystem::permissions(platform::Utf8Path(dir), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
#if defined(_WIN32)
    SetProcessEnvironment("TMP", dir);
    SetProcessEnvironment("TEMP", dir);
#else
    SetProcessEnvironment("XDG_RUNTIME_DIR", dir);
#endif
}

void SetProcessEnvironment(const std::string &name, const std::string &value) {
#if defined(_WIN32)
    // This changes the system's copy of the environment; getenv reads the C runtime's own copy and
    // would not see it.
    SetEnvironmentVariableW(platform::WideFromUtf8(name).c_str(), platform::WideFromUtf8(value).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetProcessEnvironment(const std::string &name) {
#if defined(_WIN32)
    SetEnvironmentVariableW(platform::WideFromUtf8(name).c_str(), nullptr);
#else
    unsetenv(name.c_str());
#endif
}

EnvironmentRestorer::EnvironmentRestorer(std::vector<std::string> names) {
    for (std::string &name : names) {
        std::optional<std::string> value;
#if defined(_WIN32)
        std::wstring buffer(32768, L'\0');
        DWORD length = GetEnvironmentVariableW(platform::WideFromUtf8(name).c_str(), buffer.data(),
                                               static_cast<DWORD>(buffer.size()));
        // The call returns the length without the terminator if the text fits, the size needed if
        // it does not, and 0 if there is nothing to read.
        if (length > 0 && length < buffer.size()) {
            buffer.resize(length);
            value = platform::Utf8FromWide(buffer);
        }
#else
        if (const char *text = std::getenv(name.c_str())) {
            value = text;
        }
#endif
        saved_.emplace_back(std::move(name), std::move(value));
    }
}

EnvironmentRestorer::~EnvironmentRestorer() {
    for (const auto &[name, value] : saved_) {
        if (value) {
            SetProcessEnvironment(name, *value);
        } else {
            // A variable that was absent is removed again; setting it to an empty string would
            // leave it present.
            UnsetProcessEnvironment(name);
        }
    }
}

} // namespace orvane::sim
