// Starting the companion daemon as a child that cannot outlive the host process, and the
// handles that control it. Windows: a job object with kill-on-close. Linux: its own process
// group and a pidfd of the job's own, both killed when the "job" is closed (the group only while
// the daemon is still in it), and a parent-death signal tied to a launcher thread that lives as
// long as the driver library (see daemon_process_posix.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace orvane::platform {

// Job, process and pipe handles of a child; kNoChildHandle when there is none.
using ChildHandle = intptr_t;
inline constexpr ChildHandle kNoChildHandle = -1;

// Where finding the driver library's own file failed.
enum class ModulePathFailure {
    none,
    module_handle, // the module holding this code could not be found
    file_name,     // its file name could not be read
};

// The full file name of the module that contains this code, in UTF-8, without taking a reference
// to it. False with the step that failed and the system's error code.
bool DriverModulePath(std::string &path, ModulePathFailure &failure, unsigned long &error);

// "orvane_halolight_ctl.exe" on Windows, "orvane_halolight_ctl" on Linux.
const char *DaemonExecutableName();

// The step of a spawn that failed.
enum class SpawnFailure {
    none,
    create_job,
    set_job_information,
    create_pipe,
    create_process,
    assign_to_job,
};

// Whether a spawn that failed this way may succeed when tried again shortly: the system was short
// of something, or the program file was busy for a moment (being written, or scanned on Windows).
// A program that is missing, not allowed or not a program stays so.
bool SpawnFailureMayPass(SpawnFailure failure, unsigned long error);

struct SpawnedChild {
    ChildHandle job = kNoChildHandle;
    ChildHandle process = kNoChildHandle;
    ChildHandle stdinWrite = kNoChildHandle; // write end of the child's standard input
    unsigned long pid = 0;
};

// Starts daemons. It lives as long as the daemons it starts may: on Linux their parent-death
// signal fires when the thread that forked them ends, so every fork happens on a thread of the
// launcher's own, which ends only when the launcher is destroyed. Safe to use from any thread.
class DaemonLauncher {
public:
    DaemonLauncher();
    ~DaemonLauncher();
    DaemonLauncher(const DaemonLauncher &) = delete;
    DaemonLauncher &operator=(const DaemonLauncher &) = delete;

    // Starts `executable` without arguments and without a window, in a new job, with its
    // standard input on a fresh pipe whose write end is returned, its standard output and error
    // those of the host process, and no other handle or descriptor of ours; the host's
    // environment and directory. On failure nothing is left open or running, and
    // `failure`/`error` tell which step failed.
    bool Spawn(const std::string &executable, SpawnedChild &child, SpawnFailure &failure, unsigned long &error);

private:
    struct Impl;
    Impl *impl_;
};

// Ends the child at once (used when it must be discarded).
void TerminateChild(ChildHandle process);

enum class ChildWait {
    exited,
    timed_out,
    failed,
};

// Waits for the child to exit; timeoutMs < 0 waits without a limit.
ChildWait WaitForChild(ChildHandle process, int timeoutMs);
// The exit code of a child that has exited (on Linux 128 + signal for one killed by a signal).
bool ChildExitCode(ChildHandle process, unsigned long &code);

// Closing the job ends every process still in it, the child itself in any case (on Linux the
// child's process group too, as long as the child has stayed in it).
void CloseChildJob(ChildHandle job);
void CloseChildPipe(ChildHandle pipe);
// Releases the process handle (on Linux this also collects the child's exit status, waiting up to
// `reapWaitMs` for a child just killed to go).
inline constexpr int kChildReapWaitMs = 1000;
void CloseChildProcess(ChildHandle process, int reapWaitMs = kChildReapWaitMs);

} // namespace orvane::platform
