// The companion daemon: its configuration, and the real program started by the supervisor
// against a driver's two pipes served here, frame by frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "control/control_pipe.h"
#include "host/log.h"
#include "halolight/daemon_pipe.h"
#include "halolight/daemon_supervisor.h"
#include "platform/control_client.h"
#include "tests/daemon/daemon_test_support.h"
#include "tools/halolight_ctl/companion_daemon.h"
#include "tools/halolight_ctl/config_watch.h"
#include "tools/halolight_ctl/daemon_command_line.h"
#include "tools/halolight_ctl/daemon_config.h"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using halolight_ctl::Colour;
using halolight_ctl::DaemonConfig;

// Reads back what the code under test wrote to the same stream. The rewind is needed both to start
// at the beginning and because C requires a repositioning between writing and reading. The
// position is left at the end.
std::string ReadAll(FILE *file) {
    std::rewind(file);
    std::string text;
    char buffer[256];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        text.append(buffer, got);
    }
    return text;
}

TEST(DaemonConfigTest, ParsesKeysAndRefusesAnythingElseWithItsLine) {
    struct Case {
        const char *text;
        bool ok;
        const char *problem;
    };
    // The accepted texts cover an empty file, comments, blank lines, CRLF ends and spaces on
    // either side of the equals sign or on neither. The refused ones pin the exact message, and
    // the case that starts with an empty line shows that blank lines count towards the line
    // number.
    const Case cases[] = {
        {"", true, ""},
        {"# comment\n\n  greeting = 102030\r\npresent=A0B0C0\nabsent =000001\nbrightness= 255\n", true, ""},
        {"brightness = 0", true, ""},
        {"colour = ffffff", false, "line 1: unknown key 'colour'"},
        {"\npresent = fff", false, "line 2: present needs a colour RRGGBB, not 'fff'"},
        {"absent = 12345g", false, "line 1: absent needs a colour RRGGBB, not '12345g'"},
        {"brightness = 256", false, "line 1: brightness needs 0..255, not '256'"},
        {"brightness = -1", false, "line 1: brightness needs 0..255, not '-1'"},
        {"brightness", false, "line 1: expected key = value"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DaemonConfig config;
        std::string problem;
        EXPECT_EQ(halolight_ctl::ParseDaemonConfig(c.text, config, problem), c.ok);
        EXPECT_EQ(problem, c.problem);
        if (!c.ok) {
            EXPECT_EQ(config, DaemonConfig{}) << "a broken file changes nothing";
        }
    }
    DaemonConfig config;
    std::string problem;
    // The last line has no newline and must still be read. The absent key is left out, so its
    // default is expected below.
    ASSERT_TRUE(halolight_ctl::ParseDaemonConfig("greeting = 102030\npresent=A0B0C0\nbrightness=7", config, problem));
    EXPECT_EQ(config.greeting, (Colour{0x10, 0x20, 0x30}));
    EXPECT_EQ(config.present, (Colour{0xA0, 0xB0, 0xC0}));
    EXPECT_EQ(config.absent, DaemonConfig{}.absent);
    EXPECT_EQ(config.brightness, 7u);
}

TEST(DaemonConfigTest, AMissingOrBrokenFileGivesTheDefaultsWithOneLine) {
    // The first line is valid and the second is not. Expecting the plain defaults shows that
    // values read before the error are dropped too.
    std::string broken = TempFile("broken.conf");
    std::ofstream(broken) << "present = 00ff00\nbrightness = lots\n";
    struct Case {
        std::string path;
        std::string line;
    };
    std::string missing = TempFile("missing.conf");
    // The line for the missing file is only the start of the message, as its end is left open; the
    // one for the broken file is complete with its newline.
    for (const Case &c : {Case{missing, "orvane_halolight_ctl: no configuration at " + missing},
                          Case{broken, "orvane_halolight_ctl: " + broken +
                                           ": line 2: brightness needs 0..255, not 'lots'; using the defaults\n"}}) {
        FILE *err = std::tmpfile();
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(halolight_ctl::LoadDaemonConfig(c.path, err), DaemonConfig{});
        std::string text = ReadAll(err);
        std::fclose(err);
        // rfind from position 0 tests that the text starts with the expected line. The newline
        // count then makes sure that nothing follows it.
        EXPECT_EQ(text.rfind(c.line, 0), 0u) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
    }
}

// Without --config: the user's own copy when there is one (what a package upgrade leaves alone,
// and what SteamVR's container sees, as it shares the home), else the one next to the program.
TEST(DaemonConfigTest, TheUsersOwnCopyOutranksTheOneBesideTheProgram) {
    namespace fs = std::filesystem;
    const fs::path user = fs::path(TempFile("user-config"));
    // Joining an empty name leaves a separator at the end, because the program's folder and the
    // file name are put together by plain string concatenation.
    const std::string program = (fs::path(TempFile("program")) / "").string();
    const std::string own = halolight_ctl::UserConfigPath(user.string());
    EXPECT_EQ(fs::path(own), user / "orvane-proximity" / "orvane_halolight_ctl.conf");
    // The user's copy does not exist yet, so the file beside the program is chosen. The same call
    // gives the user's copy once it has been written below.
    EXPECT_EQ(halolight_ctl::DefaultConfigPath(user.string(), program), program + "orvane_halolight_ctl.conf");
    fs::create_directories(fs::path(own).parent_path());
    std::ofstream(own) << "present = 010203\n";
    EXPECT_EQ(halolight_ctl::DefaultConfigPath(user.string(), program), own);
    // An empty user folder means there is none to look in, so the choice falls back to the
    // program's folder even though a user's copy now exists elsewhere.
    EXPECT_EQ(halolight_ctl::DefaultConfigPath("", program), program + "orvane_halolight_ctl.conf");
}

TEST(DaemonConfigTest, AFileSavedWithAByteOrderMarkIsRead) {
    // Windows editors start a UTF-8 file with EF BB BF.
    const std::string path = TempFile("bom.conf");
    // Binary mode keeps the bytes and the CRLF ends as written on every platform.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBFpresent = 112233\r\nbrightness = 9\r\n";
    FILE *err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    DaemonConfig config = halolight_ctl::LoadDaemonConfig(path, err);
    EXPECT_EQ(ReadAll(err), "");
    std::fclose(err);
    EXPECT_EQ(config.present, (Colour{0x11, 0x22, 0x33}));
    EXPECT_EQ(config.brightness, 9u);

    // Only at the very start: elsewhere the bytes belong to the line.
    std::string problem;
    // The literal is split because a hex escape takes as many hex digits as follow it: the a and b
    // of "absent" would otherwise become part of the \xBF escape.
    EXPECT_FALSE(halolight_ctl::ParseDaemonConfig("present = 112233\n\xEF\xBB\xBF"
                                                  "absent = 000000",
                                                  config, problem));
    EXPECT_EQ(problem, "line 2: unknown key '\xEF\xBB\xBF"
                       "absent'");
    // A file holding the mark and nothing else counts as empty, which is valid.
    EXPECT_TRUE(halolight_ctl::ParseDaemonConfig("\xEF\xBB\xBF", config, problem)) << problem;
}

TEST(DaemonConfigTest, TheShippedFileHoldsTheDefaults) {
    FILE *err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    DaemonConfig shipped =
        halolight_ctl::LoadDaemonConfig(platform::ExecutableDirectory() + halolight_ctl::kConfigFileName, err);
    // The empty output matters as much as the values: a missing or broken file would also give the
    // defaults, but with a line saying so.
    EXPECT_EQ(ReadAll(err), "");
    std::fclose(err);
    EXPECT_EQ(shipped, DaemonConfig{});
}

// A file written again, with a time stamp of its own: file systems keep time stamps at coarse
// steps, and the test must not depend on how long ago the last write was.
void Rewrite(const std::string &path, const std::string &text, int step) {
    // The stream is a temporary, closed at the end of this statement, so the write is finished
    // before the time stamp is set below.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // Stamps start an hour in the past and lie 10 s apart for each step: step 1 is about 59 min 50
    // s ago, step 2 about 59 min 40 s. A test must pass a new step for each rewrite, or two
    // versions could carry nearly the same stamp.
    auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    std::filesystem::last_write_time(path, base + std::chrono::seconds(10 * step));
}

TEST(ConfigWatchTest, AChangedFileAppliesABrokenOneKeepsTheLastGood) {
    std::string path = TempFile("watched.conf");
    Rewrite(path, "present = 112233\nbrightness = 40\n", 1);
    FILE *err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    halolight_ctl::ConfigWatch watch(path, err);
    EXPECT_EQ(watch.Load().present, (Colour{0x11, 0x22, 0x33}));
    // Load has already taken note of the file, so a check straight after it finds no change.
    EXPECT_FALSE(watch.Check()) << "nothing changed";

    Rewrite(path, "present = 445566\nabsent = 000001\n", 2);
    ASSERT_TRUE(watch.Check());
    EXPECT_EQ(watch.Current().present, (Colour{0x44, 0x55, 0x66}));
    EXPECT_EQ(watch.Current().absent, (Colour{0x00, 0x00, 0x01}));
    EXPECT_EQ(watch.Current().brightness, DaemonConfig{}.brightness) << "a key left out takes its default";

    // The first line is valid, yet its colour must not be applied: a file with an error is refused
    // as a whole and the configuration from step 2 stays.
    Rewrite(path, "present = 778899\nbrightness = lots\n", 3);
    EXPECT_FALSE(watch.Check());
    EXPECT_FALSE(watch.Check()) << "said once per edit";
    EXPECT_EQ(watch.Current().present, (Colour{0x44, 0x55, 0x66}));
    // A file that disappears is handled like a broken one: no change is reported and the values in
    // use stay. When it comes back below, it is applied as a normal change.
    std::filesystem::remove(path);
    EXPECT_FALSE(watch.Check());
    EXPECT_EQ(watch.Current().present, (Colour{0x44, 0x55, 0x66}));
    Rewrite(path, "brightness = 9\n", 4);
    ASSERT_TRUE(watch.Check());
    EXPECT_EQ(watch.Current().brightness, 9u);

    std::string text = ReadAll(err);
    std::fclose(err);
    // The exact text proves the silences as well: Load wrote nothing for a good file, and the
    // second check of the broken file added no second message.
    EXPECT_EQ(text, "orvane_halolight_ctl: " + path + " changed; applied\n" + "orvane_halolight_ctl: " + path +
                        ": line 2: brightness needs 0..255, not 'lots'; keeping the last good configuration\n" +
                        "orvane_halolight_ctl: " + path + " is gone; keeping the configuration in use\n" +
                        "orvane_halolight_ctl: " + path + " changed; applied\n");
}

TEST(ConfigWatchTest, TheFileIsLookedAtAboutOnceASecond) {
    std::string path = TempFile("paced.conf");
    FILE *err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    halolight_ctl::ConfigWatch watch(path, err); // missing at start: the defaults
    watch.Load();
    // The times are passed in by hand, so the pacing is tested without sleeping.
    auto t0 = halolight_ctl::ConfigWatch::Clock::now();
    // This look finds the file still missing, and the one-second period runs from it: 500 and 999
    // ms later are too early, and 1000 ms is due.
    EXPECT_FALSE(watch.CheckIfDue(t0));
    Rewrite(path, "absent = 0000ff\n", 1);
    EXPECT_FALSE(watch.CheckIfDue(t0 + 500ms)) << "not looked at yet";
    EXPECT_FALSE(watch.CheckIfDue(t0 + 999ms));
    EXPECT_TRUE(watch.CheckIfDue(t0 + 1000ms)) << "a file that appears is read";
    EXPECT_EQ(watch.Current().absent, (Colour{0, 0, 0xff}));
    std::fclose(err);
}

TEST(CompanionDaemonTest, CommandLine) {
    using Action = halolight_ctl::DaemonCommandLine::Action;
    struct Case {
        std::vector<std::string> args;
        Action action;
        std::string path;
    };
    // --config takes its path as the next argument or after an equals sign, and a missing or empty
    // path is wrong in both forms. The path may hold spaces and backslashes and comes back
    // unchanged.
    const Case cases[] = {
        {{}, Action::run, ""},
        {{"--config", "/tmp/x.conf"}, Action::run, "/tmp/x.conf"},
        {{"--config=C:\\a b\\x.conf"}, Action::run, "C:\\a b\\x.conf"},
        {{"--help"}, Action::help, ""},
        {{"-h"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"--config"}, Action::wrong, ""},
        {{"--config", ""}, Action::wrong, ""},
        {{"--config="}, Action::wrong, ""},
        {{"--colour", "red"}, Action::wrong, ""},
        {{"extra"}, Action::wrong, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        halolight_ctl::DaemonCommandLine line = halolight_ctl::ParseDaemonCommandLine(c.args);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.configPath, c.path);
        // A problem text must be there exactly when the action is wrong.
        EXPECT_EQ(line.problem.empty(), c.action != Action::wrong);
    }
    EXPECT_NE(halolight_ctl::DaemonUsage().find("--config PATH"), std::string::npos);
}

TEST(CompanionDaemonTest, PresenceComesOnlyFromAStatusReply) {
    using halolight_ctl::Presence;
    EXPECT_EQ(halolight_ctl::ParsePresence("proximity=true hid=open source=algorithm"), Presence::present);
    EXPECT_EQ(halolight_ctl::ParsePresence("proximity=false hid=not_connected"), Presence::absent);
    // None of these may be taken for absent. The last one shows that the reply must begin with the
    // proximity field; a leading space is enough to make it unknown.
    for (const char *other : {"", "ERR busy", "busy", "OK", "ERR unknown command", " proximity=true"}) {
        EXPECT_EQ(halolight_ctl::ParsePresence(other), Presence::unknown) << other;
    }
}

// The driver's side: both pipes, serviced as the frame loop does, with a scripted status line.
class CompanionDaemonRun : public ::testing::Test {
protected:
    // The log is attached first so that it catches what the later steps write. The daemon pipe is
    // left to each test, since the moment it appears is part of what is tested.
    void SetUp() override {
        host::AttachLog(&log);
        control.Create(kControlPipeName);
        ASSERT_TRUE(control.IsOpen());
        state.executableOverride = platform::ExecutableDirectory() + ExecutableName("orvane_halolight_ctl");
    }
    // The daemon is stopped while both pipes still exist, and the log is detached last so that
    // messages from stopping are still recorded.
    void TearDown() override {
        halolight::StopDaemon(state);
        daemonPipe.Destroy();
        control.Destroy();
        host::DetachLog();
    }

    // One pass of the driver's side: at most one control command is answered, then the daemon pipe
    // is drained. Any control command gets the scripted status line, but only "status" is counted.
    void Frame() {
        char buffer[kCommandBufferSize];
        size_t length = 0;
        if (control.PollCommand(buffer, length) == ControlPipe::Poll::command) {
            if (std::string(buffer, length) == "status") {
                ++statusRequests;
            }
            control.Reply(status.c_str());
        }
        char message[halolight::kDaemonMessageMax + 1];
        const char *arguments = nullptr;
        while (daemonPipe.NextCommand(message, arguments)) {
            // The arguments are copied into a string here, because the next call is given the same
            // buffer.
            handled.emplace_back(arguments);
        }
    }

    // Runs frames until `done` or the time is up.
    template <typename Done> bool RunUntil(Done done, std::chrono::milliseconds timeout = kEventWait) {
        // The condition is tested before the deadline, so one that already holds succeeds without
        // a frame. Passing a condition that is never true runs frames for the whole timeout, which
        // the tests use as a pause during which the pipes are still served.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            Frame();
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    // Runs a test's body; a start of the daemon that the system refused before the program ran
    // makes the whole body run again, with nothing of the first try left.
    template <typename Body> void Attempt(Body &&body) {
        // The body may run more than once, so the second function clears what an attempt leaves in
        // the fixture: the daemon, its pipe, the log and the recorded commands. The control pipe
        // stays open across attempts.
        RetryRefusedStarts(
            body, [this] { return log.SawRefusedStart(); },
            [this] {
                halolight::StopDaemon(state);
                halolight::BeginDaemonLife(state);
                daemonPipe.Destroy();
                log.ForgetAll();
                handled.clear();
                statusRequests = 0;
            });
    }

    // True once the command has been seen at least count times since handled was last cleared; a
    // count of 2 asks for a repeat of a command that has already arrived.
    bool Handled(const std::string &command, size_t count = 1) {
        return static_cast<size_t>(std::count(handled.begin(), handled.end(), command)) >= count;
    }

    SyncLog log;
    ControlPipe control;
    halolight::DaemonPipe daemonPipe;
    halolight::DaemonState state;
    std::vector<std::string> handled;
    // What Frame replies to the daemon. Tests change it between calls of RunUntil; Frame runs on
    // the same thread, so no lock is needed.
    std::string status = "proximity=true hid=open source=algorithm";
    int statusRequests = 0;
};

TEST_F(CompanionDaemonRun, GreetsThenFollowsPresenceAndReconnects) {
    Attempt([&] {
        // Started before its pipe exists, as Init does.
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        // Serves only the control pipe for 300 ms, so the daemon has to cope with a daemon pipe
        // that is not there yet.
        RunUntil([] { return false; }, 300ms);
        daemonPipe.Create(halolight::kDaemonPipeName);
        ASSERT_TRUE(daemonPipe.IsOpen());
        auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(RunUntil([&] { return Handled("fill 00ff40"); }));

        std::vector<std::string> expected = {"on", "bri 128"};
        // The greeting fills one more of the ten entries at each step, so ten different fill
        // commands are expected in order. The first 10 characters are cut off because handled
        // keeps only the arguments that NextCommand gives, not the whole message.
        Colour sweep[10] = {};
        for (Colour &colour : sweep) {
            colour = DaemonConfig{}.greeting;
            expected.push_back(halolight_ctl::FillCommand(sweep).substr(10));
        }
        expected.push_back("fill 00ff40");
        // Comparing the whole list checks the order too, and that nothing else was sent before the
        // presence colour.
        EXPECT_EQ(handled, expected);

        status = "proximity=false hid=open source=algorithm";
        ASSERT_TRUE(RunUntil([&] { return Handled("fill ff4000"); }));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // After 3 s, for instance, at most 8 requests are allowed; the extra 2 leave room for
        // those at the edges of the measured time.
        EXPECT_LE(statusRequests, 2 * seconds + 2) << "no more than twice a second";

        // While another client holds the control pipe the daemon learns nothing and waits its turn.
        status = "proximity=true hid=open source=algorithm";
        {
            // Lives in a block of its own, so that its end frees the control pipe for the daemon
            // again.
            platform::ControlClient other;
            unsigned long error = 0;
            // Connecting is retried while frames run, because the daemon may be holding the pipe
            // at that moment.
            ASSERT_TRUE(
                RunUntil([&] { return other.Connect(kControlPipeName, error) == platform::ClientConnect::connected; }));
            // Both counts are taken only once the other client is connected, so requests answered
            // before that do not disturb the comparison.
            size_t before = handled.size();
            int requestsBefore = statusRequests;
            RunUntil([] { return false; }, 700ms);
            EXPECT_EQ(statusRequests, requestsBefore);
            EXPECT_EQ(handled.size(), before);
        }
        // The first such fill came after the greeting, so a second one shows that the daemon has
        // asked again and seen the new status.
        ASSERT_TRUE(RunUntil([&] { return Handled("fill 00ff40", 2); }));

        // A driver that goes away and comes back gets the picture again, without a second greeting.
        daemonPipe.Destroy();
        RunUntil([] { return false; }, 300ms);
        // Cleared while the pipe is down, so the list compared below holds only what is sent after
        // the reconnection. An "on", a "bri" or a greeting step in it would fail the test.
        handled.clear();
        daemonPipe.Create(halolight::kDaemonPipeName);
        ASSERT_TRUE(RunUntil([&] { return Handled("fill 00ff40"); }));
        EXPECT_EQ(handled, (std::vector<std::string>{"fill 00ff40"}));

        // It exits when its input closes, within the 250 ms Cleanup gives it.
        halolight::StopDaemon(state);
        EXPECT_EQ(log.Count("Halolight: daemon stopped gracefully\n"), 1u);
    });
}

// The daemon as the driver runs it, from a folder of its own with its configuration beside it:
// an edit of the file reaches the strip without a restart.
TEST_F(CompanionDaemonRun, AnEditedConfigurationReachesTheStripAtOnce) {
    Attempt([&] {
        namespace fs = std::filesystem;
        fs::path dir = fs::path(TempFile("daemon-dir"));
        fs::create_directories(dir);
        fs::path program = dir / ExecutableName("orvane_halolight_ctl");
        // The copy is made before the override is changed, as the override still names the source
        // here.
        fs::copy_file(state.executableOverride, program);
        fs::path conf = dir / halolight_ctl::kConfigFileName;
        Rewrite(conf.string(), "present = 010203\n", 1);
        state.executableOverride = program.string();
        daemonPipe.Create(halolight::kDaemonPipeName);
        ASSERT_TRUE(daemonPipe.IsOpen());
        ASSERT_TRUE(halolight::SpawnDaemon(state));
        ASSERT_TRUE(RunUntil([&] { return Handled("fill 010203"); }));

        Rewrite(conf.string(), "present = 0a0b0c\nbrightness = 33\n", 2);
        // Both commands must have arrived, in whatever order.
        EXPECT_TRUE(RunUntil([&] { return Handled("fill 0a0b0c") && Handled("bri 33"); }));
        // A broken edit changes nothing on the strip.
        handled.clear();
        Rewrite(conf.string(), "present = nope\n", 3);
        // Longer than the one-second pace at which the file is looked at, so the broken edit has
        // had time to be noticed.
        RunUntil([] { return false; }, 1500ms);
        for (const std::string &command : handled) {
            // Only fill and brightness commands are ruled out. An empty list passes, as the daemon
            // may well send nothing.
            EXPECT_EQ(command.rfind("fill", 0) == 0 || command.rfind("bri", 0) == 0, false) << command;
        }
        halolight::StopDaemon(state);
    });
}

} // namespace
} // namespace orvane::test
