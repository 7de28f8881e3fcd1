// orvane-devhost: runs a driver library the way SteamVR does, against a scripted host,
// printing the driver's log as it arrives.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dynamic_library.h"
#include "platform/locale_free_text.h"
#include "sim/driver_harness.h"
#include "platform/user_paths.h"
#include "tools/devhost/registered_driver.h"
#include "tools/devhost/sim_board.h"
#include "tools/devhost/sim_headset.h"
#include "tools/devhost/sim_lighthouse.h"
#include "tools/devhost/vrsettings_file.h"

namespace {

// Set by the signal handler and polled once per frame by the loop in main. It is atomic because a
// signal can arrive at any point of the program.
std::atomic<bool> g_stop{false};

// Does no more than store the flag, since printing or freeing memory is not allowed in a signal
// handler. The frame loop sees the flag at its next test, and main then cleans up in its normal
// flow.
void OnSignal(int) {
    g_stop.store(true);
}

// Filled from the command line by ParseOptions. The initial values here are the defaults for
// options that were not given, and the defaults quoted in PrintUsage are written by hand, so both
// places have to change together.
struct Options {
    std::string driverPath;
    std::string defaultsPath;
    std::vector<std::string> settingsFiles;
    std::vector<std::string> sets;
    // A negative count means no limit, so the loop runs until a signal. With 0, the driver goes
    // through Init and Cleanup without a single frame.
    long frames = -1;
    int hmdAtFrame = 1;
    // Tells an explicit --hmd-at-frame 1 from the untouched default of 1. Main needs the
    // difference with --sim-headset, where the headset is otherwise present before Init.
    bool hmdAtFrameGiven = false;
    std::string hmdSerial = "LHR-0D0E0F10";
    // Held in metres, the unit of the property, while the command line takes millimetres.
    float ipdMeters = 0.0635f;
    bool noIpd = false;
    bool simHeadset = false;
    std::string flashHmdSerial = "OV2-0001";
    // Not used when wearKey is set, as the headset then changes state on Enter instead.
    long wearCycleMs = 3000;
    bool wearKey = false;
    // Empty means no board, and then boardKey, boardCycleMs and wledPorts have no effect.
    std::string simBoard; // "serial" or "net"
    bool boardKey = false;
    // Zero means that no cycling thread is started.
    long boardCycleMs = 0;
    bool wledPorts = false;
    bool registered = false;
};

// The adjacent literals join into one printf format string, so a percent sign added to this text
// must be doubled.
void PrintUsage() {
    std::printf("usage: orvane-devhost [options]\n"
                "Loads a driver library as SteamVR does and runs it at 90 frames a second.\n"
                "  --driver PATH         driver library (default: the one built next to this program)\n"
                "  --registered          instead, the driver that the user's path registry names, found as\n"
                "                        SteamVR finds it (openvrpaths.vrpath, the folder's manifest), with\n"
                "                        its folder's default settings\n"
                "  --defaults FILE       default settings (default: default.vrsettings next to this program)\n"
                "  --settings FILE       settings file in .vrsettings form; may be repeated\n"
                "  --set KEY=VALUE       one setting of section driver_OrvaneProximity; may be repeated\n"
                "  --frames N            run N frames, then clean up (default: until Ctrl-C)\n"
                "  --hmd-at-frame N      the headset appears on frame N (default 1, or before Init with\n"
                "                        --sim-headset; 0 = never)\n"
                "  --hmd-serial TEXT     the headset's Prop_SerialNumber_String\n"
                "  --ipd-mm MM           the headset's Prop_UserIpdMeters_Float, in millimetres (default 63.5)\n"
                "  --no-ipd              the headset has no IPD property\n"
                "  --sim-headset         run the test driver against a simulated headset sensor and a\n"
                "                        simulated lighthouse runtime (config.json, lighthouse console)\n"
                "  --flash-serial TEXT   the headset serial in the simulated sensor's flash (default OV2-0001)\n"
                "  --wear-cycle MS       the simulated headset is put on and taken off every MS ms (default 3000)\n"
                "  --wear-key            instead, Enter puts the simulated headset on and takes it off\n"
                "  --sim-board KIND      a simulated Halolight board, serial (on a pty) or net (on loopback),\n"
                "                        its strip drawn in the terminal\n"
                "  --board-key           u and Enter unplug the simulated board and plug it back in\n"
                "  --board-cycle MS      the simulated board is unplugged and plugged back in every MS ms\n"
                "  --wled-ports          the net board listens at WLED's own ports (80, 4048), where a\n"
                "                        shipped driver finds it\n"
                "  --help                this text\n"
                "  --version             the version of this program\n");
}

// Takes the value that follows the option at argv[i] and moves i onto it, so the caller's loop
// goes on after the value. For "--frames 90" with i at 1, out becomes "90" and i becomes 2. The
// next argument is taken as it is, even if it starts with dashes. When there is none, it prints
// the error and leaves i and out alone.
bool NextArg(int argc, char **argv, int &i, std::string &out) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "orvane-devhost: %s needs a value\n", argv[i]);
        return false;
    }
    out = argv[++i];
    return true;
}

// Reads the arguments from left to right. A repeated option overwrites its earlier value, except
// --settings and --set, which collect in order. The message is already printed when this returns
// false, and options may then be half filled, so the caller must stop. --help and --version end
// the process on the spot, so a mistake before them is reported first.
bool ParseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        if (arg == "--help" || arg == "-h") {
            PrintUsage();
            std::exit(0);
        } else if (arg == "--version") {
            std::printf("orvane-devhost %s\n", ORVANE_VERSION);
            std::exit(0);
        } else if (arg == "--driver") {
            if (!NextArg(argc, argv, i, options.driverPath))
                return false;
        } else if (arg == "--defaults") {
            if (!NextArg(argc, argv, i, options.defaultsPath))
                return false;
        } else if (arg == "--settings") {
            if (!NextArg(argc, argv, i, value))
                return false;
            options.settingsFiles.push_back(value);
        } else if (arg == "--set") {
            if (!NextArg(argc, argv, i, value))
                return false;
            // Main splits each entry at its first '=' without looking again, so an entry without
            // one must not get past here.
            if (value.find('=') == std::string::npos) {
                std::fprintf(stderr, "orvane-devhost: --set wants KEY=VALUE, got '%s'\n", value.c_str());
                return false;
            }
            options.sets.push_back(value);
        } else if (arg == "--frames") {
            if (!NextArg(argc, argv, i, value))
                return false;
            options.frames = std::strtol(value.c_str(), nullptr, 10);
        } else if (arg == "--hmd-at-frame") {
            if (!NextArg(argc, argv, i, value))
                return false;
            options.hmdAtFrame = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
            options.hmdAtFrameGiven = true;
        } else if (arg == "--hmd-serial") {
            if (!NextArg(argc, argv, i, options.hmdSerial))
                return false;
        } else if (arg == "--ipd-mm") {
            if (!NextArg(argc, argv, i, value))
                return false;
            float millimetres = 0.0f;
            orvane::platform::ReadFloat(value, millimetres);
            // 63.5 on the command line becomes 0.0635.
            options.ipdMeters = millimetres / 1000.0f;
        } else if (arg == "--no-ipd") {
            options.noIpd = true;
        } else if (arg == "--sim-headset") {
            options.simHeadset = true;
        } else if (arg == "--flash-serial") {
            if (!NextArg(argc, argv, i, options.flashHmdSerial))
                return false;
        } else if (arg == "--sim-board") {
            if (!NextArg(argc, argv, i, options.simBoard))
                return false;
            if (options.simBoard != "serial" && options.simBoard != "net") {
                std::fprintf(stderr, "orvane-devhost: --sim-board wants serial or net\n");
                return false;
            }
        } else if (arg == "--registered") {
            options.registered = true;
        } else if (arg == "--wled-ports") {
            options.wledPorts = true;
        } else if (arg == "--board-key") {
            options.boardKey = true;
        } else if (arg == "--board-cycle") {
            if (!NextArg(argc, argv, i, value))
                return false;
            options.boardCycleMs = std::strtol(value.c_str(), nullptr, 10);
            // strtol gives 0 for text that does not start with a number, so this one test turns
            // away words as well as zero and negative periods.
            if (options.boardCycleMs <= 0) {
                std::fprintf(stderr, "orvane-devhost: --board-cycle wants a positive number of ms\n");
                return false;
            }
        } else if (arg == "--wear-key") {
            options.wearKey = true;
        } else if (arg == "--wear-cycle") {
            if (!NextArg(argc, argv, i, value))
                return false;
            options.wearCycleMs = std::strtol(value.c_str(), nullptr, 10);
            // Main casts this value to an unsigned type, where a negative number would turn into a
            // huge period, and it passes 0 itself for the --wear-key mode.
            if (options.wearCycleMs <= 0) {
                std::fprintf(stderr, "orvane-devhost: --wear-cycle wants a positive number of ms\n");
                return false;
            }
        } else {
            std::fprintf(stderr, "orvane-devhost: unknown option '%s' (try --help)\n", arg.c_str());
            return false;
        }
    }
    return true;
}

// The map goes from section to key to value, while SetSetting takes the key first and the section
// last. std::visit calls the lambda with the type that the value really holds, so the matching
// SetSetting overload is chosen for each setting.
void ApplySettings(const orvane::devhost::SettingsMap &map, orvane::test::FakeHost &host) {
    for (const auto &[section, keys] : map) {
        for (const auto &[key, value] : keys) {
            std::visit([&](const auto &v) { host.SetSetting(key, v, section); }, value);
        }
    }
}

} // namespace

// Returns 2 for a bad command line or an unreadable settings file, 1 when something fails to
// start, and 0 after a normal run. The order of the steps matters: board, driver library,
// settings, simulated headset, Init, frames, Cleanup.
int main(int argc, char **argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    // The board is made first: the test driver reads where it is when it is loaded.
    std::vector<std::string> boardSettings;
    if (!options.simBoard.empty()) {
        std::string boardError;
        auto kind =
            options.simBoard == "net" ? orvane::devhost::SimBoardKind::Network : orvane::devhost::SimBoardKind::Serial;
        // On success boardSettings holds KEY=VALUE entries, which are handled further down like
        // those of --set.
        if (!orvane::devhost::StartSimulatedBoard(kind, boardSettings, boardError, options.wledPorts)) {
            std::fprintf(stderr, "orvane-devhost: %s\n", boardError.c_str());
            return 1;
        }
    }
    // Either simulation changes the default library to the test driver. This only picks the
    // default: --driver takes precedence over it, and --registered replaces both.
    bool simulated = options.simHeadset || !options.simBoard.empty();
    const char *defaultDriver = simulated ? "driver_OrvaneProximity_test" : "driver_OrvaneProximity";
    std::string driverPath =
        options.driverPath.empty() ? orvane::test::BuiltLibraryPath(defaultDriver) : options.driverPath;
    if (options.registered) {
        std::string registryBase;
        std::string registryError;
        orvane::devhost::RegisteredDriver registered;
        std::vector<std::string> lines;
        // If the configuration directory is not found, the search is skipped and registryError
        // stays empty, which selects the general message below. The collected lines are printed
        // whether or not a driver was found.
        bool found = orvane::platform::UserConfigDirectory(registryBase) &&
                     orvane::devhost::FindRegisteredDriver(registryBase + "/openvr/openvrpaths.vrpath", registered,
                                                           lines, registryError);
        for (const std::string &line : lines) {
            std::printf("orvane-devhost: %s\n", line.c_str());
        }
        if (!found) {
            std::fprintf(stderr, "orvane-devhost: %s\n",
                         registryError.empty() ? "cannot tell where the path registry is" : registryError.c_str());
            return 1;
        }
        driverPath = registered.driverFile;
        // A file given with --defaults wins over the one that belongs to the registered driver.
        if (options.defaultsPath.empty()) {
            options.defaultsPath = registered.defaults;
        }
    }
    orvane::test::DriverHarness harness(driverPath);
    if (!harness.Loaded()) {
        std::fprintf(stderr, "orvane-devhost: cannot load the driver: %s\n", harness.LoadError().c_str());
        return 1;
    }
    if (harness.Provider() == nullptr) {
        std::fprintf(stderr, "orvane-devhost: HmdDriverFactory refused IServerTrackedDeviceProvider_004\n");
        return 1;
    }
    // The host is part of the harness, so everything set through this reference before Init is in
    // place when the driver starts.
    orvane::test::FakeHost &host = harness.host;

    orvane::devhost::SettingsMap settings;
    std::string error;
    std::string defaults = options.defaultsPath.empty() ? orvane::platform::ExecutableDirectory() + "default.vrsettings"
                                                        : options.defaultsPath;
    // Failing to read the default file next to the program is tolerated, because nobody asked for
    // it. A path from --defaults or from the registered driver must be readable.
    if (!orvane::devhost::ReadVrSettingsFile(defaults, settings, error) && !options.defaultsPath.empty()) {
        std::fprintf(stderr, "orvane-devhost: %s\n", error.c_str());
        return 2;
    }
    for (const std::string &file : options.settingsFiles) {
        if (!orvane::devhost::ReadVrSettingsFile(file, settings, error)) {
            std::fprintf(stderr, "orvane-devhost: %s\n", error.c_str());
            return 2;
        }
    }
    // The board's entries come first and those of --set after them, so for the same key the user's
    // value is assigned last and wins. Both come after the files and so override them.
    boardSettings.insert(boardSettings.end(), options.sets.begin(), options.sets.end());
    for (const std::string &set : boardSettings) {
        // Only the first '=' separates, so "a=b=c" gives the key "a" and the value text "b=c".
        size_t eq = set.find('=');
        settings[orvane::test::kDriverSection][set.substr(0, eq)] =
            orvane::devhost::ParseSettingValue(set.substr(eq + 1));
    }
    ApplySettings(settings, host);

    if (options.simHeadset && !options.hmdAtFrameGiven) {
        // The simulated headset is there when the driver starts, so Init reads its IPD and
        // loads its lighthouse configuration.
        host.SetHmdAppearsAtFrame(0);
    } else {
        host.SetHmdAppearsAtFrame(options.hmdAtFrame <= 0 ? -1 : options.hmdAtFrame);
    }
    host.SetHmdStringProperty(vr::Prop_SerialNumber_String, options.hmdSerial);
    if (!options.noIpd) {
        host.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, options.ipdMeters);
    }
    // Ends a line with a newline only if it lacks one. The test for empty comes first because
    // back() on an empty string is undefined.
    host.SetLogSink([](const std::string &line) {
        std::fputs(line.c_str(), stdout);
        if (line.empty() || line.back() != '\n') {
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    });

    // Declared outside the block because its upload summary is printed after the driver has been
    // cleaned up.
    orvane::devhost::SimLighthouse lighthouse;
    if (options.simHeadset) {
        std::string lighthouseError;
        if (!lighthouse.SetUp(options.hmdSerial, lighthouseError)) {
            std::fprintf(stderr, "orvane-devhost: %s\n", lighthouseError.c_str());
            return 1;
        }
        host.SetEyeToHeadSink([](const orvane::test::EyeToHeadRecord &record) {
            std::printf("orvane-devhost: %s\n", orvane::devhost::DescribeEyeToHead(record.left, record.right).c_str());
        });
    }
    if (options.simHeadset) {
        std::string simError;
        // The serial in the flash and the serial the host reports are separate options, so they
        // can be made to differ. With --wear-key the period is 0, and the changes come from the
        // terminal thread below.
        if (!orvane::devhost::SetUpSimulatedHeadset(options.flashHmdSerial, options.hmdSerial,
                                                    options.wearKey ? 0 : static_cast<uint64_t>(options.wearCycleMs),
                                                    simError)) {
            std::fprintf(stderr, "orvane-devhost: %s\n", simError.c_str());
            return 1;
        }
        if (options.wearKey) {
            std::printf("orvane-devhost: press Enter to put the headset on or take it off\n");
        }
    }
    if (options.boardKey && !options.simBoard.empty()) {
        std::printf("orvane-devhost: type u and Enter to unplug the board or plug it back in\n");
    }
    if (options.wearKey || options.boardKey) {
        // Blocks on the terminal for the life of the process, so it is not joined.
        bool wearKey = options.wearKey && options.simHeadset;
        bool boardKey = options.boardKey && !options.simBoard.empty();
        // The two flags are captured by value, because a detached thread must not refer to locals
        // of main. Input is gathered up to each newline: an empty line toggles the headset, "u"
        // toggles the board, and other lines are dropped. The thread ends at end of input.
        std::thread([wearKey, boardKey] {
            std::string line;
            int c;
            while ((c = std::getchar()) != EOF) {
                if (c != '\n') {
                    line += static_cast<char>(c);
                    continue;
                }
                if (boardKey && line == "u") {
                    std::printf("orvane-devhost: %s\n", orvane::devhost::ToggleSimulatedBoard().c_str());
                } else if (wearKey && line.empty()) {
                    std::printf("orvane-devhost: headset %s\n",
                                orvane::devhost::ToggleSimulatedHeadset() ? "put on" : "taken off");
                }
                line.clear();
            }
        }).detach();
    }
    std::thread boardCycler;
    std::atomic<bool> cyclerStop{false};
    if (options.boardCycleMs > 0 && !options.simBoard.empty()) {
        // Toggles the board once per period, the first time after one full period: with 5000, at
        // about 5 s, 10 s and so on. Each deadline is counted from the previous one, so delays do
        // not add up. The wait is cut into 10 ms sleeps so that a stop is noticed quickly even
        // with a long period. cyclerStop is captured by reference, so the thread must be joined
        // before main's locals go away.
        boardCycler = std::thread([&cyclerStop, period = options.boardCycleMs] {
            auto next = std::chrono::steady_clock::now();
            while (!cyclerStop.load()) {
                next += std::chrono::milliseconds(period);
                while (!cyclerStop.load() && std::chrono::steady_clock::now() < next) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                // The wait also ends on a stop, and the board must not be toggled then.
                if (!cyclerStop.load()) {
                    std::printf("orvane-devhost: %s\n", orvane::devhost::ToggleSimulatedBoard().c_str());
                }
            }
        });
    }

    // Installed before Init, so a Ctrl-C while the driver starts only sets the flag. The loop then
    // runs no frames, and Cleanup is still called.
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    vr::EVRInitError initResult = harness.Init();
    if (initResult != vr::VRInitError_None) {
        std::fprintf(stderr, "orvane-devhost: Init failed with %d\n", static_cast<int>(initResult));
        return 1;
    }

    // Integer division gives 11,111,111 ns per frame.
    const auto framePeriod = std::chrono::nanoseconds(1000000000LL / 90);
    auto next = std::chrono::steady_clock::now();
    long frame = 0;
    while (!g_stop.load() && (options.frames < 0 || frame < options.frames)) {
        harness.RunFrame();
        ++frame;
        // The deadline moves by a fixed step instead of being set from the current time. After a
        // slow frame, sleep_until returns at once until the loop has caught up, so the average
        // rate holds.
        next += framePeriod;
        std::this_thread::sleep_until(next);
    }
    // The driver is cleaned up while the simulated board is still running. The cycling thread is
    // joined next, so it cannot toggle a board that has already been stopped.
    harness.Cleanup();
    cyclerStop = true;
    // Only joinable if --board-cycle started the thread, and joining an empty std::thread would
    // throw.
    if (boardCycler.joinable()) {
        boardCycler.join();
    }
    orvane::devhost::StopSimulatedBoard();
    if (options.simHeadset) {
        std::printf("orvane-devhost: %s\n", lighthouse.UploadSummary().c_str());
    }
    std::printf("orvane-devhost: stopped after %ld frames\n", frame);
    return 0;
}
