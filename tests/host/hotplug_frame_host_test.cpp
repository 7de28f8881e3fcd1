// The loaded driver's frame loop while its hot-plug watcher re-initialises the Halolight on a
// board that arrives silent: a real kernel uevent starts the watcher, the port scan finds the
// board in a private sysfs tree, and its open (with the settling pause) runs while control-pipe
// commands keep arriving. No RunFrame may wait for that work.
//
// Linux only: the Windows build finds COM ports through SetupAPI, which lists none under Wine, so
// an arrival there ends at an empty scan and never reaches the slow open measured here.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "sim/driver_harness.h"
#include "tests/host/sim_driver.h"
#include "sim/serial_peer_sim.h"
#include "sim/sim_sensor.h"
#include "sim/wled_board_state.h"
#include "tests/support/uevent_trigger.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::ClientConnect;
using platform::ClientReceive;
using platform::ControlClient;

constexpr const char *kUeventPath = "/sys/class/tty/ttyS0/uevent";
constexpr const char *kScanLine = "Halolight hotplug: scan matched VID_303A&PID_1001 -> ttyACM0\n";
constexpr const char *kDoneLine = "Halolight: hotplug re-init succeeded on ttyACM0\n";

// The board's sysfs entry, as the kernel shows a CDC ACM port of a USB device.
void WriteSysfsEntry(const fs::path &sys) {
    fs::path device = sys / "devices/pci0000:00/usb1/1-1";
    fs::create_directories(device / "1-1:1.0/tty/ttyACM0");
    std::ofstream(device / "idVendor") << "303a\n";
    std::ofstream(device / "idProduct") << "1001\n";
    fs::create_directories(sys / "class/tty/ttyACM0");
    fs::create_directory_symlink("../../../devices/pci0000:00/usb1/1-1/1-1:1.0", sys / "class/tty/ttyACM0/device");
}

using orvane::test::TriggerUevent;

struct Reply {
    Clock::time_point sent;
    Clock::time_point at;
    std::string command;
    std::string text;
};

// A control client that keeps sending "halolight status" and "halolight fill ..." in turn, one
// connection each, as orvanectl would, until told to stop.
class CommandStream {
public:
    void Start() {
        thread_ = std::thread([this] { Run(); });
    }
    void RequestStop() { stop_ = true; }
    bool Finished() const { return finished_.load(); }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    std::vector<Reply> Replies() {
        std::lock_guard<std::mutex> guard(lock_);
        return replies_;
    }

private:
    void Run() {
        static const char *const kCommands[] = {"halolight status", "halolight fill ff8000"};
        for (size_t n = 0; !stop_.load(); ++n) {
            const std::string command = kCommands[n % 2];
            ControlClient client;
            unsigned long error = 0;
            ClientConnect connected = client.Connect(kControlPipeName, error);
            if (connected != ClientConnect::connected) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            std::string text;
            Clock::time_point sent = Clock::now();
            if (client.Send(command.data(), command.size()) && client.Receive(text, 1000) == ClientReceive::message) {
                std::lock_guard<std::mutex> guard(lock_);
                replies_.push_back({sent, Clock::now(), command, text});
            }
            client.Close();
        }
        finished_ = true;
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex lock_;
    std::vector<Reply> replies_;
};

class HotplugFrameHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0 || access(kUeventPath, W_OK) != 0) {
            GTEST_SKIP() << "needs root and " << kUeventPath << " to make the kernel send a tty uevent";
        }
        PrivateRuntimeDirectory();
        char pattern[] = "/tmp/orvane-hotplug-frame-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "dev");
        fs::create_directories(root / "sys/class/tty");
        // Read by the test driver when it is loaded.
        setenv("ORVANE_SIM_DEVICE_DIR", (root / "dev").string().append("/").c_str(), 1);
        setenv("ORVANE_SIM_SYSFS_ROOT", (root / "sys").string().c_str(), 1);
        LoadSimDriver(driver, sensor);
        unsetenv("ORVANE_SIM_DEVICE_DIR");
        unsetenv("ORVANE_SIM_SYSFS_ROOT");
        ASSERT_FALSE(HasFatalFailure());
        driver->host.recordSettingReads = false;
        driver->host.SetLogSink([this](const std::string &line) {
            std::lock_guard<std::mutex> guard(marksLock);
            if (line == kScanLine && scanAt == Clock::time_point{}) {
                scanAt = Clock::now();
            } else if (line == kDoneLine && doneAt == Clock::time_point{}) {
                doneAt = Clock::now();
            }
        });
    }
    void TearDown() override {
        // The sensor's reader must run free before Cleanup can join it.
        if (sensor != nullptr) {
            sensor->RunFree();
        }
        if (driver && driver->Initialized()) {
            driver->Cleanup();
        }
        ReleaseSimDriver(driver, sensor);
        board.reset();
        if (!root.empty()) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    }

    // Sends the tty "add" uevent until the watcher has seen one (`seen`), running `frame` between
    // looks: one sent before the watcher's socket was bound is lost.
    template <typename Seen, typename Frame> bool ArriveUntilSeen(Seen seen, Frame frame) {
        for (auto until = Clock::now() + kEventWait; Clock::now() < until;) {
            if (!TriggerUevent(kUeventPath, "add")) {
                return false;
            }
            for (auto next = Clock::now() + 2s; Clock::now() < next;) {
                frame();
                if (seen()) {
                    return true;
                }
            }
        }
        return false;
    }
    bool ScanSeen() {
        std::lock_guard<std::mutex> guard(marksLock);
        return scanAt != Clock::time_point{};
    }

    fs::path root;
    std::unique_ptr<DriverHarness> driver;
    sim::SimSensor *sensor = nullptr;
    sim::WledBoardState boardState;
    std::unique_ptr<sim::SerialPeerSim> board;
    std::mutex marksLock;
    Clock::time_point scanAt{};
    Clock::time_point doneAt{};
};

TEST_F(HotplugFrameHostTest, NoRunFrameWaitsForAReinitialisationOnASilentBoard) {
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    ASSERT_TRUE(driver->host.HasLogLine("Halolight: disabled (reason=scan_no_match); registering hotplug watcher\n"));

    // The board arrives and never reads what it is sent.
    board = std::make_unique<sim::SerialPeerSim>(boardState, (root / "dev/ttyACM0").string());
    ASSERT_TRUE(board->Plug());
    board->SetReading(false);
    WriteSysfsEntry(root / "sys");

    struct Frame {
        Clock::time_point start;
        Clock::duration length;
        bool preempted; // the scheduler's time, not the frame's own
    };
    std::vector<Frame> frames;
    frames.reserve(20000);
    auto involuntarySwitches = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nivcsw;
    };
    auto frame = [&] {
        const long switches = involuntarySwitches();
        Clock::time_point start = Clock::now();
        driver->RunFrame();
        frames.push_back({start, Clock::now() - start, involuntarySwitches() != switches});
        std::this_thread::sleep_for(1ms);
    };

    CommandStream commands;
    commands.Start();
    // The stream is being served before the arrival.
    for (auto after = Clock::now() + 50ms; Clock::now() < after;) {
        frame();
    }
    Clock::time_point arrival = Clock::now();
    ASSERT_TRUE(ArriveUntilSeen([this] { return ScanSeen(); }, frame)) << "the watcher never saw an arrival";
    bool done = false;
    auto until = Clock::now() + kEventWait;
    while (!done && Clock::now() < until) {
        frame();
        std::lock_guard<std::mutex> guard(marksLock);
        done = doneAt != Clock::time_point{};
    }
    // A little longer, so commands meet the published controller too.
    for (auto after = Clock::now() + 200ms; Clock::now() < after;) {
        frame();
    }
    commands.RequestStop();
    // Frames go on until the client's last exchange is answered.
    for (auto after = Clock::now() + kEventWait; !commands.Finished() && Clock::now() < after;) {
        frame();
    }
    commands.Join();
    ASSERT_TRUE(done) << "the watcher never re-initialised on the arrival";

    Clock::time_point scan;
    {
        std::lock_guard<std::mutex> guard(marksLock);
        scan = scanAt;
    }
    ASSERT_NE(scan, Clock::time_point{});
    // The slow part ran: at least the port's settling pause lies between the scan and the publish.
    EXPECT_GE(doneAt - scan, 150ms);

    Clock::duration longest{};
    Clock::duration longestReinit{};
    Clock::duration longestInside{};
    size_t framesInside = 0;
    for (const Frame &f : frames) {
        if (f.start + f.length >= scan && f.start <= doneAt) {
            ++framesInside; // preempted or not: the frame thread got through it
        }
        if (f.preempted) {
            continue;
        }
        longest = std::max(longest, f.length);
        if (f.start + f.length >= arrival && f.start <= doneAt) {
            longestReinit = std::max(longestReinit, f.length);
        }
        if (f.start + f.length >= scan && f.start <= doneAt) {
            longestInside = std::max(longestInside, f.length);
        }
    }
    size_t answeredInside = 0;
    bool filledAfter = false;
    bool openAfter = false;
    for (const Reply &r : commands.Replies()) {
        if (r.sent > scan && r.at < doneAt) {
            ++answeredInside;
        } else if (r.at > doneAt) {
            filledAfter = filledAfter || r.text == "OK fill=FF8000 leds=10";
            openAfter = openAfter || r.text.find("conn:      open\n") != std::string::npos;
        }
    }
    auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::printf("longest unpreempted RunFrame during a hot-plug re-init on a silent board: %.1f us from the uevent to "
                "the publish "
                "(%.0f ms), %.1f us in its slow part from scan to publish (%.0f ms, %zu frames, %zu commands "
                "answered); longest of all %zu frames: %.1f us\n",
                us(longestReinit), us(doneAt - arrival) / 1000.0, us(longestInside), us(doneAt - scan) / 1000.0,
                framesInside, answeredInside, frames.size(), us(longest));
    // A command sent after the scan was answered by a frame before the publish: with a lock held
    // across the opens, its frame would have waited for the publish. How long frames took is a
    // figure, not a verdict: a loaded machine stretches them.
    EXPECT_GT(answeredInside, 0u);
    EXPECT_TRUE(filledAfter);
    EXPECT_TRUE(openAfter);
}

// A board plugged in after start-up gets the companion daemon, as one there at start-up does: the
// daemon built next to the test driver greets and then shows the absent colour (ff4000, scaled
// by the ceiling of 50) on the strip.
TEST_F(HotplugFrameHostTest, ABoardPluggedInLateGetsTheCompanionDaemon) {
    ASSERT_EQ(driver->Init(), vr::VRInitError_None);
    ASSERT_TRUE(driver->host.HasLogLine("Halolight: disabled (reason=scan_no_match); registering hotplug watcher\n"));
    EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon spawned"), 0u);
    board = std::make_unique<sim::SerialPeerSim>(boardState, (root / "dev/ttyACM0").string());
    ASSERT_TRUE(board->Plug());
    WriteSysfsEntry(root / "sys");
    auto frame = [this] {
        driver->RunFrame();
        std::this_thread::sleep_for(5ms);
    };
    ASSERT_TRUE(ArriveUntilSeen([this] { return ScanSeen(); }, frame)) << "the watcher never saw an arrival";
    std::array<uint8_t, 30> absent{};
    for (size_t i = 0; i < absent.size(); i += 3) {
        absent[i] = 50;
        absent[i + 1] = 12;
    }
    bool shown = false;
    for (auto until = Clock::now() + kEventWait; !shown && Clock::now() < until;) {
        frame();
        shown = boardState.Picture() == absent;
    }
    std::vector<std::string> lines = driver->host.LogLines();
    auto done = std::find(lines.begin(), lines.end(), std::string(kDoneLine));
    ASSERT_NE(done, lines.end()) << ::testing::PrintToString(lines);
    EXPECT_TRUE(std::any_of(done, lines.end(), [](const std::string &line) {
        return line.rfind("Halolight: daemon spawned (pid=", 0) == 0;
    }));
    EXPECT_TRUE(shown) << "the daemon's picture never reached the strip";
    sensor->RunFree();
    driver->Cleanup();
    EXPECT_EQ(driver->host.CountLogLines("Halolight: daemon spawned"), 1u);
    EXPECT_TRUE(driver->host.HasLogLine("Halolight: daemon stopped gracefully\n"));
}

} // namespace
} // namespace orvane::test

#endif
