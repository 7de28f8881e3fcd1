// RunFrame of the shipped driver with its control pipe idle: no client, and a client that is
// connected but sends nothing.
#include <benchmark/benchmark.h>

#include "tests/bench/frame_bench_support.h"

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "tests/support/control_test_endpoint.h"

namespace {

void RunFrames(benchmark::State &state, bool withClient) {
    orvane::test::PrivateRuntimeDirectory();
    orvane::bench::LeanDriver driver;
    if (!driver.Loaded() || driver.Init() != vr::VRInitError_None) {
        state.SkipWithError("driver did not load");
        return;
    }
    if (!driver.host.HasLogLine("Pipe: Created ")) {
        state.SkipWithError("no control pipe");
        return;
    }
    orvane::platform::ControlClient client;
    if (withClient) {
        unsigned long error = 0;
        if (client.Connect(orvane::kControlPipeName, error) != orvane::platform::ClientConnect::connected) {
            state.SkipWithError("client could not connect");
            return;
        }
    }
    orvane::bench::MeasureRunFrame(state, driver);
    client.Close();
    driver.Cleanup();
}

void BM_RunFrameControlPipeNoClient(benchmark::State &state) {
    RunFrames(state, false);
}
void BM_RunFrameControlPipeSilentClient(benchmark::State &state) {
    RunFrames(state, true);
}

BENCHMARK(BM_RunFrameControlPipeNoClient)->Repetitions(5)->ReportAggregatesOnly(true);
// Each run stays well under the second after which a silent client is let go.
BENCHMARK(BM_RunFrameControlPipeSilentClient)->MinTime(0.2)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
