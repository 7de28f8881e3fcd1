// The LED request path: latency from a request to its first byte at the simulated board, and
// the worker's CPU use while the link is open and nothing is asked.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "halolight/led_controller.h"
#include "halolight/wled_ddp_transport.h"
#include "halolight/wled_serial_transport.h"
#include "sim/ddp_receiver_sim.h"
#include "sim/loopback_board.h"
#include "sim/serial_peer_sim.h"
#include "sim/wled_http_sim.h"

namespace {

using orvane::halolight::LedController;
using orvane::sim::BoardEventKind;
using Clock = std::chrono::steady_clock;

// Takes the samples by value because it sorts them. A quantile is the element at q * (n - 1),
// rounded down: with 200 samples p50 is index 99 (from 99.5) and p99 is index 197 (from 197.01),
// with no interpolation.
void ReportPercentiles(benchmark::State &state, std::vector<double> samples) {
    // With no samples, size() - 1 would wrap to a huge index and back() would be undefined, so no
    // counters are set.
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters["p50_ms"] = at(0.50);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = samples.back();
}

// One request per iteration, each made once the previous frame has fully arrived.
void MeasureFirstByte(benchmark::State &state, LedController &controller, orvane::sim::WledBoardState &board,
                      BoardEventKind kind) {
    std::vector<double> samples;
    // Three bytes for each of the 10 that RequestFrame is told of; only the first byte changes
    // from one request to the next.
    std::vector<uint8_t> frame(30, 0);
    uint8_t value = 0;
    // Frames that arrived before the loop are counted here, so that events[seen] is the first one
    // caused by the coming request.
    size_t seen = board.EventsOf(kind).size();
    for (auto _ : state) {
        frame[0] = ++value;
        Clock::time_point asked = Clock::now();
        controller.RequestFrame(frame.data(), 10);
        if (!board.WaitForCount(kind, seen + 1, std::chrono::seconds(2))) {
            state.SkipWithError("frame did not arrive");
            return;
        }
        auto events = board.EventsOf(kind);
        double ms = std::chrono::duration<double, std::milli>(events[seen].at - asked).count();
        samples.push_back(ms);
        // Only the latency counts as the iteration's time, in seconds; the wait for the second
        // event below stays out of it.
        state.SetIterationTime(ms / 1000.0);
        // A request is taken to give two events of this kind. Waiting for the second keeps it from
        // being read as the first event of the next request, and seen then moves on by both.
        board.WaitForCount(kind, seen + 2, std::chrono::seconds(2));
        seen += 2;
    }
    ReportPercentiles(state, std::move(samples));
}

void BM_LedRequestToFirstByteDdp(benchmark::State &state) {
    orvane::sim::LoopbackBoard loopback;
    if (!loopback.Ready()) {
        state.SkipWithError("simulated board did not start");
        return;
    }
    orvane::sim::WledBoardState &board = loopback.state;
    LedController controller(
        std::make_unique<orvane::halolight::WledDdpTransport>(loopback.http->Port(), loopback.ddp->Port()), 255);
    if (!controller.Start("127.0.0.1")) {
        state.SkipWithError("link did not open");
        return;
    }
    controller.RequestPower(true);
    // Gives the power request time to go out, so that its work does not fall into the first
    // sample. MeasureFirstByte takes its starting count after this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    MeasureFirstByte(state, controller, board, BoardEventKind::DdpFrame);
    controller.Stop();
}
// The fixed count gives the percentiles 200 samples on each full run, whatever a single request
// costs.
BENCHMARK(BM_LedRequestToFirstByteDdp)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// Runs `measure` against a controller on the simulated serial board, on a pty in a temporary
// directory.
template <class Measure> void WithSerialBoard(benchmark::State &state, Measure measure) {
    // A writable array, since mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/orvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary directory");
        return;
    }
    std::string dir = pattern;
    // Declared outside the inner block, so it outlives the peer, which is built on it.
    orvane::sim::WledBoardState board;
    {
        orvane::sim::SerialPeerSim peer(board, dir + "/ttyACM3");
        // The transport's prefix and the name given to Start together spell the path that the peer
        // was given above.
        LedController controller(std::make_unique<orvane::halolight::WledSerialTransport>(dir + "/"), 255);
        // Start is tried only after Plug has succeeded; if either fails, the run is reported as
        // skipped and nothing is measured.
        if (peer.Plug() && controller.Start("ttyACM3")) {
            measure(controller, board);
        } else {
            state.SkipWithError("link did not open");
        }
        controller.Stop();
    }
    // rmdir removes only an empty directory, so it comes after the block has destroyed the
    // controller and the peer.
    rmdir(dir.c_str());
}

void BM_LedRequestToFirstByteSerial(benchmark::State &state) {
    WithSerialBoard(state, [&](LedController &controller, orvane::sim::WledBoardState &board) {
        controller.RequestPower(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        MeasureFirstByte(state, controller, board, BoardEventKind::SerialFrame);
    });
}
BENCHMARK(BM_LedRequestToFirstByteSerial)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

// As above, with pauses of 1.0 to 1.6 s between requests, so that the keep-alive resends the
// picture in between and requests meet it on the link.
void BM_LedRequestToFirstByteSerialKeepAlive(benchmark::State &state) {
    WithSerialBoard(state, [&](LedController &controller, orvane::sim::WledBoardState &board) {
        std::vector<double> samples;
        std::vector<uint8_t> frame(30, 0);
        uint8_t value = 0;
        // A fixed seed, so each run pauses by the same sequence.
        unsigned seed = 12345;
        for (auto _ : state) {
            // A linear congruential step that relies on unsigned wrap-around. The upper bits give
            // 0 to 599 ms on top of 1000: the first step gives 3554416254, whose upper half is
            // 54236, and 54236 % 600 is 236, so the first pause is 1236 ms.
            seed = seed * 1103515245u + 12345u;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 + (seed >> 16) % 600));
            frame[0] = ++value;
            Clock::time_point asked = Clock::now();
            controller.RequestFrame(frame.data(), 10);
            Clock::time_point arrived{};
            // Counting events, as MeasureFirstByte does, would not work here, because resent
            // frames come in between. The frame is known by its first byte instead: a resend of
            // the previous picture carries value - 1 and is passed over. With 40 iterations the
            // value does not repeat.
            bool ok = board.WaitUntil(
                [&](const std::vector<orvane::sim::BoardEvent> &events) {
                    for (const auto &event : events) {
                        if (event.kind == BoardEventKind::SerialFrame && event.at >= asked &&
                            event.pixels[0] == value) {
                            arrived = event.at;
                            return true;
                        }
                    }
                    return false;
                },
                std::chrono::seconds(2));
            if (!ok) {
                state.SkipWithError("frame did not arrive");
                return;
            }
            double ms = std::chrono::duration<double, std::milli>(arrived - asked).count();
            samples.push_back(ms);
            state.SetIterationTime(ms / 1000.0);
        }
        // What is left after two frames for each request: 40 requests and 100 frames would give
        // 20. It must be worked out before samples is moved from below.
        state.counters["keepalive_frames"] = static_cast<double>(board.EventsOf(BoardEventKind::SerialFrame).size()) -
                                             2.0 * static_cast<double>(samples.size());
        ReportPercentiles(state, std::move(samples));
    });
}
BENCHMARK(BM_LedRequestToFirstByteSerialKeepAlive)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// Counts the calling thread only, so work done on other threads does not enter the figure.
double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The network board's state check (one GET /json/state and its parse), made on this thread as
// the worker makes it: its CPU time, and that time as a share of a core at one check per period.
void BM_LedStateCheckCost(benchmark::State &state) {
    orvane::sim::LoopbackBoard loopback;
    if (!loopback.Ready()) {
        state.SkipWithError("simulated board did not start");
        return;
    }
    orvane::halolight::WledDdpTransport link(loopback.http->Port(), loopback.ddp->Port());
    if (!link.Open("127.0.0.1")) {
        state.SkipWithError("link did not open");
        return;
    }
    double cpu = 0;
    for (auto _ : state) {
        double before = ThreadCpuSeconds();
        Clock::time_point start = Clock::now();
        auto check = link.CheckBoard(true, orvane::sim::WledBoardState::kBootBrightness);
        // The iteration's time is wall time, waiting included, while the CPU time is summed apart
        // from it for the counters below.
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        cpu += ThreadCpuSeconds() - before;
        // Any answer but Same ends the run, so the average covers only checks that found the state
        // passed in.
        if (check != orvane::halolight::ILedTransport::Check::Same) {
            state.SkipWithError("the board's state was not read");
            return;
        }
    }
    const double perCheck = cpu / static_cast<double>(state.iterations());
    state.counters["cpu_us_per_check"] = perCheck * 1e6;
    // For example, 200 us of CPU per check at a period of one second would be 0.02 percent.
    state.counters["percent_of_core"] =
        100.0 * perCheck / std::chrono::duration<double>(LedController::kStateCheck).count();
}
BENCHMARK(BM_LedStateCheckCost)->UseManualTime()->Iterations(500)->Unit(benchmark::kMicrosecond);

// A link that is open and costs nothing, so only the worker's own waking is measured.
class IdleTransport : public orvane::halolight::ILedTransport {
public:
    // The assignment is also the result: the link is marked open and success is returned.
    bool Open(const char *) override { return open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    // This and the other sending calls report success at once, so the worker meets no failure to
    // react to.
    bool SendFrame(const uint8_t *, int32_t) override { return true; }
    bool SetBrightness(uint8_t) override { return true; }
    bool SetPower(bool) override { return true; }
    uint32_t LastError() const override { return 0; }

private:
    bool open_ = false;
};

// Counts the CPU time of all threads in the process. The worker runs on a thread of its own, which
// ThreadCpuSeconds called from the benchmark would miss.
double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_LedIdleWorkerCpu(benchmark::State &state) {
    LedController controller(std::make_unique<IdleTransport>(), 255);
    controller.Start("idle");
    double percent = 0;
    for (auto _ : state) {
        double cpu = ProcessCpuSeconds();
        Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double wall = std::chrono::duration<double>(Clock::now() - start).count();
        // For example, 2 ms of CPU in 2 s is 0.1 percent. The value is overwritten by each
        // iteration, so the counter holds the last one; one iteration is asked for.
        percent = 100.0 * (ProcessCpuSeconds() - cpu) / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_percent_of_core"] = percent;
    controller.Stop();
}
BENCHMARK(BM_LedIdleWorkerCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
