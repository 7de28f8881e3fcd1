// One whole run through the loaded driver with everything present: the sensor, the LED board,
// the companion daemon and its pipe. Every log line and the host calls, in order.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "control/control_pipe.h"
#include "halolight/daemon_pipe.h"
#include "platform/control_client.h"
#include "tests/daemon/daemon_test_support.h"
#include "sim/driver_harness.h"
#include "tests/host/sim_driver.h"
#include "sim/lighthouse_fixture.h"
#include "sim/loopback_board.h"
#include "sim/sim_sensor.h"
#include "tests/support/event_wait.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// Lines as they arrive, apart by the thread that logged them, with what varies from run to run
// (process ids, endpoint paths) replaced.
class ThreadLines {
public:
    // Must be constructed on the thread that will call the driver, because that thread's id
    // decides which list a line goes into.
    explicit ThreadLines(FakeHost &host) : hostThread_(std::this_thread::get_id()) {
        host.SetLogSink([this](const std::string &line) {
            // The sink is called from the host thread and from the driver's own threads, so both
            // lists are guarded by the one lock.
            std::lock_guard<std::mutex> guard(lock_);
            // For example, "pid=4321" becomes "pid=N", so the expected lists can hold fixed text.
            std::string text = std::regex_replace(line, std::regex("pid=[0-9]+"), "pid=N");
            // Drops the directory in front of an endpoint name: "Pipe: Created
            // /some/dir/orvane_proximity_ctl" becomes "Pipe: Created <dir>orvane_proximity_ctl".
            // The captured word goes back through $1, so its upper or lower case stays part of the
            // comparison.
            text = std::regex_replace(text, std::regex("(Created|created) [^ \n]*orvane_"), "$1 <dir>orvane_");
            (std::this_thread::get_id() == hostThread_ ? host_ : other_).push_back(text);
        });
    }
    // The host thread's lines since the last call.
    std::vector<std::string> TakeHost() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> lines;
        // Swapping with an empty vector hands over the lines and clears the list in one step under
        // the lock, so no line is lost or returned twice between two calls.
        lines.swap(host_);
        return lines;
    }
    // Returns a copy and clears nothing. These lines arrive at moments the host thread doesn't
    // control, so the test compares them once, as a whole, near its end.
    std::vector<std::string> Others() {
        std::lock_guard<std::mutex> guard(lock_);
        return other_;
    }

private:
    std::thread::id hostThread_;
    std::mutex lock_;
    std::vector<std::string> host_;
    std::vector<std::string> other_;
};

std::string DriverBesideStandin() {
    namespace fs = std::filesystem;
    fs::path dir = TempFile("driver");
    fs::create_directories(dir);
    std::string library = platform::DriverLibraryFileName("driver_OrvaneProximity_test");
    fs::copy_file(BuiltLibraryPath("driver_OrvaneProximity_test"), dir / library);
    fs::copy_file(StandinPath(), dir / ExecutableName("orvane_halolight_ctl"));
    return (dir / library).string();
}

// Whole lists are compared, so a line that is missing, extra or out of place fails the test.
// TakeHost empties its list, which makes each comparison cover just the step before it; a step
// that leaves lines untaken would spill them into the next one.
TEST(FullSequenceTest, EveryStepOfInitFramesAndCleanupInOrder) {
    // The whole sequence runs again when the system refused a start before the program ran.
    bool refused = false;
    // The second callable tells whether the attempt met a refused start, and the third clears the
    // flag so that an old refusal doesn't count against a new attempt.
    RetryRefusedStarts(
        [&] {
            // Declared first and therefore destroyed last, so these variables get their old values
            // back only after the driver and the fixtures below are gone.
            sim::EnvironmentRestorer environment{{"XDG_CONFIG_HOME", "LOCALAPPDATA", "TMP", "TEMP"}};
            std::string root = TempFile("runtime");
            sim::LighthouseFixture runtime(root, "LHR-ABC123");
            ASSERT_TRUE(runtime.Ready()) << runtime.Error();
            runtime.Export();
#if defined(_WIN32)
            sim::SetProcessEnvironment("TMP", root);
            sim::SetProcessEnvironment("TEMP", root);
#endif
            sim::LoopbackBoard board;
            ASSERT_TRUE(board.Ready());
            // The loopback board's actual ports are handed over through the environment, and this
            // is done before the library is loaded.
            SetEnv("ORVANE_SIM_WLED_HTTP_PORT", std::to_string(board.http->Port()));
            SetEnv("ORVANE_SIM_WLED_DDP_PORT", std::to_string(board.ddp->Port()));
            SetEnv("ORVANE_STANDIN", "eof");
            auto driver = std::make_unique<DriverHarness>(DriverBesideStandin());
            ASSERT_TRUE(driver->Loaded()) << driver->LoadError();
            sim::SimSensor *sensor = sim::LoadSimSensor();
            ASSERT_NE(sensor, nullptr);
            sensor->Reset();
            // From here sensor time moves only through AdvanceBy, so a reading happens when the
            // test asks for it. It is set before Init because Init starts the reader thread.
            sensor->UseVirtualTime();
            // Also when an assertion ends the test early: the reader may stop only on free-running time.
            // It notes, as it goes, whether a start of the daemon or the tool was refused before it ran.
            struct Release {
                // A reference to the pointer itself, not to the harness, so the destructor can see
                // whether a driver is still held and pass the owner on to ReleaseSimDriver.
                std::unique_ptr<DriverHarness> &driver;
                sim::SimSensor *sensor;
                bool &refused;
                ~Release() {
                    // The log is read before ReleaseSimDriver, while the host that holds it is
                    // still there. The leading "refused ||" keeps a refusal that was noted
                    // earlier.
                    refused = refused || (driver && LogsRefusedStart(driver->host.LogLines()));
                    ReleaseSimDriver(driver, sensor);
                }
            } release{driver, sensor, refused};
            // Both values come back in the log: 1000 as the threshold the reader thread reports,
            // and OV2-0100 as the serial that identifies an Orvane 2 with IPD enabled.
            sensor->SetFlash(sim::FlashImage().U16(0x0B, 1000).Text(0x08, "OV2-0100").Bytes());
            FakeHost &host = driver->host;
            host.SetSetting("report_rate_ms", int32_t{50});
            // With an average over one sample, a single reading of 3000 gives avg=3000 at once. A
            // longer window could mix in earlier, lower readings.
            host.SetSetting("moving_avg_length", int32_t{1});
            host.SetSetting("halolight_transport", std::string("ddp"));
            host.SetSetting("halolight_ddp_host", std::string("127.0.0.1"));
            host.SetHmdFloatProperty(vr::Prop_UserIpdMeters_Float, 0.0635f);
            // The same serial the runtime fixture was built with, so the config lookup during Init
            // finds that fixture's file.
            host.SetHmdStringProperty(vr::Prop_SerialNumber_String, "LHR-ABC123");
            ThreadLines lines(host);

            ASSERT_EQ(driver->Init(), vr::VRInitError_None);
            ASSERT_TRUE(sensor->AdvanceBy(0));
            // The brightness ceiling of 50 and the empty com_port were not set above, so they show
            // the defaults. The sensor reader, the LED output, the daemon and both pipes are
            // started before the IPD lines, and the success line closes the list.
            EXPECT_EQ(lines.TakeHost(),
                      (std::vector<std::string>{
                          "Orvane Proximity driver initializing\n",
                          "Config: report_rate_ms=50, log_verbosity=0, moving_avg_length=1\n",
                          "HID: Starting reader thread (rate=50ms)\n",
                          "Halolight: transport=ddp ddp_host='127.0.0.1' ceiling=50 com_port=''\n",
                          "Halolight: online via DDP on 127.0.0.1\n",
                          "Halolight: daemon spawned (pid=N)\n",
                          "Pipe: Created <dir>orvane_proximity_ctl\n",
                          "Halolight: daemon pipe created <dir>orvane_halolight_daemon (restricted DACL)\n",
                          "IPD: Initial IPD from HMD container: 0.0635m (63.5mm)\n",
                          "IPD: Got serial from SteamVR property: LHR-ABC123\n",
                          "IPD: Attempting config load from: " + runtime.ConfigPath() + "\n",
                          "IPD: Read config file (541 bytes): " + runtime.ConfigPath() + "\n",
                          "IPD: Cached rotations L pitch=-0.00 yaw=5.00 roll=-0.00  R pitch=-0.00 "
                          "yaw=-5.00 roll=-0.00\n",
                          "IPD: Lighthouse config loaded successfully from " + runtime.ConfigPath() + "\n",
                          "Orvane Proximity driver initialized successfully\n",
                      }));
            // Driver input is not among these requests; it is first asked for by a frame, which is
            // checked further down.
            EXPECT_EQ(host.requestedInterfaces,
                      (std::vector<std::string>{"IVRServerDriverHost_006", "IVRSettings_003", "IVRProperties_001",
                                                "IVRDriverLog_001", "IVRDriverManager_001", "IVRResources_001"}));
            // The fake host records a read as section, slash and key, so the expected entries are
            // built in the same form.
            const std::string section = std::string(kDriverSection) + "/";
            EXPECT_EQ(host.settingReads,
                      (std::vector<std::string>{section + "report_rate_ms", section + "log_verbosity",
                                                section + "moving_avg_length", section + "halolight_brightness_ceiling",
                                                section + "halolight_com_port", section + "halolight_transport",
                                                section + "halolight_ddp_host"}));
            EXPECT_EQ(host.propertyReads, (std::vector<vr::ETrackedDeviceProperty>{vr::Prop_UserIpdMeters_Float,
                                                                                   vr::Prop_SerialNumber_String}));

            // The first frames: the presence component, then the headset model from the sensor's flash.
            driver->RunFrames(5);
            // The presence component first, then the IPD slider's three.
            std::vector<std::string> paths;
            for (const ComponentRecord &component : host.components) {
                paths.push_back(component.path);
            }
            ASSERT_EQ(paths, (std::vector<std::string>{"/proximity", "/input/ipd/value", "/input/ipd_adjust/value",
                                                       "/input/eye_distance/value"}));
            // The host hands out the handles, so they are taken from its records instead of being
            // written as fixed numbers. The assert above has already made sure that indexes 0 to 3
            // exist.
            const vr::VRInputComponentHandle_t handle = host.components[0].handle;
            EXPECT_EQ(lines.TakeHost(),
                      (std::vector<std::string>{
                          "Proximity: Created /proximity component on HMD (handle=" + std::to_string(handle) + ")\n",
                          "HMD Serial: OV2-0100 -> Orvane 2 (IPD enabled)\n",
                          "IPD Slider: SetFloatProperty(IpdUIRangeMin=0.048) err=0\n",
                          "IPD Slider: SetFloatProperty(IpdUIRangeMax=0.075) err=0\n",
                          "IPD Slider: SetBoolProperty(DriverDisplaysIPDChanges=false) err=0\n",
                          "IPD Slider: CreateScalarComponent(/input/ipd/value) err=0 handle=" +
                              std::to_string(host.components[1].handle) + "\n",
                          "IPD Slider: CreateScalarComponent(/input/ipd_adjust/value) err=0 handle=" +
                              std::to_string(host.components[2].handle) + "\n",
                          "IPD Slider: CreateScalarComponent(/input/eye_distance/value) err=0 handle=" +
                              std::to_string(host.components[3].handle) + "\n"}));
            EXPECT_EQ(host.requestedInterfaces.back(), "IVRDriverInput_003");

            // A daemon's LED command, from connection to disconnection.
            platform::ControlClient daemon;
            unsigned long error = 0;
            ASSERT_EQ(daemon.Connect(halolight::kDaemonPipeName, error, true), platform::ClientConnect::connected);
            // 21 is the length of the text without its terminating zero.
            ASSERT_TRUE(daemon.Send("halolight fill 00ff00", 21));
            // Thirty bytes are ten LEDs of three bytes each, with green at offsets 1, 4 and so on
            // up to 28. Full green, ff, scaled by the ceiling of 50 arrives as 50, and the other
            // two colours stay 0.
            std::array<uint8_t, 30> green{};
            for (size_t i = 1; i < green.size(); i += 3) {
                green[i] = 50;
            }
            // Frames have to keep running because the pipe is served from them, as its lines on
            // the host thread show. The picture then travels to the board over the network, so the
            // loop polls until a deadline and leaves the verdict to the check after it.
            auto deadline = std::chrono::steady_clock::now() + kEventWait;
            while (board.state.Picture() != green && std::chrono::steady_clock::now() < deadline) {
                driver->RunFrame();
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_EQ(board.state.Picture(), green);
            daemon.Close();
            // The driver notices the closed connection only when a frame looks at the pipe again.
            driver->RunFrames(2);
            EXPECT_EQ(lines.TakeHost(), (std::vector<std::string>{"Halolight: daemon pipe client connected\n",
                                                                  "Halolight: daemon pipe client disconnected\n"}));

            // Presence: one reading over the threshold reaches the component once.
            sensor->SetValue(3000);
            // One report interval at the configured 50 ms, enough for one new reading.
            ASSERT_TRUE(sensor->AdvanceBy(50));
            // Five frames see the same detected state, yet the host must get one update: the
            // component is written on a change, not on every frame.
            driver->RunFrames(5);
            EXPECT_EQ(lines.TakeHost(), (std::vector<std::string>{"Proximity: UpdateBooleanComponent(true) = 0\n"}));
            ASSERT_EQ(host.booleanUpdates.size(), 1u);
            EXPECT_EQ(host.booleanUpdates[0].handle, handle);
            EXPECT_TRUE(host.booleanUpdates[0].value);

            // An IPD change from the runtime: both eye transforms, the property and the setting.
            host.QueueIpdEvent(0.064f);
            driver->RunFrame();
            EXPECT_EQ(lines.TakeHost(),
                      (std::vector<std::string>{"IPD Event: VREvent_IpdChanged ipd=0.0640m (64.0mm)\n"}));
            ASSERT_EQ(host.eyeToHead.size(), 1u);
            // Each eye sits half the IPD from the centre: 0.064 m gives 0.032 m, negative along x
            // for the left eye and positive for the right. Element [0][3] is the x translation.
            EXPECT_FLOAT_EQ(host.eyeToHead[0].left.m[0][3], -0.032f);
            EXPECT_FLOAT_EQ(host.eyeToHead[0].right.m[0][3], 0.032f);

            // The reader thread's own lines, in their order.
            EXPECT_EQ(lines.Others(),
                      (std::vector<std::string>{
                          "HID: Device opened/reconnected\n",
                          "HID: Calibration: cal=0 thresh=1000 hyst=100 trim=0\n",
                          "HID: proximity_threshold=1000 (from flash)\n",
                          "Proximity: Algorithm reset (cal=0, thresh=1000, hyst=100, trim=0, eff_thresh=1000)\n",
                          "HID: Report rate set to 50ms\n",
                          "Proximity: person_detected changed to true (avg=3000, thresh=1000)\n",
                      }));

            // Must come before Cleanup, which waits for the reader thread to end; under virtual
            // time that thread would be waiting for an advance that nobody makes.
            sensor->RunFree();
            driver->Cleanup();
            // The headset config is written here and not at the IPD event, whose step logged only
            // the event itself. The value is the 64.0mm from that event, not the 63.5mm found at
            // Init. After it the control pipe, the daemon, the daemon's pipe and the sensor are
            // shut down in that order.
            EXPECT_EQ(lines.TakeHost(),
                      (std::vector<std::string>{"IPD Persist: Found lighthouse_console at " + runtime.ToolPath() + "\n",
                                                "IPD Persist: Downloading config for LHR-ABC123\n",
                                                "IPD Persist: Uploading modified config (64.0mm)\n",
                                                "IPD Persist: Successfully wrote 64.0mm to headset config\n",
                                                "Pipe: Destroyed\n", "Halolight: daemon stopped gracefully\n",
                                                "Halolight: daemon pipe destroyed\n", "HID: Device closed\n"}));
            // The blackout at the LED controller's stop.
            EXPECT_EQ(board.state.Picture(), (std::array<uint8_t, 30>{}));
        },
        [&] { return refused; }, [&] { refused = false; });
}

} // namespace
} // namespace orvane::test
