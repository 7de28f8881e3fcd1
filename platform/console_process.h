// A console tool run as a child with its standard input and output on two pipes, and nothing
// else inherited: the lighthouse console.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace orvane::platform {

class ConsoleProcess {
public:
    enum class StartResult { ok, pipeFailed, spawnFailed };

    ConsoleProcess() = default;
    // Closes the pipes; a child still running is killed and reaped.
    ~ConsoleProcess();
    ConsoleProcess(const ConsoleProcess &) = delete;
    ConsoleProcess &operator=(const ConsoleProcess &) = delete;

    // Starts the program at path with no arguments and no window; standard error shares the
    // output pipe. error: the system's code when the start failed.
    StartResult Start(const std::string &path, unsigned long &error);

    // One write to the tool's input; true only when every byte went. Never raises SIGPIPE.
    bool Write(const char *data, size_t size);
    // One read of up to size bytes of output, waiting at most timeoutMs for it; true when at
    // least one byte arrived.
    bool ReadOnce(size_t size, int timeoutMs);
    // Reads and drops whatever output is waiting, without blocking, so the tool never stalls on
    // a full pipe.
    void DrainOutput();
    void CloseInput();

    enum class State { running, exited, unknown };
    State Poll();
    // Milliseconds from any start; the wait after a kill reads it, so that a test can drive it.
    using MillisecondClock = std::function<long long()>;
    // Ends the tool with exit code 1 (SIGKILL on Linux) and waits up to kTerminateWaitMs for it to
    // go, by `clock` (empty: the steady clock). False when it is still there then: it is left
    // behind and never waited for again.
    bool Terminate(const MillisecondClock &clock = {});
    void SleepOneMs();

    static constexpr int kTerminateWaitMs = 2000;

private:
    void CloseAll();

#ifdef _WIN32
    void *inputWrite_ = nullptr;
    void *outputRead_ = nullptr;
    void *process_ = nullptr;
    void *thread_ = nullptr;
#else
    int inputWrite_ = -1;
    int outputRead_ = -1;
    int pid_ = -1;
#endif
};

} // namespace orvane::platform
