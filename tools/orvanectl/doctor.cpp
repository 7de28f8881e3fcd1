/*
 * Examines an installation step by step and gathers findings, each with a verdict, a detail and
 * advice. DoctorChecks sets the order: the path registry is read first, because its contents help
 * to choose the driver folder and later lead to the settings and the log; the folder's own check
 * then decides whether the steps that depend on it get the folder or an empty string. The running
 * driver is asked over the control pipe, while other steps read files and device nodes. The steps
 * append to one Checks object, and RunDoctor prints the resulting list and turns it into an exit
 * status.
 */
#include "tools/orvanectl/doctor.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "halolight/halolight_state.h"
#include "platform/control_client.h"
#include "platform/serial_enumeration.h"
#include "proximity/sensor_usb_ids.h"
#include "tools/halolight_ctl/daemon_config.h"
#include "tools/orvanectl/container_view.h"
#include "tools/orvanectl/driver_folder.h"
#include "tools/orvanectl/exchange.h"
#include "tools/orvanectl/json_text.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/vrpath_registry.h"

namespace orvane::ctl {

namespace {

constexpr const char *kUdevRulesFileName = "60-orvane-proximity.rules";
constexpr const char *kSettingsFileName = "steamvr.vrsettings";
constexpr const char *kSettingsSection = "driver_OrvaneProximity";

// Gathers the findings in the order in which they are reported, which is the order of the printed
// lines. An ok finding carries no advice.
class Checks {
public:
    void Ok(const std::string &name, const std::string &detail) { list_.push_back({Verdict::ok, name, detail, ""}); }
    void Warn(const std::string &name, const std::string &detail, const std::string &advice) {
        list_.push_back({Verdict::warn, name, detail, advice});
    }
    void Fail(const std::string &name, const std::string &detail, const std::string &advice) {
        list_.push_back({Verdict::fail, name, detail, advice});
    }
    // Moves the list out and leaves this object without its findings, so it belongs at the very
    // end of DoctorChecks.
    std::vector<Check> Take() { return std::move(list_); }

private:
    std::vector<Check> list_;
};

std::string Quoted(const std::string &path) {
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

// How AskDriver ended. busy means the driver stayed busy until the deadline, failed covers
// whatever else went wrong in the exchange; only with reply is the text an answer.
enum class Asked { reply, not_running, busy, failed };

// One command over the control pipe. A busy driver is asked again for a moment, as by every
// other client; nothing is sent twice.
Asked AskDriver(const ToolEnvironment &environment, const std::string &command, std::string &reply) {
    constexpr int kPauseMs = 20;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(environment.busyWaitMs);
    for (;;) {
        unsigned long code = 0;
        // Only a busy result goes round the loop again. The other outcomes return at once, so a
        // command that may have reached the driver is not repeated.
        switch (AskOnce(environment.endpointName.c_str(), command, environment.replyTimeoutMs, reply, code)) {
        case Exchange::reply:
            return Asked::reply;
        case Exchange::not_running:
            return Asked::not_running;
        case Exchange::busy:
            break;
        default:
            return Asked::failed;
        }
        // The deadline is looked at after an attempt, so even a busyWaitMs of 0 asks once.
        if (std::chrono::steady_clock::now() >= deadline) {
            return Asked::busy;
        }
        // A pause function in the environment takes the place of the sleep; the deadline still
        // follows the steady clock, however long that function really waits.
        if (environment.busyPause) {
            environment.busyPause(kPauseMs);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
        }
    }
}

// "key=value key=value ..." of the status line, or "key: value" lines of the LED status.
std::map<std::string, std::string> Fields(const std::string &text, char equals) {
    std::map<std::string, std::string> fields;
    std::istringstream stream(text);
    std::string item;
    if (equals == '=') {
        while (stream >> item) {
            // Splits at the first '=', so a value may hold more of them. A word without one, such
            // as a leading OK, is passed over; of two equal keys the later one stays.
            size_t at = item.find('=');
            if (at != std::string::npos) {
                fields[item.substr(0, at)] = item.substr(at + 1);
            }
        }
        return fields;
    }
    while (std::getline(stream, item)) {
        size_t at = item.find(':');
        if (at == std::string::npos) {
            continue;
        }
        std::string key = item.substr(0, at);
        std::string value = item.substr(at + 1);
        // Trims blanks only. For a string of nothing but blanks the first erase empties it, and
        // the second then starts at npos + 1, which is 0, and has nothing left to remove.
        auto trim = [](std::string &s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
        };
        trim(key);
        trim(value);
        fields[key] = value;
    }
    return fields;
}

// CheckRegistered, CheckContainerView and CheckSettings draw nothing from `contents` unless `read`
// is true.
struct Registry {
    bool read = false;
    std::string path;
    RegistryContents contents;
};

// Adds exactly one finding and returns what later checks build on. `path` is filled in as soon as
// it is known, `read` becomes true only after a successful parse.
Registry CheckRegistry(const ToolEnvironment &environment, Checks &checks) {
    Registry registry;
    const std::string name = "path registry";
    registry.path = RegistryFileOf(environment);
    if (registry.path.empty()) {
        checks.Fail(
            name, std::string("cannot tell where it is: ") + (kWindowsPaths ? "LOCALAPPDATA" : "HOME") + " is not set",
            "run orvanectl as the user who runs SteamVR");
        return registry;
    }
    std::string text;
    std::string problem;
    ReadOutcome read = ReadWholeFile(registry.path, kMaxJsonFileBytes, text, problem);
    if (read == ReadOutcome::missing) {
        checks.Fail(name, registry.path + " does not exist",
                    "start SteamVR once so that it writes it, close it, then run: orvanectl register");
        return registry;
    }
    // The order of the two tests matters: the text is parsed only after a successful read, and
    // `problem` then holds the reason of whichever step failed.
    if (read != ReadOutcome::ok || !ParseRegistry(text, registry.contents, problem)) {
        checks.Fail(name, "cannot read " + registry.path + ": " + problem,
                    "repair the file (SteamVR writes a new one when it is missing), then run: orvanectl register");
        return registry;
    }
    registry.read = true;
    checks.Ok(name, registry.path + (environment.registryOverride.empty() ? "" : " (from VR_PATHREG_OVERRIDE)"));
    return registry;
}

// Goes from the outside in: a folder at all, its manifest, the manifest's driver name, then the
// library file. The first gap ends the check with one FAIL and false, on which DoctorChecks
// withholds the folder from the later checks.
bool CheckFolder(const std::string &folder, const ToolEnvironment &environment, Checks &checks) {
    const std::string name = "driver folder";
    if (folder.empty()) {
        std::string looked;
        for (const std::string &candidate : DriverFolderCandidates(environment.executableFolder)) {
            looked += (looked.empty() ? "" : ", ") + candidate;
        }
        checks.Fail(name,
                    std::string("no installed ") + kDriverName + " folder beside orvanectl (looked in " + looked + ")",
                    "give the folder: orvanectl doctor DRIVER_DIR");
        return false;
    }
    std::string detail;
    // `detail` changes its meaning with the result: the reason for a broken manifest, the other
    // driver's name for a foreign one.
    ManifestState manifest = ReadManifest(folder, detail);
    std::string manifestPath = JoinPath(folder, kManifestFileName);
    if (manifest == ManifestState::missing) {
        checks.Fail(name, folder + " holds no " + kManifestFileName, "reinstall the driver, or give its folder");
        return false;
    }
    if (manifest == ManifestState::broken) {
        checks.Fail(name, "cannot read " + manifestPath + ": " + detail, "reinstall the driver");
        return false;
    }
    if (manifest == ManifestState::other) {
        checks.Fail(name, manifestPath + " is the manifest of \"" + detail + "\", not " + kDriverName,
                    "give the OrvaneProximity folder");
        return false;
    }
    std::string library = JoinPath(folder, kLibraryRelativePath);
    if (KindOf(library) != PathKind::file) {
        checks.Fail(name, folder + " has no " + kLibraryRelativePath, "reinstall the driver");
        return false;
    }
    checks.Ok(name, folder + " (" + kManifestFileName + ", " + kLibraryRelativePath + ")");
    return true;
}

// Walks the registry's list once, keeping the entries that are this folder or another copy of this
// driver, and then reports a missing folder before a surplus copy. Example: with the list A, B,
// both holding this driver, and B being checked, loaded is A, found is true and others holds A,
// which is a FAIL because SteamVR takes A.
void CheckRegistered(const Registry &registry, const std::string &folder, bool given, Checks &checks) {
    const std::string name = "registered";
    if (!registry.read || folder.empty()) {
        checks.Warn(name, "not checked", registry.read ? "see the driver folder above" : "see the path registry above");
        return;
    }
    bool found = false;
    std::string loaded; // SteamVR takes the first folder of a driver's name in its list
    std::vector<std::string> others;
    for (const std::string &entry : registry.contents.externalDrivers) {
        std::string detail;
        // The folder itself counts by its path alone; only other entries have their manifest read,
        // and those that are not this driver, or cannot be read, are skipped.
        bool same = SameFolder(entry, folder);
        if (!same && ReadManifest(entry, detail) != ManifestState::ours) {
            continue;
        }
        if (loaded.empty()) {
            loaded = entry;
        }
        if (same) {
            found = true;
        } else {
            others.push_back(entry);
        }
    }
    // The folder is part of the advised command only if the user gave it; otherwise register works
    // on the installed one.
    std::string command = std::string("orvanectl register") + (given ? " " + Quoted(folder) : "");
    if (!found) {
        checks.Fail(name,
                    folder + " is not in external_drivers" +
                        (loaded.empty() ? std::string() : "; SteamVR loads the copy at " + loaded),
                    "run: " + command + (loaded.empty() ? "" : ", which takes the other copy out") +
                        ", then restart SteamVR");
        return;
    }
    if (!others.empty()) {
        checks.Fail(name,
                    "another copy of the driver is registered too: " + others.front() + "; SteamVR loads " + loaded,
                    "run: " + command + ", which takes the other copies out, then restart SteamVR");
        return;
    }
    checks.Ok(name, folder);
}

// Linux: whether SteamVR's container, where SteamVR runs its server, sees the registered folder.
void CheckContainerView(const Registry &registry, const std::string &folder, const ToolEnvironment &environment,
                        Checks &checks) {
    const std::string name = "SteamVR's container";
    const auto &listed = registry.contents.externalDrivers;
    auto isListed = [&](const std::string &path) {
        return std::any_of(listed.begin(), listed.end(),
                           [&](const std::string &entry) { return SamePath(entry, path); });
    };
    // Adds no line at all where the question does not arise: on Windows, without a readable
    // registry or a folder, or for a folder that is not in the list.
    if (kWindowsPaths || !registry.read || folder.empty() || !isListed(folder)) {
        return;
    }
    std::string inside;
    switch (ViewFromContainer(folder, environment.homeFolder, inside)) {
    case ContainerView::same:
        checks.Ok(name, "sees " + folder + " at the same path");
        break;
    case ContainerView::run_host:
        // For /usr/lib/x the container's path is /run/host/usr/lib/x; the folder is found there
        // only if that second form is in the list too.
        if (isListed(inside)) {
            checks.Ok(name, "sees the folder as " + inside + ", which is registered too");
        } else {
            checks.Fail(name,
                        folder + " is not there inside it: it sees the system's /usr only under /run/host, and "
                                 "SteamVR skips the folder (\"not a directory\" in vrserver.txt)",
                        "run: orvanectl register, which registers " + inside + " too, then restart SteamVR");
        }
        break;
    case ContainerView::hidden:
        checks.Fail(name,
                    "cannot see " + folder +
                        ": it shares only your home, /tmp and the system's /usr (under "
                        "/run/host), and SteamVR skips the folder (\"not a directory\" in "
                        "vrserver.txt)",
                    "put the driver folder under your home (for example unpack the archive into ~/.local/share), "
                    "register it from there, and run: orvanectl unregister " +
                        Quoted(folder));
        break;
    }
}

// Linux: the registry of Steam's Flatpak app, when there is one.
void CheckFlatpakRegistry(const ToolEnvironment &environment, const std::string &folder, Checks &checks) {
    const std::string name = "Flatpak path registry";
    // Without a Flatpak registry folder, or a driver folder to look for, this check has nothing to
    // say and stays silent.
    if (environment.flatpakRegistryBase.empty() || folder.empty()) {
        return;
    }
    std::string path = RegistryFilePath(environment.flatpakRegistryBase);
    std::string text;
    std::string problem;
    ReadOutcome read = ReadWholeFile(path, kMaxJsonFileBytes, text, problem);
    if (read == ReadOutcome::missing) {
        return; // no Steam in Flatpak
    }
    RegistryContents contents;
    if (read != ReadOutcome::ok || !ParseRegistry(text, contents, problem)) {
        checks.Warn(name, "cannot read " + path + ": " + problem, "repair it while Steam is closed");
        return;
    }
    const auto &listed = contents.externalDrivers;
    if (std::none_of(listed.begin(), listed.end(), [&](const std::string &entry) { return SamePath(entry, folder); })) {
        checks.Warn(name, folder + " is not in " + path, "for Steam's Flatpak app, run: orvanectl register");
        return;
    }
    std::string app = JoinPath(environment.homeFolder, kFlatpakAppFolder);
    // The app's folder is compared with its closing slash, so a sibling whose name merely begins
    // the same does not pass. A folder shorter than that compares as different.
    if (folder.compare(0, app.size() + 1, app + "/") != 0) {
        checks.Warn(name, folder + " is registered, but the Flatpak app sees it only when it is opened to it",
                    "flatpak override --user --filesystem=\"" + folder + "\":ro com.valvesoftware.Steam");
        return;
    }
    checks.Ok(name, folder + " in " + path);
}

// The process that serves the control pipe, from the connection's peer; 0 when unknown. Nothing
// is sent: the driver drops a client that closes without a command.
long ServerProcess(const ToolEnvironment &environment) {
    platform::ControlClient client;
    unsigned long code = 0;
    // One attempt without a retry: a pipe that is busy or gone gives 0, and CheckServerTree then
    // adds no line.
    if (client.Connect(environment.endpointName.c_str(), code) != platform::ClientConnect::connected) {
        return 0;
    }
    return PeerProcessId(client.NativeHandle());
}

// Linux: whether the server that answered runs inside a container, from its mount namespace.
void CheckServerTree(long pid, Checks &checks) {
    const std::string name = "SteamVR server";
    if (kWindowsPaths || pid <= 0) {
        return;
    }
    bool hasRunHost = false;
    std::string process = "process " + std::to_string(pid);
    // Information rather than a test: all three results are reported as ok and tell the reader
    // which files the server sees.
    switch (FileTreeOf(pid, hasRunHost)) {
    case TreeOfProcess::same:
        checks.Ok(name, process + " runs outside SteamVR's container, beside this shell");
        break;
    case TreeOfProcess::other:
        checks.Ok(name, process + (hasRunHost ? " runs inside SteamVR's container (the Steam Linux Runtime): it sees "
                                                "your home and /tmp, and the system's /usr under /run/host"
                                              : " runs in a container: its files are not those of this shell"));
        break;
    case TreeOfProcess::unknown:
        checks.Ok(name, process + " answers; whether it runs in a container cannot be read from /proc");
        break;
    }
}

// LibraryLoads has three outcomes: the library loads, it fails with the reason in `problem`, or
// `checked` stays false because the attempt was not made, which is a WARN without advice.
void CheckLibrary(const std::string &folder, Checks &checks) {
    const std::string name = "shared libraries";
    std::string problem;
    bool checked = false;
    std::string library = JoinPath(folder, kLibraryRelativePath);
    if (LibraryLoads(library, problem, checked)) {
        checks.Ok(name, "every library " + library + " needs is found");
        return;
    }
    if (!checked) {
        checks.Warn(name, "not checked: " + problem, "");
        return;
    }
    // Picks advice by phrases in the loader's message, the first match winning; a message that
    // fits none keeps this general line.
    std::string advice = "install the library named above";
    if (problem.find("libhidapi-hidraw") != std::string::npos) {
        advice = "install hidapi: sudo apt install libhidapi-hidraw0";
    } else if (problem.find("ELF") != std::string::npos || problem.find("file too short") != std::string::npos) {
        advice = "it is not a Linux x86-64 library: reinstall the driver";
    } else if (problem.find("version `GLIBC_") != std::string::npos) {
        advice = "this system's C library is older than the driver needs: use a build made for this system";
    }
    checks.Fail(name, problem, advice);
}

// Only a setting that plainly says off makes a FAIL: a missing file, section or key leaves the
// driver on. The config folder comes from the registry, so without one there is nothing to check.
void CheckSettings(const Registry &registry, Checks &checks) {
    const std::string name = "SteamVR settings";
    if (!registry.read || registry.contents.configFolder.empty()) {
        checks.Warn(name, "not checked: the path registry names no config folder", "");
        return;
    }
    std::string path = JoinPath(registry.contents.configFolder, kSettingsFileName);
    std::string text;
    std::string problem;
    ReadOutcome read = ReadWholeFile(path, kMaxJsonFileBytes, text, problem);
    if (read == ReadOutcome::missing) {
        checks.Ok(name, "no " + path + " yet: nothing turns the driver off");
        return;
    }
    Json settings;
    // Valid JSON that is not an object is turned away too; the parser may have no complaint then,
    // so the message supplies its own words when `problem` is empty.
    if (read != ReadOutcome::ok || !ParseJsonText(text, settings, problem) || !settings.is_object()) {
        checks.Warn(name, "cannot read " + path + ": " + (problem.empty() ? "not a JSON object" : problem),
                    "SteamVR may not read it either: repair it while SteamVR is closed");
        return;
    }
    auto section = settings.find(kSettingsSection);
    if (section != settings.end() && section->is_object()) {
        auto enable = section->find("enable");
        // The type is tested before the value is taken, so "enable": 0 or a string does not count
        // as off here; only a boolean false does.
        if (enable != section->end() && enable->is_boolean() && !enable->get<bool>()) {
            checks.Fail(name,
                        std::string("the driver is turned off (\"enable\": false in section ") + kSettingsSection +
                            " of " + path + ")",
                        "turn it on in SteamVR's Settings > Startup / Shutdown > Manage Add-ons");
            return;
        }
        auto blocked = section->find("blocked_by_safe_mode");
        if (blocked != section->end() && blocked->is_boolean() && blocked->get<bool>()) {
            checks.Fail(name, "SteamVR's safe mode turned the driver off (\"blocked_by_safe_mode\" in " + path + ")",
                        "turn it on again in SteamVR's Settings > Startup / Shutdown > Manage Add-ons");
            return;
        }
    }
    checks.Ok(name, path + " does not turn the driver off");
}

// Asks for status first and gives up after one WARN if no reply comes. Otherwise the sensor and
// IPD lines come from that one reply, and the LED line from a second command.
void CheckRunningDriver(const ToolEnvironment &environment, const Registry &registry, Checks &checks) {
    std::string status;
    Asked asked = AskDriver(environment, "status", status);
    if (asked != Asked::reply) {
        std::string log = registry.read && !registry.contents.logFolder.empty()
                              ? JoinPath(registry.contents.logFolder, "vrserver.txt")
                              : std::string("SteamVR's vrserver.txt");
        if (asked == Asked::not_running) {
            checks.Warn("driver", "not running (nothing answers the control pipe)",
                        "start SteamVR; if it runs, the driver did not load: look for " + std::string(kDriverName) +
                            " in " + log);
        } else {
            checks.Warn("driver", asked == Asked::busy ? "busy with another client" : "did not answer \"status\"",
                        "run orvanectl doctor again");
        }
        return; // the sensor, IPD and LED lines need its status
    }
    auto fields = Fields(status, '=');
    // A field the reply lacks is created empty by operator[], so it prints as nothing and, in the
    // comparisons below, falls to the last branch.
    checks.Ok("driver", "running: proximity=" + fields["proximity"] + " source=" + fields["source"]);
    CheckServerTree(ServerProcess(environment), checks);

    const std::string hid = fields["hid"];
    const std::string access = kWindowsPaths ? "" : "; without the udev rules (below) it cannot be opened";
    if (hid == "open") {
        checks.Ok("sensor", "connected: prox_raw=" + fields["prox_raw"] + " averaged_prox=" + fields["averaged_prox"] +
                                " eff_thresh=" + fields["eff_thresh"] + " detected=" + fields["detected"]);
    } else if (hid == "reconnecting") {
        checks.Warn("sensor", "not found or cannot be opened; the driver keeps trying",
                    "plug in the headset's USB" + access);
    } else {
        // Reached for not_connected and for any value other than the two above.
        checks.Warn("sensor", "the driver runs without presence sensing (its HID library did not start)",
                    "look for \"HID:\" lines in SteamVR's vrserver.txt, then restart SteamVR");
    }

    std::string ipd = "ipd=" + fields["ipd"];
    if (fields["lh_config"] == "loaded") {
        checks.Ok("IPD", ipd + ", lighthouse configuration loaded");
    } else {
        checks.Warn("IPD", ipd + ", lighthouse configuration not loaded",
                    "it loads once the headset's serial is known and SteamVR has its lighthouse config.json; "
                    "orvanectl load_lh_config PATH loads one by hand");
    }

    std::string leds;
    // Both a failed exchange and a reply that starts with ERR count as no status; the text
    // received, when there is one, goes into the line.
    if (AskDriver(environment, "halolight status", leds) != Asked::reply || leds.rfind("ERR", 0) == 0) {
        checks.Warn("LEDs", "no LED status: " + (leds.empty() ? std::string("no reply") : leds), "");
        return;
    }
    auto led = Fields(leds, ':');
    // The presence of a port key decides between the two forms; without it the host is shown.
    std::string where = led["transport"] + (led.count("port") != 0 ? " port " + led["port"] : " host " + led["host"]);
    if (led["conn"] == "open") {
        checks.Ok("LEDs", "online over " + where);
    } else if (led["conn"] == "reconnecting") {
        checks.Warn("LEDs", "lost over " + where + ", being reopened", "check the Halolight board's cable or network");
    } else {
        checks.Warn("LEDs", "off" + (led["err"].empty() ? std::string() : " (" + led["err"] + ")"),
                    "plug in the Halolight board, or set halolight_transport, halolight_com_port or "
                    "halolight_ddp_host in section driver_OrvaneProximity");
    }
}

// The first rules folder with an entry of that name settles the result, whatever the later ones
// hold; that entry is then masked, not a file, different from the shipped copy, or in order.
void CheckUdevRules(const ToolEnvironment &environment, const std::string &folder, Checks &checks) {
    const std::string name = "udev rules";
    std::string shipped =
        folder.empty() ? std::string() : JoinPath(JoinPath(JoinPath(folder, "resources"), "udev"), kUdevRulesFileName);
    // Built up front, because three of the findings below repeat it. Without a driver folder it
    // names the bare file, to be copied from wherever it lies.
    std::string install = "sudo cp " + Quoted(shipped.empty() ? kUdevRulesFileName : shipped) +
                          " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";
    std::string looked;
    for (const std::string &rules : environment.udevRuleFolders) {
        // udev reads the first file of a name in its order of folders.
        std::string path = JoinPath(rules, kUdevRulesFileName);
        looked += (looked.empty() ? "" : ", ") + rules;
        PathKind kind = KindOf(path);
        if (kind == PathKind::missing) {
            continue;
        }
        if (kind != PathKind::file) {
            // A link to /dev/null masks the file of that name in every later folder.
            bool masked = LinkTarget(path) == "/dev/null";
            checks.Fail(name,
                        path + (masked ? " masks the rules (a link to /dev/null): udev ignores them"
                                       : " is not a file: udev ignores the rules"),
                        "remove it: sudo rm " + Quoted(path) + ", then install them: " + install);
            return;
        }
        std::string installed;
        std::string ours;
        std::string problem;
        // Compares byte for byte, so an edited comment in the installed file is enough for the
        // WARN. When there is no shipped copy, or either file cannot be read, a difference is not
        // known and the path is reported as found.
        if (!shipped.empty() && ReadWholeFile(shipped, kMaxJsonFileBytes, ours, problem) == ReadOutcome::ok &&
            ReadWholeFile(path, kMaxJsonFileBytes, installed, problem) == ReadOutcome::ok && installed != ours) {
            checks.Warn(name, path + " differs from the driver folder's " + shipped, "update it: " + install);
        } else {
            checks.Ok(name, path);
        }
        return;
    }
    checks.Fail(name, std::string(kUdevRulesFileName) + " is in none of " + looked, "install them: " + install);
}

std::string Lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 0x7F can have.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Adds one line per node, or a single ok when the list is empty: a device that is not plugged in
// is no fault of the installation. `what` goes into both the empty line and the advice.
void CheckNodes(const std::string &name, const std::vector<std::string> &nodes, const ToolEnvironment &environment,
                const std::string &what, Checks &checks) {
    if (nodes.empty()) {
        checks.Ok(name, "no " + what + " plugged in");
        return;
    }
    for (const std::string &node : nodes) {
        std::string path = JoinPath(environment.devRoot, node);
        if (CanReadWrite(path)) {
            checks.Ok(name, path + " is readable and writable");
        } else {
            checks.Fail(name, path + " is not readable and writable by this user",
                        "install the udev rules (above), unplug and replug the " + what +
                            ", and log in again if that is not enough");
        }
    }
}

void CheckDeviceNodes(const ToolEnvironment &environment, Checks &checks) {
    // The sensor's HID device is named "0003:VVVV:PPPP.NNNN" (bus USB), whatever sits above it.
    char prefix[32];
    // %04x writes at least four lower-case digits: the example IDs 0x1A2 and 0x3 would give
    // "0003:01a2:0003.", with the dot closing the product ID before the running number.
    std::snprintf(prefix, sizeof(prefix), "0003:%04x:%04x.", kSensorVendorId, kSensorProductId);
    std::string hidraw = JoinPath(JoinPath(environment.sysfsRoot, "class"), "hidraw");
    std::vector<std::string> sensors;
    for (const std::string &node : ListFolder(hidraw)) {
        // The last component of the link's target is the HID name: one ending in
        // /0003:01A2:0003.0005 becomes 0003:01a2:0003.0005 through Lower, which the lower-case
        // prefix needs. Without a slash, npos + 1 is 0 and the whole text is taken; an empty
        // target then fails the prefix test.
        std::string device = LinkTarget(JoinPath(JoinPath(hidraw, node), "device"));
        std::string base = Lower(device.substr(device.find_last_of('/') + 1));
        if (node.rfind("hidraw", 0) == 0 && base.rfind(prefix, 0) == 0) {
            sensors.push_back(node);
        }
    }
    // Sorting keeps the lines in a steady order from run to run; it goes by text, so hidraw10
    // stands before hidraw2.
    std::sort(sensors.begin(), sensors.end());
    CheckNodes("sensor device", sensors, environment, "headset", checks);

    std::vector<std::string> boards;
    for (const platform::UsbSerialPort &board :
         platform::ListUsbSerialPorts(halolight::kBoardVendorId, halolight::kBoardProductId, environment.sysfsRoot)) {
        boards.push_back(board.port);
    }
    std::sort(boards.begin(), boards.end());
    CheckNodes("board device", boards, environment, "Halolight board", checks);
}

void CheckDaemonConfig(const ToolEnvironment &environment, const std::string &folder, Checks &checks) {
    const std::string name = "daemon configuration";
    // The user's own file outranks the one in the driver folder.
    std::string path = halolight_ctl::UserConfigPath(environment.registryBase);
    // Only a regular file counts as the user's own; clearing the path makes the code below fall
    // back to the driver folder.
    if (path.empty() || KindOf(path) != PathKind::file) {
        path.clear();
    }
    if (folder.empty() && path.empty()) {
        checks.Warn(name, "not checked: no driver folder", "");
        return;
    }
    if (path.empty()) {
        path = JoinPath(folder, kDaemonConfigRelativePath);
    }
    std::string text;
    std::string problem;
    ReadOutcome read = ReadWholeFile(path, kMaxJsonFileBytes, text, problem);
    if (read == ReadOutcome::missing) {
        checks.Warn(name, path + " is missing: the LEDs show the default colours",
                    "reinstall the driver to get it back, or write one (key = value lines)");
        return;
    }
    halolight_ctl::DaemonConfig config;
    if (read != ReadOutcome::ok || !halolight_ctl::ParseDaemonConfig(text, config, problem)) {
        checks.Fail(name, path + ": " + problem, "fix it; until then the LEDs show the default colours");
        return;
    }
    checks.Ok(name, path + " (present " + halolight_ctl::ColourText(config.present) + ", absent " +
                        halolight_ctl::ColourText(config.absent) + ", brightness " + std::to_string(config.brightness) +
                        ")");
}

} // namespace

// `given` is the folder named by the user and is taken as it stands. Without it the installed
// folder is searched for, and failing that the registry's first entry with this driver's manifest
// is used.
std::vector<Check> DoctorChecks(const ToolEnvironment &environment, const std::string &given) {
    Checks checks;
    Registry registry = CheckRegistry(environment, checks);
    std::string folder = given.empty() ? FindInstalledDriverFolder(environment.executableFolder) : given;
    if (folder.empty()) {
        // An orvanectl that lies elsewhere (a build tree) checks the folder SteamVR would load.
        for (const std::string &entry : registry.contents.externalDrivers) {
            std::string detail;
            if (ReadManifest(entry, detail) == ManifestState::ours) {
                folder = entry;
                break;
            }
        }
    }
    bool layout = CheckFolder(folder, environment, checks);
    if (!layout && !given.empty()) {
        folder.clear();
    }
    // A folder that failed CheckFolder is passed on as an empty string, here and below. The checks
    // deal with that themselves: they report "not checked", stay silent or work without the
    // folder, instead of drawing conclusions from a broken one.
    CheckRegistered(registry, layout ? folder : std::string(), !given.empty(), checks);
    CheckContainerView(registry, layout ? folder : std::string(), environment, checks);
    CheckFlatpakRegistry(environment, layout ? folder : std::string(), checks);
    if (environment.resolveSharedObjects) {
        if (layout) {
            CheckLibrary(folder, checks);
        } else {
            checks.Warn("shared libraries", "not checked: no driver library", "");
        }
    }
    CheckSettings(registry, checks);
    CheckRunningDriver(environment, registry, checks);
    if (environment.deviceChecks) {
        CheckUdevRules(environment, layout ? folder : std::string(), checks);
        CheckDeviceNodes(environment, checks);
    }
    CheckDaemonConfig(environment, layout ? folder : std::string(), checks);
    return checks.Take();
}

// Prints one line per finding, then the totals. The exit status is 1 as soon as one finding is a
// FAIL; a WARN leaves it at 0.
int RunDoctor(const ToolEnvironment &environment, const std::string &folder, FILE *out) {
    int counts[3] = {0, 0, 0};
    for (const Check &check : DoctorChecks(environment, folder)) {
        static const char *const kWords[] = {"ok", "warn", "FAIL"};
        // The number of the verdict picks both the word and the counter, so the Verdict
        // enumerators have to run ok, warn, fail from 0, in step with kWords.
        int index = static_cast<int>(check.verdict);
        ++counts[index];
        std::fprintf(out, "%-4s  %s: %s", kWords[index], check.name.c_str(), check.detail.c_str());
        if (check.verdict != Verdict::ok && !check.advice.empty()) {
            std::fprintf(out, " -- %s", check.advice.c_str());
        }
        std::fputc('\n', out);
    }
    std::fprintf(out, "%d ok, %d warn, %d FAIL\n", counts[0], counts[1], counts[2]);
    return counts[2] > 0 ? 1 : 0;
}

} // namespace orvane::ctl
