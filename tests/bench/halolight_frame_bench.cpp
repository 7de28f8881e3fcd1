// The Halolight in the frame loop: RunFrame with the LED controller running on the simulated
// serial board, and Init with no board present.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "tests/bench/frame_bench_support.h"
#include "sim/driver_harness.h"
#include "sim/serial_peer_sim.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_RunFrameWithLedController(benchmark::State &state) {
    char pattern[] = "/tmp/orvane-bench-board-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string dir = pattern;
    {
        orvane::sim::WledBoardState board;
        orvane::sim::SerialPeerSim peer(board, dir + "/ttyACM0");
        if (!peer.Plug()) {
            state.SkipWithError("no pty");
            return;
        }
        // Read by the test driver when it is loaded.
        setenv("ORVANE_SIM_DEVICE_DIR", (dir + "/").c_str(), 1);
        {
            orvane::bench::LeanDriver driver("driver_OrvaneProximity_test");
            driver.host.SetSetting("halolight_com_port", std::string("ttyACM0"));
            if (!driver.Loaded() || driver.Init() != vr::VRInitError_None ||
                !driver.host.HasLogLine("Halolight: online via USB on ttyACM0")) {
                state.SkipWithError("the LEDs did not come online");
            } else {
                orvane::bench::MeasureRunFrame(state, driver);
                driver.Cleanup();
            }
        }
        unsetenv("ORVANE_SIM_DEVICE_DIR");
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RunFrameWithLedController);

// The shipped driver with the default "usb" transport on a machine without the board: the port
// scan comes back empty and the Halolight waits for an arrival.
void BM_InitWithoutBoard(benchmark::State &state) {
    for (auto _ : state) {
        orvane::test::DriverHarness driver;
        if (!driver.Loaded()) {
            state.SkipWithError("driver did not load");
            return;
        }
        Clock::time_point start = Clock::now();
        driver.Init();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (!driver.host.HasLogLine("Halolight: disabled (reason=scan_no_match)")) {
            state.SkipWithError("unexpected Halolight outcome (is a board plugged in?)");
        }
        driver.Cleanup();
    }
}
BENCHMARK(BM_InitWithoutBoard)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
