// The measured part of every RunFrame benchmark: frames after a warm-up on the lean host, with
// the heap allocations they made reported per frame, and beside them the floor: one
// non-blocking poll over the descriptors the frame's readiness check watches, so that each frame
// figure reads as a multiple of the one system call an idle frame cannot avoid.
#pragma once

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/bench/lean_host.h"
#include "control/control_pipe.h"
#include "halolight/daemon_pipe.h"
#include "platform/local_endpoint_path.h"
#include "tests/support/allocation_counter.h"

namespace orvane::bench {

// The driver's own sockets of both endpoints, as the frame loop's one poll takes them: the
// control endpoint's listening socket and its client, the daemon endpoint's client or, without
// one, its listening socket. Found by the path they are bound to (an accepted socket reports the
// listening path as its own; the benchmark's clients are unbound).
inline std::vector<pollfd> FrameDescriptors() {
    unsigned long error = 0;
    const std::string paths[2] = {platform::LocalEndpointPath(kControlPipeName, false, error),
                                  platform::LocalEndpointPath(halolight::kDaemonPipeName, false, error)};
    std::vector<int> listening[2], connected[2];
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return {};
    }
    while (dirent *entry = readdir(dir)) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || fd == dirfd(dir)) {
            continue;
        }
        sockaddr_un address{};
        socklen_t length = sizeof(address);
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
            address.sun_family != AF_UNIX) {
            continue;
        }
        int accepting = 0;
        socklen_t size = sizeof(accepting);
        getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &accepting, &size);
        for (int i = 0; i < 2; ++i) {
            if (!paths[i].empty() && paths[i] == address.sun_path) {
                (accepting != 0 ? listening[i] : connected[i]).push_back(static_cast<int>(fd));
            }
        }
    }
    closedir(dir);
    std::vector<pollfd> watched;
    for (int fd : connected[0]) {
        watched.push_back({fd, POLLIN, 0});
    }
    for (int fd : listening[0]) {
        watched.push_back({fd, POLLIN, 0});
    }
    for (int fd : connected[1].empty() ? listening[1] : connected[1]) {
        watched.push_back({fd, POLLIN, 0});
    }
    return watched;
}

inline double NanosecondsPerCall(std::chrono::steady_clock::duration elapsed, double calls) {
    return calls > 0 ? std::chrono::duration<double, std::nano>(elapsed).count() / calls : 0.0;
}

inline void MeasureRunFrame(benchmark::State &state, LeanDriver &driver) {
    driver.RunFrames(10);
    std::vector<pollfd> watched = FrameDescriptors();
    uint64_t before = test::AllocationCount();
    uint64_t beforeOnThread = test::ThreadAllocationCount();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        driver.Provider()->RunFrame();
    }
    auto framesTook = std::chrono::steady_clock::now() - start;
    // The whole process, the driver's worker threads included, and the host's frame thread alone;
    // both taken before the counters themselves allocate.
    double all = static_cast<double>(test::AllocationCount() - before);
    double onThread = static_cast<double>(test::ThreadAllocationCount() - beforeOnThread);
    double frames = static_cast<double>(state.iterations());
    state.counters["allocs_per_frame"] = all / frames;
    state.counters["frame_thread_allocs"] = onThread / frames;

    // As many polls as frames, right after them (the loop's timer has stopped), on the same
    // descriptors.
    start = std::chrono::steady_clock::now();
    for (benchmark::IterationCount i = 0; i < state.iterations(); ++i) {
        benchmark::DoNotOptimize(poll(watched.data(), static_cast<nfds_t>(watched.size()), 0));
    }
    double floorNs = NanosecondsPerCall(std::chrono::steady_clock::now() - start, frames);
    state.counters["polled_fds"] = static_cast<double>(watched.size());
    state.counters["floor_ns"] = floorNs;
    state.counters["x_floor"] = floorNs > 0 ? NanosecondsPerCall(framesTook, frames) / floorNs : 0.0;
}

} // namespace orvane::bench
