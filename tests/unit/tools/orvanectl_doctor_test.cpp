// orvanectl doctor's verdicts on fixture trees: a healthy installation, each fault alone, the
// running driver's status (a scripted control pipe), and, on Linux, the library's dependencies,
// the udev rules and the device nodes.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run_as_user.h"
#endif

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "platform/dynamic_library.h"
#include "tests/support/event_wait.h"
#include "tests/support/orvanectl_tool_fixture.h"
#include "tools/orvanectl/doctor.h"
#include "tools/orvanectl/local_files.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

// Runs doctor's checks on a made-up installation and compares the verdict of each named line.
// DoctorFixture builds a tree with nothing wrong; a test then changes one thing, calls Checks and
// looks the line up with VerdictOf. For a running driver, ScriptedDriver answers on the fixture's
// control pipe from its own thread and records the commands it gets. The device tests add fake
// sysfs and device nodes to the same tree. This rules text is written twice by the fixture, as the
// driver's copy and as the installed one.
const char kRules[] = "KERNEL==\"hidraw*\", TAG+=\"uaccess\"\n";

// An installation with nothing wrong, the driver not running.
class DoctorFixture : public ToolFixture {
public:
    // Each file written here is one that a row of kFaults removes or spoils, or that a check
    // reads. A new check in doctor needs its healthy state added here, or the rows that expect no
    // failure will break.
    DoctorFixture() {
        config = Join(root, "steam/config");
        // The paths go through Json's dump, which quotes and escapes them; a Windows path's
        // backslashes would otherwise spoil the JSON.
        WriteText(RegistryFile(), "{\"config\":" + ctl::Json::array({config}).dump() +
                                      ",\"log\":" + ctl::Json::array({Join(root, "steam/logs")}).dump() +
                                      ",\"external_drivers\":" + ctl::Json::array({driver}).dump() + "}");
        WriteText(Join(config, "steamvr.vrsettings"), R"({"steamvr":{"enableHomeApp":false}})");
        // Plain text is enough for the checks that only want the file to exist. The dependency
        // check needs a real shared object, and its test switches that check on itself.
        WriteText(Join(driver, ctl::kLibraryRelativePath), "library");
        WriteText(Join(driver, ctl::kDaemonConfigRelativePath), "present = 00ff40\nabsent = ff4000\n");
        WriteText(Join(driver, "resources/udev/60-orvane-proximity.rules"), kRules);
        // The installed rules equal the driver's own copy. The rows that put other text in their
        // place expect a warning.
        WriteText(Join(root, "lib-udev/60-orvane-proximity.rules"), kRules);
        // The order is the precedence: a file in etc-udev hides one of the same name in lib-udev.
        // etc-udev is only named here, not created, so a row that links into it has to make it
        // first.
        environment.udevRuleFolders = {Join(root, "etc-udev"), Join(root, "lib-udev")};
        // Neither sys nor dev is created, which stands for a machine with no device plugged in.
        // The healthy test expects both device lines to be ok in that state.
        environment.sysfsRoot = Join(root, "sys");
        environment.devRoot = Join(root, "dev");
        environment.deviceChecks = !ctl::kWindowsPaths;
        environment.replyTimeoutMs = test::kEventWaitMs;  // a stand-in answers when it can
        environment.executableFolder = Join(root, "bin"); // <prefix>/bin/orvanectl
    }

    // The empty folder argument leaves doctor to find the driver folder itself, as when orvanectl
    // is run without one.
    std::vector<ctl::Check> Checks() const { return ctl::DoctorChecks(environment, ""); }

    std::string config;
};

// The verdict of the named check; fails the test when there is none or more than one.
ctl::Verdict VerdictOf(const std::vector<ctl::Check> &checks, const std::string &name, std::string *detail = nullptr) {
    const ctl::Check *found = nullptr;
    for (const ctl::Check &check : checks) {
        if (check.name == name) {
            // This failure does not end the loop, so with two lines of one name the test fails and
            // the later line's verdict is returned.
            EXPECT_EQ(found, nullptr) << "two lines for " << name;
            found = &check;
        }
    }
    if (found == nullptr) {
        ADD_FAILURE() << "no line for " << name;
        // Some verdict has to be returned, but the test has already failed by then. The caller's
        // detail string is left as it was.
        return ctl::Verdict::ok;
    }
    if (detail != nullptr) {
        *detail = found->detail;
    }
    return found->verdict;
}

std::string Listing(const std::vector<ctl::Check> &checks) {
    std::string text;
    for (const ctl::Check &check : checks) {
        // The verdict is printed as its enum number. Tests hand this text to SCOPED_TRACE, so a
        // failed check shows every line doctor gave.
        text += std::to_string(static_cast<int>(check.verdict)) + " " + check.name + ": " + check.detail + " -- " +
                check.advice + "\n";
    }
    return text;
}

// Warnings do not count, so an installation whose driver is not running still passes.
bool AnyFail(const std::vector<ctl::Check> &checks) {
    for (const ctl::Check &check : checks) {
        if (check.verdict == ctl::Verdict::fail) {
            return true;
        }
    }
    return false;
}

TEST(DoctorTest, HealthyInstallationHasNoFailureAndChangesNothing) {
    DoctorFixture fixture;
    // Taken before the first check and compared at the very end, so it covers the direct call and
    // both runs of the command.
    auto before = Snapshot(fixture.root);
    auto checks = fixture.Checks();
    SCOPED_TRACE(Listing(checks));
    EXPECT_FALSE(AnyFail(checks));
    for (const char *name :
         {"path registry", "driver folder", "registered", "SteamVR settings", "daemon configuration"}) {
        EXPECT_EQ(VerdictOf(checks, name), ctl::Verdict::ok) << name;
    }
    // Nothing listens on the pipe in this test, and that is a warning, not a failure.
    EXPECT_EQ(VerdictOf(checks, "driver"), ctl::Verdict::warn);
    if (!ctl::kWindowsPaths) {
        for (const char *name : {"udev rules", "sensor device", "board device"}) {
            EXPECT_EQ(VerdictOf(checks, name), ctl::Verdict::ok) << name;
        }
    }

    // Printed: one line per check, the advice after the verdict's line, and the exit code.
    ToolRun given = fixture.Run({"doctor", fixture.driver});
    EXPECT_EQ(given.code, 0) << given.out;
    // Naming the fixture's driver folder and letting doctor find it must print the same text.
    EXPECT_EQ(fixture.Run({"doctor"}).out, given.out);
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the text.
    EXPECT_EQ(given.out.rfind("ok    path registry: ", 0), 0u) << given.out;
    EXPECT_NE(given.out.find("\nwarn  driver: not running"), std::string::npos) << given.out;
    EXPECT_NE(given.out.find(" -- start SteamVR"), std::string::npos) << given.out;
    // The output has one line more than there are checks: nine checks would give ten newlines. The
    // cast matches the signed type that count returns.
    EXPECT_EQ(std::count(given.out.begin(), given.out.end(), '\n'), static_cast<long>(checks.size() + 1));
    EXPECT_EQ(Snapshot(fixture.root), before) << "doctor changed a file";
}

TEST(DoctorTest, OrvanectlFarFromTheFolderChecksTheRegisteredOne) {
    DoctorFixture fixture;
    // From here the folder cannot be found by its place next to the executable, so doctor has to
    // take it from the registry.
    fixture.environment.executableFolder = Join(fixture.root, "build/linux/bin");
    auto checks = fixture.Checks();
    std::string detail;
    EXPECT_EQ(VerdictOf(checks, "driver folder", &detail), ctl::Verdict::ok) << Listing(checks);
    EXPECT_NE(detail.find(fixture.driver), std::string::npos) << detail;
    EXPECT_EQ(VerdictOf(checks, "registered"), ctl::Verdict::ok);

    // With the list emptied as well, neither way leads to a folder, and the detail must say where
    // doctor searched.
    WriteText(fixture.RegistryFile(), R"({"external_drivers":[]})");
    checks = fixture.Checks();
    EXPECT_EQ(VerdictOf(checks, "driver folder", &detail), ctl::Verdict::fail) << Listing(checks);
    EXPECT_NE(detail.find("looked in"), std::string::npos) << detail;
}

struct FaultCase {
    const char *name;
    // Applied to a healthy fixture before doctor runs, so the named check's verdict comes from
    // this change alone.
    std::function<void(DoctorFixture &)> fault;
    const char *check;
    ctl::Verdict verdict;
};

// A stable name in CTest's list, not the parameter's bytes.
void PrintTo(const FaultCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(DoctorFaultTest, NamesTheFaultAndWhatToDo) {
    const FaultCase &c = GetParam();
    DoctorFixture fixture;
    c.fault(fixture);
    auto checks = fixture.Checks();
    SCOPED_TRACE(Listing(checks));
    EXPECT_EQ(VerdictOf(checks, c.check), c.verdict);
    // For a warn or ok row this demands that no other line fails either. For a fail row it adds
    // nothing to the check above, and further failures beside the named one are allowed.
    EXPECT_EQ(AnyFail(checks), c.verdict == ctl::Verdict::fail);
    for (const ctl::Check &check : checks) {
        // A line that is not ok must tell the user what to do; an ok line may leave the advice
        // empty.
        if (check.name == c.check && check.verdict != ctl::Verdict::ok) {
            EXPECT_FALSE(check.advice.empty()) << "no advice for " << check.name;
        }
    }
}

void Remove(const std::string &path) {
    // The error is dropped, so removing something that is not there does no harm.
    std::error_code error;
    fs::remove_all(path, error);
}

// Each name becomes part of a test's name, so names must be unique and made of letters, digits and
// underscores only. Two rows expect ok: settings that turn the driver on, and settings that do not
// exist yet.
const FaultCase kFaults[] = {
    {"NoRegistry", [](DoctorFixture &f) { Remove(f.RegistryFile()); }, "path registry", ctl::Verdict::fail},
    {"RegistryNotJson", [](DoctorFixture &f) { WriteText(f.RegistryFile(), "{\"config\":"); }, "path registry",
     ctl::Verdict::fail},
    {"NotRegistered", [](DoctorFixture &f) { WriteText(f.RegistryFile(), R"({"external_drivers":["/elsewhere"]})"); },
     "registered", ctl::Verdict::fail},
    {"SecondCopyRegistered",
     [](DoctorFixture &f) {
         // The other copy has a valid manifest with the same driver name and stands first in the
         // list. Having the right folder registered as well does not save the verdict.
         std::string old = Join(f.root, "old/OrvaneProximity");
         WriteText(Join(old, "driver.vrdrivermanifest"), R"({"name":"OrvaneProximity"})");
         WriteText(f.RegistryFile(), "{\"config\":" + ctl::Json::array({f.config}).dump() +
                                         ",\"external_drivers\":" + ctl::Json::array({old, f.driver}).dump() + "}");
     },
     "registered", ctl::Verdict::fail},
    {"NoManifest", [](DoctorFixture &f) { Remove(Join(f.driver, "driver.vrdrivermanifest")); }, "driver folder",
     ctl::Verdict::fail},
    {"AnotherDriversManifest",
     [](DoctorFixture &f) { WriteText(Join(f.driver, "driver.vrdrivermanifest"), R"({"name":"lighthouse"})"); },
     "driver folder", ctl::Verdict::fail},
    {"NoLibrary", [](DoctorFixture &f) { Remove(Join(f.driver, ctl::kLibraryRelativePath)); }, "driver folder",
     ctl::Verdict::fail},
    {"TurnedOffInSettings",
     [](DoctorFixture &f) {
         // The file starts with a UTF-8 byte order mark and has CRLF line ends, and doctor must
         // still read it. If it could not, the verdict would be the warn of SettingsUnreadable and
         // not the fail expected here.
         WriteText(Join(f.config, "steamvr.vrsettings"),
                   "\xEF\xBB\xBF{\r\n\"driver_OrvaneProximity\":{\"enable\":false,\"ipd_mm\":63.5}}\r\n");
     },
     "SteamVR settings", ctl::Verdict::fail},
    {"BlockedBySafeMode",
     [](DoctorFixture &f) {
         // The block fails the check although no enable key is present.
         WriteText(Join(f.config, "steamvr.vrsettings"), R"({"driver_OrvaneProximity":{"blocked_by_safe_mode":true}})");
     },
     "SteamVR settings", ctl::Verdict::fail},
    {"TurnedOnInSettings",
     [](DoctorFixture &f) {
         WriteText(Join(f.config, "steamvr.vrsettings"),
                   R"({"driver_OrvaneProximity":{"enable":true,"blocked_by_safe_mode":false}})");
     },
     "SteamVR settings", ctl::Verdict::ok},
    {"NoSettingsYet", [](DoctorFixture &f) { Remove(Join(f.config, "steamvr.vrsettings")); }, "SteamVR settings",
     ctl::Verdict::ok},
    {"SettingsUnreadable", [](DoctorFixture &f) { WriteText(Join(f.config, "steamvr.vrsettings"), "{\"steamvr\""); },
     "SteamVR settings", ctl::Verdict::warn},
    {"DaemonConfigBroken",
     [](DoctorFixture &f) { WriteText(Join(f.driver, ctl::kDaemonConfigRelativePath), "present = green\n"); },
     "daemon configuration", ctl::Verdict::fail},
    {"DaemonConfigMissing", [](DoctorFixture &f) { Remove(Join(f.driver, ctl::kDaemonConfigRelativePath)); },
     "daemon configuration", ctl::Verdict::warn},
#if !defined(_WIN32)
    {"NoUdevRules", [](DoctorFixture &f) { Remove(Join(f.root, "lib-udev/60-orvane-proximity.rules")); }, "udev rules",
     ctl::Verdict::fail},
    {"UdevRulesMasked",
     [](DoctorFixture &f) {
         // A link to /dev/null in an earlier folder: udev skips every file of that name.
         fs::create_directories(Join(f.root, "etc-udev"));
         // The good file in lib-udev stays in place, so the failure can come only from the link
         // that hides it.
         fs::create_symlink("/dev/null", Join(f.root, "etc-udev/60-orvane-proximity.rules"));
     },
     "udev rules", ctl::Verdict::fail},
    {"OldUdevRules", [](DoctorFixture &f) { WriteText(Join(f.root, "lib-udev/60-orvane-proximity.rules"), "# old\n"); },
     "udev rules", ctl::Verdict::warn},
    {"UdevRulesOverriddenInEtc",
     [](DoctorFixture &f) {
         // udev reads the first folder's file of a name: an old one there hides the good one.
         WriteText(Join(f.root, "etc-udev/60-orvane-proximity.rules"), "# old\n");
     },
     "udev rules", ctl::Verdict::warn},
#endif
};

// Without the name function gtest would number the cases, and a test's name would change whenever
// a row is inserted.
INSTANTIATE_TEST_SUITE_P(Faults, DoctorFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// A driver stand-in on the control pipe with scripted replies; it records what it was asked.
class ScriptedDriver {
public:
    ScriptedDriver(const std::string &name, std::map<std::string, std::string> replies) : replies_(std::move(replies)) {
        // The pipe is created before the thread starts, so a client can connect, and IsOpen has
        // its answer, as soon as the constructor returns.
        pipe_.Create(name.c_str());
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                char buffer[kCommandBufferSize];
                size_t length = 0;
                if (pipe_.PollCommand(buffer, length) == ControlPipe::Poll::command) {
                    // The length from PollCommand bounds the copy, so the text does not depend on
                    // a terminator in the buffer.
                    std::string command(buffer, length);
                    {
                        // The command is recorded before the reply goes out. A client that has its
                        // answer can therefore rely on finding the command in Asked. The lock ends
                        // with this block and is not held while replying.
                        std::lock_guard<std::mutex> lock(mutex_);
                        asked_.push_back(command);
                    }
                    // Commands are matched as whole strings, and one without a script gets an
                    // error reply so that its client is not left waiting. The map does not change
                    // after construction, so reading it needs no lock.
                    auto reply = replies_.find(command);
                    pipe_.Reply(reply != replies_.end() ? reply->second.c_str() : "ERR unknown command");
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // The polling thread closes the pipe itself, so it cannot be closed in the middle of a
            // poll.
            pipe_.Destroy();
        });
    }
    ~ScriptedDriver() {
        // The flag has to be set before the join, or the loop would never end. The join must come
        // before the members go, since the thread uses them and destroying a thread that is still
        // joinable ends the process.
        stop_.store(true);
        thread_.join();
    }
    bool IsOpen() const { return pipe_.IsOpen(); }
    std::vector<std::string> Asked() {
        // Returns a copy made under the lock, so the caller can compare it while the thread goes
        // on adding.
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }

private:
    ControlPipe pipe_;
    std::map<std::string, std::string> replies_;
    std::mutex mutex_;
    std::vector<std::string> asked_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct RunningCase {
    const char *name;
    // The scripted answer to "status"; the next field answers "halolight status".
    std::string status;
    std::string leds;
    ctl::Verdict sensor;
    ctl::Verdict ipd;
    ctl::Verdict ledVerdict;
    // Text that the detail of the LEDs line must contain, such as the port, the host or the
    // board's error.
    const char *ledDetail;
};

void PrintTo(const RunningCase &c, std::ostream *out) {
    *out << c.name;
}

class DoctorRunningDriverTest : public ::testing::TestWithParam<RunningCase> {};

TEST_P(DoctorRunningDriverTest, ReportsWhatTheStatusSays) {
    const RunningCase &c = GetParam();
    DoctorFixture fixture;
    // Declared after the fixture and so destroyed before it: the thread has ended by the time the
    // fixture goes.
    ScriptedDriver driver(fixture.environment.endpointName, {{"status", c.status}, {"halolight status", c.leds}});
    ASSERT_TRUE(driver.IsOpen());
    auto checks = fixture.Checks();
    SCOPED_TRACE(Listing(checks));
    EXPECT_EQ(VerdictOf(checks, "driver"), ctl::Verdict::ok);
    EXPECT_EQ(VerdictOf(checks, "sensor"), c.sensor);
    EXPECT_EQ(VerdictOf(checks, "IPD"), c.ipd);
    std::string detail;
    EXPECT_EQ(VerdictOf(checks, "LEDs", &detail), c.ledVerdict);
    EXPECT_NE(detail.find(c.ledDetail), std::string::npos) << detail;
    // A missing sensor, IPD or board is at most a warning, so no row may produce a failure.
    EXPECT_FALSE(AnyFail(checks));
    // Doctor only asks: nothing that would change the driver's state.
    EXPECT_EQ(driver.Asked(), (std::vector<std::string>{"status", "halolight status"}));
}

// The replies are whole texts, so doctor's own parsing is tested too. In the second row
// hid=not_connected, ipd=unknown and conn: disabled each lead to one warning; in the third,
// ipd=64.0mm keeps the IPD ok while sensor and LEDs warn. The busy test uses row 0 as its healthy
// driver, so that row must stay first.
const RunningCase kRunning[] = {
    {"AllWell",
     "proximity=true hid=open source=algorithm prox_raw=812 cal=700 thresh=600 hyst=40 trim=0 averaged_prox=805 "
     "detected=true eff_thresh=600 samples=120 report_rate_ms=200 log_verbosity=0 moving_avg_length=8 ipd=63.5mm "
     "lh_config=loaded",
     "transport: usb\nconn:      open\nport     : ttyACM0\nbri:       128\nceiling:   50\nleds:      10\n",
     ctl::Verdict::ok, ctl::Verdict::ok, ctl::Verdict::ok, "ttyACM0"},
    {"NoSensorNoConfigNoBoard",
     "proximity=false hid=not_connected source=algorithm report_rate_ms=200 log_verbosity=0 moving_avg_length=8 "
     "ipd=unknown lh_config=not_loaded",
     "transport: usb\nconn:      disabled\nport     : \nbri:       0\nceiling:   50\nleds:      10\n"
     "err:       no board found\n",
     ctl::Verdict::warn, ctl::Verdict::warn, ctl::Verdict::warn, "no board found"},
    {"Reconnecting",
     "proximity=false hid=reconnecting source=manual prox_raw=0 cal=700 thresh=600 hyst=40 trim=0 averaged_prox=0 "
     "detected=false eff_thresh=600 samples=0 report_rate_ms=200 log_verbosity=0 moving_avg_length=8 ipd=64.0mm "
     "lh_config=loaded",
     "transport: ddp\nconn:      reconnecting\nhost     : 192.0.2.7\nbri:       0\nceiling:   50\nleds:      10\n",
     ctl::Verdict::warn, ctl::Verdict::ok, ctl::Verdict::warn, "192.0.2.7"},
};

INSTANTIATE_TEST_SUITE_P(Replies, DoctorRunningDriverTest, ::testing::ValuesIn(kRunning),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DoctorTest, BusyDriverIsAskedAgainAsByEveryClient) {
    // Another client (orvanectl watch) holds the pipe's one place when doctor asks. Let go at
    // doctor's first pause, the driver answers the next try; held on, doctor says it is busy
    // once its time is up. The place is taken before doctor asks, so its first try is refused.
    struct Case {
        const char *name;
        bool letGo;
        // How long doctor may go on trying. The row that lets go gets the generous event wait,
        // because it ends at the first success; the held row always uses up its time, so 200 ms
        // keeps it short.
        int busyWaitMs;
        ctl::Verdict driver;
        const char *says;
    };
    const Case cases[] = {
        {"LetGoWhileDoctorWaits", true, kEventWaitMs, ctl::Verdict::ok, "running"},
        {"HeldThroughout", false, 200, ctl::Verdict::warn, "busy with another client"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DoctorFixture fixture;
        ScriptedDriver driver(fixture.environment.endpointName,
                              {{"status", kRunning[0].status}, {"halolight status", kRunning[0].leds}});
        ASSERT_TRUE(driver.IsOpen());
        // Declared after the driver, so a holder that was never closed is closed before the driver
        // stops.
        platform::ControlClient holder;
        unsigned long error = 0;
        ASSERT_EQ(holder.Connect(fixture.environment.endpointName.c_str(), error), platform::ClientConnect::connected);
        int pauses = 0;
        fixture.environment.busyWaitMs = c.busyWaitMs;
        fixture.environment.busyPause = [&](int ms) {
            // The counter stands first in the condition so that it also rises in the row that
            // never lets go. Closing at the first pause proves that doctor was refused once and
            // then tried again.
            if (++pauses == 1 && c.letGo) {
                holder.Close();
            }
            // The pause has to take real time: the driver's thread needs it to notice that its
            // client has gone, and doctor's waiting time has to run out in the held row.
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        };
        auto checks = fixture.Checks();
        SCOPED_TRACE(Listing(checks));
        std::string detail;
        EXPECT_EQ(VerdictOf(checks, "driver", &detail), c.driver);
        EXPECT_NE(detail.find(c.says), std::string::npos) << detail;
        // Without this the first row would also pass if doctor had connected at once and the retry
        // had never been used.
        EXPECT_GE(pauses, 1) << "never found the pipe busy";
        if (c.letGo) {
            EXPECT_EQ(VerdictOf(checks, "LEDs"), ctl::Verdict::ok);
            // The refused tries must leave no trace: the driver sees each command once, however
            // often doctor had to connect.
            EXPECT_EQ(driver.Asked(), (std::vector<std::string>{"status", "halolight status"})) << "sent once each";
        }
    }
}

#if !defined(_WIN32)

// A hidraw node and a tty of our IDs under the fixture's sysfs and /dev, and a hidraw of
// another device.
void PlugDevices(DoctorFixture &fixture) {
    std::string sys = fixture.environment.sysfsRoot;
    // A HID device's sysfs folder is named bus:vendor:product.instance, so the IDs stand in the
    // path itself: vendor 1209, product 4F56.
    std::string sensor = Join(sys, "devices/usb1/1-2/1-2:1.0/0003:1209:4F56.0001");
    std::string mouse = Join(sys, "devices/usb1/1-3/1-3:1.0/0003:046D:C52B.0002");
    std::string board = Join(sys, "devices/usb1/1-1");
    fs::create_directories(sensor);
    fs::create_directories(mouse);
    // For the tty the IDs are not in the folder name. Its device link leads to the USB interface
    // 1-1:1.0, while idVendor and idProduct are files one level up, in the folder of the USB
    // device.
    fs::create_directories(Join(board, "1-1:1.0"));
    WriteText(Join(board, "idVendor"), "303a\n");
    WriteText(Join(board, "idProduct"), "1001\n");
    // The first element spells out the pair type, which lets the braced ones after it convert to
    // the same type.
    for (auto [node, device] : {std::pair<std::string, std::string>{"class/hidraw/hidraw3", sensor},
                                {"class/hidraw/hidraw1", mouse},
                                {"class/tty/ttyACM0", Join(board, "1-1:1.0")}}) {
        fs::create_directories(Join(sys, node));
        // sysfs links each class entry to its device under the name "device"; following that link
        // is the way from a node's name to its IDs.
        fs::create_symlink(device, Join(Join(sys, node), "device"));
    }
    for (const char *node : {"hidraw3", "hidraw1", "ttyACM0"}) {
        // Empty regular files serve as nodes, since these tests look at who may open them and at
        // no device traffic.
        WriteText(Join(fixture.environment.devRoot, node), "");
    }
}

TEST(DoctorDevicesTest, PluggedNodesAreCheckedForThisUser) {
    DoctorFixture fixture;
    PlugDevices(fixture);
    auto checks = fixture.Checks();
    SCOPED_TRACE(Listing(checks));
    std::string sensor;
    std::string board;
    EXPECT_EQ(VerdictOf(checks, "sensor device", &sensor), ctl::Verdict::ok);
    EXPECT_EQ(VerdictOf(checks, "board device", &board), ctl::Verdict::ok);
    // hidraw1 is plugged in too but belongs to the mouse, so doctor has to choose by ID and cannot
    // take the first node.
    EXPECT_NE(sensor.find("/dev/hidraw3 is readable"), std::string::npos) << sensor;
    EXPECT_NE(board.find("/dev/ttyACM0 is readable"), std::string::npos) << board;

    // Nodes only root may open, checked as another user (or, when not root, nodes of mode 000).
    for (const char *node : {"hidraw3", "ttyACM0"}) {
        // Root gets past the mode bits, so a root run leaves the nodes readable by root alone and
        // checks as another user. An ordinary user owns the files, and only mode 0 shuts the owner
        // out.
        chmod(Join(fixture.environment.devRoot, node).c_str(), geteuid() == 0 ? 0600 : 0);
    }
    auto failing = [&] {
        auto again = fixture.Checks();
        bool sensorFails = VerdictOf(again, "sensor device") == ctl::Verdict::fail;
        bool boardFails = VerdictOf(again, "board device") == ctl::Verdict::fail;
        // Both results are packed into one number, the sensor as 1 and the board as 2, so that a
        // single value can come back through RunAs. Only 3 means that both lines fail.
        return (sensorFails ? 1 : 0) + (boardFails ? 2 : 0);
    };
    EXPECT_EQ(geteuid() == 0 ? RunAs(kNobody, failing, [] {}) : failing(), 3);
}

TEST(DoctorDevicesTest, LibraryDependenciesAreResolvedOutsideThisProcess) {
    struct Case {
        const char *name;
        std::string linkedTo; // what the driver folder's shared object links to; empty: a file that is no library
        ctl::Verdict verdict;
        const char *detail;
        const char *advice;
    };
    // The file names below are appended directly, so this folder has to end with a separator.
    std::string bin = platform::ExecutableDirectory();
    // The last row's library links to a second one that the loader cannot find; the detail must
    // name that missing library and not the driver. The middle row keeps the fixture's text file,
    // which is no shared object.
    const Case cases[] = {
        {"TheBuiltDriver", bin + "driver_OrvaneProximity.so", ctl::Verdict::ok, "is found", ""},
        {"NotALibrary", "", ctl::Verdict::fail, "driver_OrvaneProximity.so", "reinstall"},
        {"DependencyMissing", bin + "liborvane_fixture_needs_vanished.so", ctl::Verdict::fail,
         "liborvane_fixture_vanished.so", "install the library named"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DoctorFixture fixture;
        fixture.environment.resolveSharedObjects = true;
        std::string library = Join(fixture.driver, ctl::kLibraryRelativePath);
        if (!c.linkedTo.empty()) {
            // create_symlink fails when the path exists, so the fixture's text file has to go
            // first.
            Remove(library);
            fs::create_symlink(c.linkedTo, library);
        }
        auto checks = fixture.Checks();
        std::string detail;
        EXPECT_EQ(VerdictOf(checks, "shared libraries", &detail), c.verdict) << detail;
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
        for (const ctl::Check &check : checks) {
            // The ok row's expected advice is empty and is not looked at; a search for empty text
            // would match anything.
            if (check.name == "shared libraries" && check.verdict != ctl::Verdict::ok) {
                EXPECT_NE(check.advice.find(c.advice), std::string::npos) << check.advice;
            }
        }
    }
}

#endif

} // namespace
} // namespace orvane::test
