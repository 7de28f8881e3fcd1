// RunFrame with everything a full start brings: the sensor's reader, the LED controller on the
// simulated serial board, the companion daemon running, and both pipes idle (no control client;
// the daemon pipe listening, or with a daemon connected that sends nothing).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/bench/frame_bench_support.h"
#include "halolight/daemon_pipe.h"
#include "platform/control_client.h"
#include "sim/driver_harness.h"
#include "sim/serial_peer_sim.h"
#include "sim/sim_sensor.h"
#include "tests/support/control_test_endpoint.h"

namespace {

namespace fs = std::filesystem;

void RunFrames(benchmark::State &state, bool daemonConnected) {
    orvane::test::PrivateRuntimeDirectory();
    char pattern[] = "/tmp/orvane-bench-daemon-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    fs::path dir = pattern;
    {
        // The test driver with a stand-in daemon that stays quiet beside it.
        std::string library = orvane::platform::DriverLibraryFileName("driver_OrvaneProximity_test");
        fs::copy_file(orvane::test::BuiltLibraryPath("driver_OrvaneProximity_test"), dir / library);
        fs::copy_file(orvane::platform::ExecutableDirectory() + "orvane_standin_daemon", dir / "orvane_halolight_ctl");
        setenv("ORVANE_STANDIN", "ignore", 1);
        orvane::sim::WledBoardState board;
        orvane::sim::SerialPeerSim peer(board, (dir / "ttyACM0").string());
        orvane::sim::SimSensor *sim = orvane::sim::LoadSimSensor();
        if (!peer.Plug() || sim == nullptr) {
            state.SkipWithError("no pty or no simulated sensor");
            return;
        }
        sim->Reset();
        sim->SetFlash(orvane::sim::FlashImage().Text(0x08, "OV2-0001").Bytes());
        // A steady reading: a change of presence would be logged, and the fake host's record of
        // that line is an allocation of its own on the frame's thread.
        sim->SetValueCurve([](uint64_t) { return static_cast<uint16_t>(200); });
        setenv("ORVANE_SIM_DEVICE_DIR", (dir.string() + "/").c_str(), 1);
        {
            orvane::bench::LeanDriver driver((dir / library).string());
            driver.host.SetSetting("halolight_com_port", std::string("ttyACM0"));
            driver.host.SetSetting("report_rate_ms", int32_t{50});
            orvane::platform::ControlClient daemon;
            unsigned long error = 0;
            if (!driver.Loaded() || driver.Init() != vr::VRInitError_None ||
                !driver.host.HasLogLine("Halolight: daemon spawned") ||
                !driver.host.HasLogLine("Halolight: daemon pipe created")) {
                state.SkipWithError("the LEDs, the daemon or its pipe did not come up");
            } else if (daemonConnected && daemon.Connect(orvane::halolight::kDaemonPipeName, error, true) !=
                                              orvane::platform::ClientConnect::connected) {
                state.SkipWithError("no daemon connection");
            } else {
                orvane::bench::MeasureRunFrame(state, driver);
                driver.Cleanup();
            }
        }
        unsetenv("ORVANE_SIM_DEVICE_DIR");
        sim->Reset();
    }
    fs::remove_all(dir);
}

void BM_RunFrameBothPipesIdleNoDaemonClient(benchmark::State &state) {
    RunFrames(state, false);
}
void BM_RunFrameBothPipesIdleSilentDaemon(benchmark::State &state) {
    RunFrames(state, true);
}

BENCHMARK(BM_RunFrameBothPipesIdleNoDaemonClient)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RunFrameBothPipesIdleSilentDaemon)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
