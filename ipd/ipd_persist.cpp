/*
 * Carries an IPD changed during the session into the headset's stored configuration. PersistIpd
 * decides whether there is anything to write, finds the console tool and prepares two temporary
 * paths; DownloadPatchUpload then runs the tool once to fetch the configuration and once more to
 * send the patched text back. Each step must succeed before the next, so a failure ahead of the
 * upload leaves the stored configuration untouched. Failures are only logged, and the calls block
 * while the tool runs.
 */
#include "ipd/ipd_persist.h"

#include <cmath>
#include <cstdio>

#include "host/log.h"
#include "ipd/lighthouse_text.h"
#include "ipd/text_file.h"
#include "platform/console_process.h"
#include "platform/user_paths.h"

namespace orvane::ipd {

using host::LogMessage;

namespace {

// A tenth of a millimetre: 0.0630 to 0.0640 is written back, while 0.06300 to 0.06305 counts as no
// change.
constexpr float kChangeToleranceMeters = 0.0001f;
constexpr size_t kFirstReadBytes = 4096;

// `created` tells the caller whether a false result came from creating the file or from filling
// it.
bool WriteWhole(const std::string &path, const std::string &text, bool &created) {
    std::FILE *file = platform::CreateTextForWrite(path);
    created = file != nullptr;
    if (file == nullptr) {
        return false;
    }
    bool complete = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes buffered data, so a full disk may show up only here. The call stands left of
    // && so that the file is closed even after a short write.
    complete = std::fclose(file) == 0 && complete;
    return complete;
}

// Everything between the download and the clean-up; the temporary files exist only here.
void DownloadPatchUpload(const std::string &tool, const std::string &selection, const std::string &download,
                         const std::string &upload, float millimetres, const ConsoleLimits &limits) {
    if (!RunLighthouseConsole(tool, selection, "downloadconfig " + download + "\r\n", limits)) {
        LogMessage("IPD Persist: downloadconfig failed\n");
        return;
    }
    // A true result above says only that the lines went in and some output came back, so the file
    // itself is the evidence that the download happened.
    if (!platform::FileExists(download)) {
        LogMessage("IPD Persist: downloadconfig completed but file not created\n");
        return;
    }
    std::string text;
    if (ReadTextFile(download, kMaxLighthouseConfigBytes, true, text) != ReadResult::ok) {
        LogMessage("IPD Persist: Failed to open downloaded config\n");
        return;
    }
    std::string patched;
    // Any outcome but ok returns before an upload file exists.
    switch (PatchDefaultMm(text, millimetres, patched)) {
    case DefaultMmPatch::noKey:
        LogMessage("IPD Persist: default_mm not found in config, skipping\n");
        return;
    case DefaultMmPatch::noColon:
        LogMessage("IPD Persist: malformed config -- no colon after default_mm\n");
        return;
    case DefaultMmPatch::noNumber:
        LogMessage("IPD Persist: malformed config -- no numeric value for default_mm\n");
        return;
    case DefaultMmPatch::ok:
        break;
    }
    // The configuration is one JSON object: a download cut short (the tool stopped mid-write)
    // would go back to the headset cut short, and its stored configuration be lost with it.
    size_t last = text.find_last_not_of(" \t\r\n");
    // Trailing blanks and line ends are skipped first: text ending in "}\r\n" passes, text ending
    // in "63.5" does not. The npos test must come first, as it guards the index.
    if (last == std::string::npos || text[last] != '}') {
        LogMessage("IPD Persist: malformed config -- download incomplete, skipping\n");
        return;
    }
    bool created = false;
    if (!WriteWhole(upload, patched, created)) {
        LogMessage(created ? "IPD Persist: Failed to write upload config file\n"
                           : "IPD Persist: Failed to create upload config file\n");
        return;
    }
    LogMessage("IPD Persist: Uploading modified config (%.1fmm)\n", static_cast<double>(millimetres));
    if (RunLighthouseConsole(tool, selection, "uploadconfig " + upload + "\r\n", limits)) {
        LogMessage("IPD Persist: Successfully wrote %.1fmm to headset config\n", static_cast<double>(millimetres));
    } else {
        LogMessage("IPD Persist: uploadconfig failed\n");
    }
}

} // namespace

void PersistIpd(const IpdState &state, const ConsoleLimits &limits) {
    // Written as a negated "all hold" test so that a NaN in either value, which fails every
    // comparison, ends in the skip. A value of zero or below also skips.
    if (!(state.ipdMeters > 0.0f && state.initialIpdMeters > 0.0f &&
          std::fabs(state.ipdMeters - state.initialIpdMeters) >= kChangeToleranceMeters)) {
        LogMessage("IPD Persist: No change during session (startup=%.4f current=%.4f), skipping\n",
                   static_cast<double>(state.initialIpdMeters), static_cast<double>(state.ipdMeters));
        return;
    }
    // The serial goes into the tool's command line: checked again here, whoever stored it.
    if (state.trackingSerial.empty() || !IsSafeSerial(state.trackingSerial)) {
        LogMessage("IPD Persist: WARNING -- tracking serial not available, cannot persist\n");
        return;
    }
    std::string tool = FindLighthouseConsole();
    if (tool.empty()) {
        LogMessage("IPD Persist: lighthouse_console.exe not found, cannot persist\n");
        return;
    }
    // The state holds metres and the configuration takes millimetres: 0.0635 becomes 63.5.
    const float millimetres = state.ipdMeters * 1000.0f;
    platform::PrivateTempDirectory temp;
    if (!temp.Open()) {
        LogMessage("IPD Persist: Failed to get temp directory\n");
        return;
    }
    const std::string download = temp.Path() + "orvane_ipd_dl.json";
    const std::string upload = temp.Path() + "orvane_ipd_ul.json";
    const std::string selection = "serial " + state.trackingSerial + "\r\n";
    // A leftover download would pass the existence check even if the tool wrote nothing this time.
    platform::DeleteFileQuietly(download);
    platform::DeleteFileQuietly(upload);
    LogMessage("IPD Persist: Downloading config for %s\n", state.trackingSerial.c_str());
    DownloadPatchUpload(tool, selection, download, upload, millimetres, limits);
    // DownloadPatchUpload has many early returns, so the clean-up sits here, where all of them
    // arrive.
    platform::DeleteFileQuietly(download);
    platform::DeleteFileQuietly(upload);
}

// Takes the first "runtime" string from the path registry, appends the tool's relative path and
// checks that the file exists. Only that one candidate is tried. Each failure logs its own reason
// and gives an empty string, which PersistIpd takes as the signal to stop.
std::string FindLighthouseConsole() {
    std::string registryPath;
    if (!platform::PathRegistryFile(registryPath)) {
        LogMessage("IPD Persist: Failed to get LOCALAPPDATA\n");
        return {};
    }
    std::string registry;
    if (ReadTextFile(registryPath, kMaxPathRegistryBytes, false, registry) != ReadResult::ok) {
        LogMessage("IPD Persist: Failed to open %s\n", registryPath.c_str());
        return {};
    }
    std::string runtime = FirstArrayString(registry, "runtime", platform::kPathSeparator);
    if (runtime.empty()) {
        LogMessage("IPD Persist: Could not extract runtime path from openvrpaths.vrpath\n");
        return {};
    }
    std::string path = runtime + platform::kLighthouseConsoleRelativePath;
    if (platform::FileExists(path)) {
        LogMessage("IPD Persist: Found lighthouse_console at %s\n", path.c_str());
        return path;
    }
    LogMessage("IPD Persist: lighthouse_console.exe not found at %s\n", path.c_str());
    return {};
}

// Does not return until the tool has exited or termination has been tried, so the caller can look
// for the tool's output file afterwards. The result is settled before the wait for exit: a tool
// that had to be terminated can still yield true.
bool RunLighthouseConsole(const std::string &toolPath, const std::string &firstLine, const std::string &secondLine,
                          const ConsoleLimits &limits) {
    platform::ConsoleProcess tool;
    unsigned long error = 0;
    switch (tool.Start(toolPath, error)) {
    case platform::ConsoleProcess::StartResult::pipeFailed:
        // No message here; the caller logs the failed command.
        return false;
    case platform::ConsoleProcess::StartResult::spawnFailed:
        LogMessage("IPD Persist: Failed to start lighthouse_console (err=%lu)\n", error);
        if (platform::TooLongToStartFrom(toolPath)) {
            LogMessage("IPD Persist: %s is too long a path to start a program from (260 characters or more)\n",
                       toolPath.c_str());
        }
        return false;
    case platform::ConsoleProcess::StartResult::ok:
        break;
    }
    bool result = false;
    // The first failed write skips the rest, including the read, which could otherwise wait its
    // full time-out for output that never comes.
    if (tool.Write(firstLine.data(), firstLine.size()) && tool.Write(secondLine.data(), secondLine.size())) {
        result = tool.ReadOnce(kFirstReadBytes, limits.firstReadTimeoutMs);
    }
    // Sent even after a failed write, with the result ignored: the tool still has to be ended, and
    // closing its input gives it a second reason to stop.
    tool.Write("exit\r\n", 6);
    tool.CloseInput();

    platform::ConsoleProcess::State state = tool.Poll();
    // With the default limits this allows roughly ten seconds. An exitPolls of 0 leaves just the
    // poll above, and a tool still running then goes straight to termination.
    for (int polls = 0; state == platform::ConsoleProcess::State::running && polls < limits.exitPolls; ++polls) {
        // Its output is not examined, but read away, so a chatty tool never waits on a full pipe.
        tool.DrainOutput();
        if (limits.pollPause) {
            limits.pollPause();
        } else {
            tool.SleepOneMs();
        }
        state = tool.Poll();
    }
    // Reached with the polls used up or with a state other than running; anything but a seen exit
    // leads to termination.
    if (state != platform::ConsoleProcess::State::exited) {
        LogMessage("IPD Persist: WARNING -- lighthouse_console did not exit, terminating\n");
        if (!tool.Terminate(limits.killWaitClock)) {
            LogMessage("IPD Persist: WARNING -- lighthouse_console still running after termination, left behind\n");
        }
    }
    return result;
}

} // namespace orvane::ipd
