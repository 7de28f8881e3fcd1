// A runtime laid out for the IPD feature in a directory of the test's own: the path registry,
// the headset's lighthouse config.json and, at the runtime's tool path, a copy of the lighthouse
// console stand-in with its control and record files.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvane::sim {

// Files next to the stand-in.
inline constexpr const char *kLighthouseSimModeFile = "lighthouse_sim_mode.txt";
inline constexpr const char *kLighthouseSimDownloadFile = "lighthouse_sim_download.json";
inline constexpr const char *kLighthouseSimCommandsFile = "lighthouse_sim_commands.txt";
inline constexpr const char *kLighthouseSimUploadedFile = "lighthouse_sim_uploaded.json";
inline constexpr const char *kLighthouseSimFdsFile = "lighthouse_sim_fds.txt";
// Its process id, written at start; whether "undying" could hold it at its exit ("1" or "0");
// and the file whose appearance ends "hang" and lets an "undying" stand-in go.
inline constexpr const char *kLighthouseSimPidFile = "lighthouse_sim_pid.txt";
inline constexpr const char *kLighthouseSimHeldFile = "lighthouse_sim_held.txt";
inline constexpr const char *kLighthouseSimReleaseFile = "lighthouse_sim_release";

// A config.json text with both eye blocks; the first block's yaw in degrees (positive: the left
// eye comes first).
std::string SampleLighthouseConfig(float firstYawDegrees = 5.0f);
// A downloaded headset configuration holding "default_mm".
std::string SampleHeadsetConfig(const std::string &defaultMm = "63.5");

class LighthouseFixture {
public:
    // root is created if needed; the stand-in is copied from next to the running program.
    LighthouseFixture(const std::string &root, const std::string &trackingSerial);

    bool Ready() const { return ready_; }
    const std::string &Error() const { return error_; }
    const std::string &Root() const { return root_; }
    const std::string &ConfigHome() const { return configHome_; }
    const std::string &ConfigPath() const { return configPath_; }
    const std::string &ToolPath() const { return toolPath_; }

    // Makes the driver in this process find this runtime: LOCALAPPDATA on Windows, XDG_CONFIG_HOME
    // on Linux.
    void Export() const;

    void WriteRegistry(const std::string &text) const;
    void WriteEyeConfig(const std::string &text) const;
    void SetMode(const std::string &modes) const;
    void SetDownloadText(const std::string &text) const;

    std::string Commands() const;
    std::string Uploaded() const;
    std::string Descriptors() const;
    // The process id of the stand-in's last run; 0 before one.
    unsigned long ToolPid() const;
    // The last run's "undying" took hold.
    bool HeldAtExit() const;
    void Release() const;

private:
    std::string ToolFile(const char *name) const;

    std::string root_;
    std::string configHome_;
    std::string configPath_;
    std::string toolPath_;
    bool ready_ = false;
    std::string error_;
};

// Sets or removes a variable of this process's environment (on Windows the one the system
// functions read).
void SetProcessEnvironment(const std::string &name, const std::string &value);
void UnsetProcessEnvironment(const std::string &name);
// Makes `dir` (owner only) and points the driver's temporary files there: TMP and TEMP on
// Windows, XDG_RUNTIME_DIR on Linux.
void UsePrivateTempDirectory(const std::string &dir);

// Puts the variables back as they were when it was made.
class EnvironmentRestorer {
public:
    explicit EnvironmentRestorer(std::vector<std::string> names);
    ~EnvironmentRestorer();
    EnvironmentRestorer(const EnvironmentRestorer &) = delete;
    EnvironmentRestorer &operator=(const EnvironmentRestorer &) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace orvane::sim
