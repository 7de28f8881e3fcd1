// The supervisor against stand-in daemons: real processes, with the supervisor's clock either sped
// up, so that its seconds pass in milliseconds, or the test's own, which moves only when the test
// says, so that uptimes and delays are what the test makes them however slow the machine is.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "host/log.h"
#include "halolight/daemon_supervisor.h"
#include "tests/daemon/daemon_test_support.h"

#if !defined(_WIN32)
#include <fcntl.h>
#endif

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using halolight::DaemonState;

// The supervisor's pauses pass this much faster where its clock is the real one.
constexpr int kFast = 20;

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::AttachLog(&log);
        startLog = TempFile("starts");
        SetEnv("ORVANE_STANDIN_LOG", startLog);
        release = TempFile("release");
        SetEnv("ORVANE_STANDIN_RELEASE", release);
        state.executableOverride = StandinPath();
    }
    void TearDown() override {
        halolight::StopDaemon(state);
        host::DetachLog();
    }

    // The supervisor's clock from now on: the test's, standing still until Pass.
    void UseTestClock() {
        state.now = [this] { return testNow.load(); };
    }
    // Moves the test's clock on, under the lock the supervisor's pauses look at it with.
    void Pass(int64_t ms) {
        {
            std::lock_guard<std::mutex> guard(state.lock);
            testNow += ms;
        }
        state.wake.notify_all();
    }
    // Runs a test's body; a start in it that the system refused before the program ran makes the
    // whole body run again, in a new life with fresh files.
    template <typename Body> void Attempt(Body &&body) {
        RetryRefusedStarts(
            body, [this] { return log.SawRefusedStart(); },
            [this] {
                halolight::StopDaemon(state);
                halolight::BeginDaemonLife(state);
                log.ForgetAll();
                startLog = TempFile("starts");
                SetEnv("ORVANE_STANDIN_LOG", startLog);
                release = TempFile("release");
                SetEnv("ORVANE_STANDIN_RELEASE", release);
            });
    }
    // Lets a stand-in that waits ("exit:wait") exit.
    void Release() { std::ofstream(release) << "go\n"; }

    // The process id of the last "daemon spawned" line.
    unsigned long SpawnedPid() {
        unsigned long pid = 0;
        for (const std::string &line : log.Lines()) {
            std::smatch match;
            if (std::regex_search(line, match, std::regex("daemon spawned \\(pid=([0-9]+)\\)"))) {
                pid = std::stoul(match[1]);
            }
        }
        return pid;
    }

    // The supervisor's lines, in order, without the pid and, on the real clock, the uptime that vary.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (std::string line : log.Lines()) {
            line = std::regex_replace(line, std::regex("pid=[0-9]+"), "pid=N");
            if (!state.now) {
                line = std::regex_replace(line, std::regex("uptime=[0-9]+ms"), "uptime=Tms");
            }
            lines.push_back(line);
        }
        return lines;
    }

    // Starts the stand-in as a host of its own, which starts a daemon through the supervisor; the
    // daemon's process id, 0 when the two did not both start.
    unsigned long StartHost(platform::DaemonLauncher &launcher, platform::SpawnedChild &host) {
        platform::SpawnFailure failure = platform::SpawnFailure::none;
        unsigned long error = 0;
        if (!launcher.Spawn(StandinPath(), host, failure, error)) {
            if (error == kStartRefusedError) {
                log.NoteRefusedStart();
            }
            ADD_FAILURE() << "spawn failed: " << error;
            return 0;
        }
        WaitForLines(startLog, 2);
        std::vector<std::string> starts = ReadLines(startLog);
        return starts.size() == 2 ? std::stoul(starts[1].substr(6)) : 0;
    }

    SyncLog log;
    std::atomic<int64_t> testNow{1000000};
    DaemonState state;
    std::string startLog;
    std::string release;
};

// Cleanup on another thread, waited for with a generous deadline; when it does not come back,
// `unblock` lets it go so that the test can go on, and false is returned.
bool StopDaemonReturns(DaemonState &state, const std::function<void()> &unblock) {
    auto stop = std::async(std::launch::async, [&] { halolight::StopDaemon(state); });
    bool returned = stop.wait_for(kEventWait) == std::future_status::ready;
    if (!returned) {
        unblock();
    }
    stop.wait();
    return returned;
}

TEST_F(SupervisorTest, FourShortRunsUseTheThreeRestartsThenStop) {
    Attempt([&] {
        // Runs that last no time on the supervisor's clock, which moves only through the delays.
        SetEnv("ORVANE_STANDIN", "exit:0");
        UseTestClock();
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        for (int restart = 1; restart <= 3; ++restart) {
            SCOPED_TRACE(restart);
            const int64_t delay = halolight::RespawnDelayMs(restart - 1);
            ASSERT_TRUE(log.WaitFor("respawn " + std::to_string(restart) + "/3 in " + std::to_string(delay) + "ms"));
            Pass(delay - 1);
            EXPECT_FALSE(log.WaitFor("daemon spawned", 100ms, restart + 1)) << "restarted before its delay";
            Pass(1);
            ASSERT_TRUE(log.WaitFor("daemon spawned", kEventWait, restart + 1));
        }
        ASSERT_TRUE(log.WaitFor("respawn cap reached"));
        EXPECT_EQ(Lines(), (std::vector<std::string>{
                               "Halolight: daemon spawned (pid=N)\n",
                               "Halolight: daemon exited code=7 uptime=0ms — respawn 1/3 in 1000ms\n",
                               "Halolight: daemon spawned (pid=N)\n",
                               "Halolight: daemon exited code=7 uptime=0ms — respawn 2/3 in 2000ms\n",
                               "Halolight: daemon spawned (pid=N)\n",
                               "Halolight: daemon exited code=7 uptime=0ms — respawn 3/3 in 4000ms\n",
                               "Halolight: daemon spawned (pid=N)\n",
                               "Halolight: respawn cap reached (3); giving up for this session\n",
                           }));
        EXPECT_EQ(ReadLines(startLog).size(), 4u);
        // The last run is over: Cleanup finds no daemon and logs neither line.
        halolight::StopDaemon(state);
        EXPECT_EQ(log.Count("daemon stopped gracefully") + log.Count("force-killed"), 0u);
    });
}

TEST_F(SupervisorTest, ALongRunRenewsTheRestartAllowance) {
    Attempt([&] {
        // A short first run, then a second one that lasts what the test's clock passes while it runs.
        struct Case {
            int64_t uptime;
            const char *secondExit;
        };
        const Case cases[] = {
            {halolight::kUptimeResetMs - 1, "uptime=59999ms — respawn 2/3 in 2000ms\n"},
            {halolight::kUptimeResetMs, "uptime=60000ms — respawn 1/3 in 1000ms\n"},
        };
        SetEnv("ORVANE_STANDIN", "exit:0,wait");
        UseTestClock();
        for (const Case &c : cases) {
            SCOPED_TRACE(c.uptime);
            log.Clear();
            halolight::BeginDaemonLife(state);
            SetEnv("ORVANE_STANDIN_LOG", TempFile("starts"));
            release = TempFile("release");
            SetEnv("ORVANE_STANDIN_RELEASE", release);
            ASSERT_TRUE(halolight::SpawnDaemon(state));
            ASSERT_TRUE(log.WaitFor("respawn 1/3 in 1000ms"));
            Pass(1000);
            ASSERT_TRUE(log.WaitFor("daemon spawned", kEventWait, 2));
            Pass(c.uptime);
            Release();
            ASSERT_TRUE(log.WaitFor("daemon exited", kEventWait, 2));
            halolight::StopDaemon(state);
            std::vector<std::string> exits;
            for (const std::string &line : log.Lines()) {
                if (line.find("daemon exited") != std::string::npos) {
                    exits.push_back(line.substr(line.find("uptime")));
                }
            }
            EXPECT_EQ(exits, (std::vector<std::string>{"uptime=0ms — respawn 1/3 in 1000ms\n", c.secondExit}));
        }
    });
}

TEST_F(SupervisorTest, AMissingExecutableFailsTheStartWithoutASupervisor) {
    Attempt([&] {
        state.executableOverride = TempFile("absent") + ExecutableName("");
        EXPECT_FALSE(halolight::SpawnDaemon(state));
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Halolight: CreateProcess failed (err=2)\n"}));
        EXPECT_FALSE(state.supervisorThread.joinable());
        EXPECT_EQ(state.daemonProcess.load(), platform::kNoChildHandle);
    });
}

// The program file held open for writing, as an upgrade or a virus scan holds it for a moment:
// a start fails for a reason that passes.
class BusyFile {
public:
    explicit BusyFile(const std::string &path) {
#if defined(_WIN32)
        handle_ = CreateFileW(std::filesystem::path(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
#else
        fd_ = open(path.c_str(), O_WRONLY | O_CLOEXEC);
#endif
    }
    ~BusyFile() {
        Free();
    }
    bool Held() const {
#if defined(_WIN32)
        return handle_ != INVALID_HANDLE_VALUE;
#else
        return fd_ >= 0;
#endif
    }
    void Free() {
#if defined(_WIN32)
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
            handle_ = INVALID_HANDLE_VALUE;
        }
#else
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
#endif
    }

private:
#if defined(_WIN32)
    HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
    int fd_ = -1;
#endif
};

// A first start that fails for a passing reason is tried once more, 500 ms later on the
// supervisor's clock; a second failure ends it for the session, as a missing program does at once.
TEST_F(SupervisorTest, AFirstStartRefusedForAPassingReasonIsTriedOnceMore) {
    const std::string busy =
        std::string("Halolight: CreateProcess failed (err=") + std::to_string(kIsWindows ? 32 : ETXTBSY) + ")\n";
    for (const bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "freed before the retry" : "busy throughout");
        Attempt([&] {
            log.Clear();
            halolight::StopDaemon(state);
            halolight::BeginDaemonLife(state);
            state.now = nullptr;
            state.executableOverride = TempFile("busy") + ExecutableName("");
            std::filesystem::copy_file(StandinPath(), state.executableOverride);
            SetEnv("ORVANE_STANDIN", "eof");
            UseTestClock();
            BusyFile file(state.executableOverride);
            ASSERT_TRUE(file.Held());
            EXPECT_FALSE(halolight::SpawnDaemon(state));
            EXPECT_TRUE(state.supervisorThread.joinable()) << "the supervisor makes the second try";
            EXPECT_FALSE(halolight::SpawnDaemonIfNone(state)) << "a late board leaves the second try to it";
            Pass(halolight::kRetryPauseMs - 1);
            EXPECT_FALSE(log.WaitFor("CreateProcess failed", 100ms, 2)) << "tried again before the pause";
            if (freed) {
                file.Free();
            }
            Pass(1);
            std::vector<std::string> expected = {busy,
                                                 "Halolight: daemon start refused for now — one more try in 500ms\n"};
            if (freed) {
                ASSERT_TRUE(log.WaitFor("daemon spawned"));
                expected.push_back("Halolight: daemon spawned (pid=N)\n");
            } else {
                ASSERT_TRUE(log.WaitFor("no daemon for this session"));
                expected.push_back(busy);
                expected.push_back("Halolight: daemon start failed again — no daemon for this session\n");
            }
            EXPECT_EQ(Lines(), expected);
            file.Free();
            halolight::StopDaemon(state);
            EXPECT_EQ(log.Count("daemon stopped gracefully"), freed ? 1u : 0u);
            EXPECT_FALSE(state.supervisorThread.joinable());
        });
    }
}

TEST_F(SupervisorTest, AnExecutableRemovedWhileRunningEndsInThreeFailures) {
    Attempt([&] {
        namespace fs = std::filesystem;
        std::string copy = TempFile("daemon") + ExecutableName("");
        fs::copy_file(StandinPath(), copy);
        state.executableOverride = copy;
        SetEnv("ORVANE_STANDIN", "exit:wait");
        state.timeScale = kFast;
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        // A running program may be renamed on both platforms, not always deleted. Its run ends only
        // once it is gone, so that the restart cannot find it.
        fs::rename(copy, copy + ".gone");
        Release();
        ASSERT_TRUE(log.WaitFor("giving up for this session"));
        EXPECT_EQ(Lines(), (std::vector<std::string>{
                               "Halolight: daemon spawned (pid=N)\n",
                               "Halolight: daemon exited code=7 uptime=Tms — respawn 1/3 in 1000ms\n",
                               "Halolight: CreateProcess failed (err=2)\n",
                               "Halolight: respawn 1 failed — entering retry loop (cap=3)\n",
                               "Halolight: CreateProcess failed (err=2)\n",
                               "Halolight: respawn retry failed (2/3) — backing off\n",
                               "Halolight: CreateProcess failed (err=2)\n",
                               "Halolight: respawn retry failed (3/3) — backing off\n",
                               "Halolight: 3 consecutive spawn failures — giving up for this session\n",
                           }));
    });
}

TEST_F(SupervisorTest, CleanupEndsTheDaemonPromptlyAndSaysHow) {
    Attempt([&] {
        for (const CleanupCase &c : kCleanupCases) {
            SCOPED_TRACE(c.mode);
            log.Clear();
            SetEnv("ORVANE_STANDIN", c.mode);
            halolight::BeginDaemonLife(state);
            size_t starts = ReadLines(startLog).size();
            ASSERT_TRUE(halolight::SpawnDaemon(state));
            unsigned long pid = SpawnedPid();
            // Running, so that its grace is spent on going rather than on starting.
            ASSERT_TRUE(WaitForLines(startLog, starts + 1));
            halolight::StopDaemon(state);
            // Every wait in Cleanup is bounded: the last line says which one ended it, and a kill that
            // did not take within its bound would add "left behind" after it.
            EXPECT_EQ(log.Lines().back(), c.line);
            EXPECT_TRUE(ProcessEnded(pid, kEventWait));
            EXPECT_FALSE(state.supervisorThread.joinable());
        }
    });
}

TEST_F(SupervisorTest, ADaemonThatCleanupEndsIsNotRestarted) {
    Attempt([&] {
        for (const CleanupCase &c : kCleanupCases) {
            SCOPED_TRACE(c.mode);
            log.Clear();
            SetEnv("ORVANE_STANDIN", c.mode);
            halolight::BeginDaemonLife(state);
            size_t starts = ReadLines(startLog).size();
            ASSERT_TRUE(halolight::SpawnDaemon(state));
            // Once the daemon runs, the supervisor waits for it to exit: Cleanup's end of it wakes
            // the supervisor, which must neither announce a restart nor make one.
            ASSERT_TRUE(WaitForLines(startLog, starts + 1));
            halolight::StopDaemon(state);
            EXPECT_EQ(Lines(), (std::vector<std::string>{"Halolight: daemon spawned (pid=N)\n", c.line}));
            EXPECT_EQ(ReadLines(startLog).size(), starts + 1);
        }
    });
}

#if !defined(_WIN32)
// Waits until the process has left process group `from`.
bool LeftGroup(unsigned long pid, pid_t from) {
    auto deadline = std::chrono::steady_clock::now() + kEventWait;
    while (getpgid(static_cast<pid_t>(pid)) == from) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST_F(SupervisorTest, CleanupEndsADaemonThatLeftItsProcessGroup) {
    Attempt([&] {
        SetEnv("ORVANE_STANDIN", "leavegroup");
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        const unsigned long pid = SpawnedPid();
        ASSERT_TRUE(LeftGroup(pid, static_cast<pid_t>(pid)));
        ASSERT_TRUE(StopDaemonReturns(state, [&] { kill(static_cast<pid_t>(pid), SIGKILL); }))
            << "the daemon was never signalled";
        EXPECT_EQ(log.Lines().back(), "Halolight: daemon force-killed via Job Object close\n");
        EXPECT_TRUE(ProcessEnded(pid, kEventWait));
    });
}

TEST_F(SupervisorTest, CleanupLeavesBehindADaemonThatDoesNotGoWhenKilled) {
    Attempt([&] {
        SetEnv("ORVANE_STANDIN", "undying:" + release);
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        const unsigned long pid = SpawnedPid();
        // The stand-in can hold itself only where tracing is allowed; it says which by a file.
        auto deadline = std::chrono::steady_clock::now() + kEventWait;
        while (!std::filesystem::exists(release + ".held") && !ProcessEnded(pid, 10ms) &&
               std::chrono::steady_clock::now() < deadline) {
        }
        if (!std::filesystem::exists(release + ".held")) {
            GTEST_SKIP() << "tracing is not allowed here";
        }
        auto letGo = [&] { Release(); };
        const auto began = std::chrono::steady_clock::now();
        const bool returned = StopDaemonReturns(state, letGo);
        // A figure, not a verdict (a loaded machine makes it longer): its bound is 250 ms + 2 s.
        std::printf("Cleanup's wait for a daemon the system holds: %lld ms\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                            .count()));
        letGo();
        ASSERT_TRUE(returned) << "Cleanup waited for a daemon the system held";
        EXPECT_EQ(log.Count("Halolight: daemon force-killed via Job Object close\n"), 1u);
        EXPECT_EQ(log.Lines().back(), "Halolight: daemon still running after the kill, left behind\n");
        EXPECT_FALSE(state.supervisorThread.joinable());
        EXPECT_TRUE(ProcessEnded(pid, kEventWait)) << "it goes once the system lets it";
    });
}

TEST_F(SupervisorTest, ADaemonInItsHostsGroupDoesNotTakeTheHostDown) {
    Attempt([&] {
        // A host of its own (the stand-in as a host), so that only it is at risk: its daemon joins
        // the host's process group, and the host then stops it as Cleanup does.
        SetEnv("ORVANE_STANDIN", "host");
        SetEnv("ORVANE_STANDIN_DAEMON", "joinparent");
        platform::DaemonLauncher launcher;
        platform::SpawnedChild host;
        const unsigned long daemonPid = StartHost(launcher, host);
        SetEnv("ORVANE_STANDIN_DAEMON", "");
        ASSERT_NE(daemonPid, 0u) << "host and its daemon";
        const pid_t hostGroup = static_cast<pid_t>(host.pid);
        ASSERT_TRUE(LeftGroup(daemonPid, static_cast<pid_t>(daemonPid)));
        EXPECT_EQ(getpgid(static_cast<pid_t>(daemonPid)), hostGroup);

        platform::CloseChildPipe(host.stdinWrite);
        const bool hostEnded = platform::WaitForChild(host.process, kEventWaitMs) == platform::ChildWait::exited;
        unsigned long code = 0;
        if (hostEnded) {
            EXPECT_TRUE(platform::ChildExitCode(host.process, code));
        } else {
            platform::TerminateChild(host.process);
        }
        EXPECT_TRUE(hostEnded) << "the host's Cleanup never ended";
        EXPECT_EQ(code, 0u) << "137: the host was killed with its daemon's group";
        EXPECT_TRUE(ProcessEnded(daemonPid, kEventWait));
        platform::CloseChildJob(host.job);
        platform::CloseChildProcess(host.process);
    });
}
#endif

TEST_F(SupervisorTest, CleanupCutsARespawnDelayShort) {
    Attempt([&] {
        // The test's clock stands still: only Cleanup's wake can end the delay.
        SetEnv("ORVANE_STANDIN", "exit:0");
        UseTestClock();
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        ASSERT_TRUE(log.WaitFor("respawn 1/3 in 1000ms"));
        ASSERT_TRUE(StopDaemonReturns(state, [&] { Pass(1000); })) << "Cleanup waited out the delay";
        EXPECT_EQ(log.Count("daemon spawned"), 1u) << "no restart after Cleanup";
        EXPECT_FALSE(state.supervisorThread.joinable());
    });
}

TEST_F(SupervisorTest, ASecondLifeStartsItsDaemonAgain) {
    Attempt([&] {
        SetEnv("ORVANE_STANDIN", "eof");
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        // Each stopped once it runs, so that its grace is spent on going rather than on starting.
        ASSERT_TRUE(WaitForLines(startLog, 1));
        halolight::StopDaemon(state);
        // What a second Init does first: without it the stop flag left by Cleanup discards the daemon.
        halolight::BeginDaemonLife(state);
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        EXPECT_EQ(log.Count("daemon spawned"), 2u);
        EXPECT_EQ(log.Count("spawn raced"), 0u);
        EXPECT_TRUE(state.supervisorThread.joinable());
        ASSERT_TRUE(WaitForLines(startLog, 2));
        halolight::StopDaemon(state);
        EXPECT_EQ(log.Count("daemon stopped gracefully"), 2u);

        EXPECT_FALSE(halolight::SpawnDaemon(state)) << "a spawn after Cleanup, in the same life, is discarded";
        EXPECT_EQ(log.Lines().back(), "Halolight: spawn raced with Stop() — discarding fresh handles\n");
    });
}

// For a board that came up after start-up: a daemon is started only when none runs, no
// supervisor looks after one, and Cleanup has not begun. Such a start from the watcher's thread
// racing with Cleanup leaves nothing running, whichever comes first.
TEST_F(SupervisorTest, ALateBoardStartsADaemonOnlyWhenNoneRuns) {
    Attempt([&] {
        SetEnv("ORVANE_STANDIN", "eof");
        ASSERT_TRUE(halolight::SpawnDaemonIfNone(state));
        EXPECT_TRUE(state.supervisorThread.joinable());
        EXPECT_FALSE(halolight::SpawnDaemonIfNone(state)) << "one runs";
        halolight::StopDaemon(state);
        EXPECT_FALSE(halolight::SpawnDaemonIfNone(state)) << "Cleanup has begun";
        EXPECT_EQ(log.Count("daemon spawned"), 1u);
        EXPECT_EQ(log.Count("spawn raced"), 0u);

        for (int i = 0; i < 3; ++i) {
            log.Clear();
            halolight::BeginDaemonLife(state);
            std::thread watcher([this] { halolight::SpawnDaemonIfNone(state); });
            halolight::StopDaemon(state);
            watcher.join();
            EXPECT_EQ(state.daemonProcess.load(), platform::kNoChildHandle);
            EXPECT_FALSE(state.supervisorThread.joinable());
            if (unsigned long pid = SpawnedPid()) {
                EXPECT_TRUE(ProcessEnded(pid, kEventWait));
            }
        }
    });
}

TEST_F(SupervisorTest, TheDaemonOutlivesTheThreadThatStartedIt) {
    Attempt([&] {
        SetEnv("ORVANE_STANDIN", "ignore");
        bool spawned = false;
        std::thread([&] { spawned = halolight::SpawnDaemon(state); }).join();
        ASSERT_TRUE(spawned);
        EXPECT_EQ(platform::WaitForChild(state.daemonProcess.load(), 300), platform::ChildWait::timed_out);
        EXPECT_EQ(log.Count("daemon exited"), 0u);
    });
}

TEST_F(SupervisorTest, TheDaemonInheritsOnlyItsStandardHandles) {
    Attempt([&] {
        std::string report = TempFile("report");
        SetEnv("ORVANE_STANDIN", "report:" + report);
#if defined(_WIN32)
        SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE event = CreateEventA(&inheritable, TRUE, TRUE, nullptr);
        ASSERT_NE(event, nullptr);
        SetEnv("ORVANE_STANDIN_PROBE", std::to_string(reinterpret_cast<intptr_t>(event)));
#else
        int stray[2];
        ASSERT_EQ(pipe(stray), 0) << "descriptors without close-on-exec";
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        sigset_t previousMask;
        pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction previousAction {};
        sigaction(SIGUSR2, &ignore, &previousAction);
#endif
        bool spawned = false;
        // A fresh thread, so that the launcher starts with the mask above.
        std::thread([&] { spawned = halolight::SpawnDaemon(state); }).join();
        ASSERT_TRUE(spawned);
        WaitForLines(report, kIsWindows ? 1u : 3u);
        std::vector<std::string> lines = ReadLines(report);
#if defined(_WIN32)
        CloseHandle(event);
        EXPECT_EQ(lines, (std::vector<std::string>{"probe_inherited=0"}));
#else
        close(stray[0]);
        close(stray[1]);
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
        sigaction(SIGUSR2, &previousAction, nullptr);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "fds=0,1,2");
        EXPECT_EQ(lines[1], "SigBlk:\t0000000000000000");
        EXPECT_EQ(lines[2], "SigIgn:\t0000000000000000");
#endif
    });
}

TEST_F(SupervisorTest, TheDaemonEndsWithItsHost) {
    Attempt([&] {
        // The stand-in as a host: it starts a daemon of its own through the supervisor and is then
        // killed without any cleanup.
        SetEnv("ORVANE_STANDIN", "host");
        platform::DaemonLauncher launcher;
        platform::SpawnedChild host;
        const unsigned long daemonPid = StartHost(launcher, host);
        ASSERT_NE(daemonPid, 0u) << "host and its daemon";
        EXPECT_FALSE(ProcessEnded(daemonPid, 100ms));
        platform::TerminateChild(host.process);
        EXPECT_EQ(platform::WaitForChild(host.process, kEventWaitMs), platform::ChildWait::exited);
        EXPECT_TRUE(ProcessEnded(daemonPid, kEventWait));
        platform::CloseChildJob(host.job);
        platform::CloseChildPipe(host.stdinWrite);
        platform::CloseChildProcess(host.process);
    });
}

} // namespace
} // namespace orvane::test
