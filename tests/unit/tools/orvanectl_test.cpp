// orvanectl's command line and its exchange with a control-pipe server on a real endpoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "platform/control_endpoint.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/pipe_server_stand_in.h"
#include "tests/support/event_wait.h"
#include "tests/support/orvanectl_tool_fixture.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/watch.h"

namespace orvane::test {
namespace {

using Args = std::vector<std::string>;

// The words are joined with single spaces, and options are recognized only in front: "-1" after
// "test_handle 5" is an ordinary word. "--raw" takes exactly one argument and leaves it untouched,
// even when it is empty or ends in a space, and "--" makes the next word plain, so that "--raw"
// itself can be sent.
TEST(OrvanectlMessageTest, CommandLineBecomesOneMessage) {
    struct Case {
        Args args;
        bool ok;
        bool help;
        std::string message;
    };
    const Case cases[] = {
        {{"status"}, true, false, "status"},
        {{"proximity", "on"}, true, false, "proximity on"},
        {{"halolight", "fill", "ff8000"}, true, false, "halolight fill ff8000"},
        {{"ipd", "63.5"}, true, false, "ipd 63.5"},
        {{"--raw", "status "}, true, false, "status "},
        {{"--raw", "status\n"}, true, false, "status\n"},
        {{"--raw", ""}, true, false, ""},
        {{"--", "--raw"}, true, false, "--raw"},
        {{"test_handle", "5", "-1"}, true, false, "test_handle 5 -1"},
        {{"--help"}, true, true, ""},
        {{"-h"}, true, true, ""},
        {{}, false, false, ""},
        {{"--"}, false, false, ""},
        {{"--raw"}, false, false, ""},
        {{"--raw", "a", "b"}, false, false, ""},
        {{"--verbose", "status"}, false, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // Starts filled so that the rows expecting an empty message prove that BuildMessage has
        // set it and not merely left it alone.
        std::string message = "stale";
        std::string error;
        bool help = false;
        EXPECT_EQ(ctl::BuildMessage(c.args, message, help, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(help, c.help);
            EXPECT_EQ(message, c.message);
        } else {
            // After a refusal only the error text is promised; the message and the help flag are
            // not looked at.
            EXPECT_FALSE(error.empty());
        }
    }
}

// Captures what orvanectl prints.
// A named file of this process: the Windows runtime's tmpfile() picks names in the drive's
// root that collide between processes running side by side.
class Capture {
public:
    Capture() {
        // The counter separates captures within one process, and the process id in the name
        // separates processes.
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("orvanectl-test-" + std::to_string(ProcessId()) + "-" + std::to_string(counter.fetch_add(1))))
                    .string();
        // Opened for both writing and reading, and as binary so that Windows does not turn "\n"
        // into "\r\n" and spoil exact comparisons.
        file_ = std::fopen(path_.c_str(), "w+b");
    }
    // The file is closed first, since Windows does not remove a file that is still open this way.
    ~Capture() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        std::remove(path_.c_str());
    }
    FILE *File() { return file_; }
    std::string Text() {
        if (file_ == nullptr) {
            ADD_FAILURE() << "cannot create " << path_;
            return {};
        }
        // C requires a flush or a repositioning between writing and reading on one stream, and the
        // rewind brings the reader to the start.
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char chunk[256];
        size_t read;
        while ((read = std::fread(chunk, 1, sizeof(chunk), file_)) > 0) {
            text.append(chunk, read);
        }
        return text;
    }

private:
    std::string path_;
    FILE *file_ = nullptr;
};

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

// A busy pipe and a reply are waited for as long as something that must happen; a test of the
// tool's own bounds gives its own.
constexpr ctl::Timing kPatient{kEventWaitMs, kEventWaitMs};

RunResult RunCtl(const Args &args, const std::string &name, ctl::Timing timing = kPatient) {
    Capture out;
    Capture err;
    if (out.File() == nullptr || err.File() == nullptr) {
        ADD_FAILURE() << "no capture file";
        return {-1, "", ""};
    }
    int code = ctl::Run(args, name.c_str(), timing, out.File(), err.File());
    return {code, out.Text(), err.Text()};
}

TEST(OrvanectlRunTest, PrintsTheReplyAndExitsByItsKind) {
    const std::string name = UniqueEndpointName();
    PipeServer server(name);
    ASSERT_TRUE(server.IsOpen());
    struct Case {
        Args args;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{"status"}, 0, "OK status\n"},
        {{"proximity", "on"}, 0, "OK proximity on\n"},
        {{"--raw", "status "}, 0, "OK status \n"},
        {{"fail"}, 1, "ERR failed\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult result = RunCtl(c.args, name);
        EXPECT_EQ(result.code, c.code) << result.err;
        EXPECT_EQ(result.out, c.out);
        // Empty for "ERR failed" as well: an ERR reply goes to the normal output like any other,
        // and one without a known reason gets no hint.
        EXPECT_EQ(result.err, "");
    }
}

// No server runs under these names, so both answers must come without reaching a driver.
TEST(OrvanectlRunTest, UsageAndHelp) {
    RunResult help = RunCtl({"--help"}, UniqueEndpointName());
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage: orvanectl"), std::string::npos);
    RunResult wrong = RunCtl({}, UniqueEndpointName());
    EXPECT_EQ(wrong.code, ctl::kExitUsage);
    EXPECT_NE(wrong.err.find("usage: orvanectl"), std::string::npos);
    EXPECT_EQ(wrong.out, "");
}

TEST(OrvanectlRunTest, NoDriverIsReportedAsNotRunning) {
    RunResult result = RunCtl({"status"}, UniqueEndpointName());
    EXPECT_EQ(result.code, ctl::kExitUnreachable);
    EXPECT_NE(result.err.find("driver not running"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

TEST(OrvanectlRunTest, BusyPipeIsRetriedUntilFreeOrReported) {
    const std::string name = UniqueEndpointName();
    PipeServer server(name);
    ASSERT_TRUE(server.IsOpen());
    // A silent client takes the one place; every other client is refused while it holds it.
    platform::ControlClient holder;
    unsigned long error = 0;
    ASSERT_EQ(holder.Connect(name.c_str(), error), platform::ClientConnect::connected);
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the server has taken it by now
    auto start = std::chrono::steady_clock::now();
    RunResult result = RunCtl({"status"}, name, ctl::Timing{100, 1000});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.code, ctl::kExitUnreachable);
    EXPECT_NE(result.err.find("busy"), std::string::npos) << result.err;
    EXPECT_GE(took, std::chrono::milliseconds(100)) << "waited a little first";

    // Refused meanwhile (231 at connect on Windows; on Linux a full queue, or "ERR busy" to a
    // queued client), it goes through once the holder lets go, and runs once.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.Close();
    });
    RunResult later = RunCtl({"proximity", "on"}, name);
    release.join();
    EXPECT_EQ(later.code, 0) << later.err;
    EXPECT_EQ(later.out, "OK proximity on\n");
    EXPECT_EQ(server.Commands(), 1);
}

TEST(OrvanectlRunTest, SilentCloseAfterASentCommandIsNoReplyAndNeverResent) {
    // A server that reads the command and hangs up without answering: the command may have run.
    const std::string name = UniqueEndpointName();
    platform::ControlEndpoint endpoint;
    unsigned long error = 0;
    ASSERT_TRUE(endpoint.Create(name.c_str(), error)) << error;
    std::atomic<bool> stop{false};
    std::atomic<int> received{0};
    std::thread server([&] {
        while (!stop.load()) {
            char buffer[kCommandBufferSize];
            size_t length = 0;
            if (endpoint.CheckConnect() &&
                endpoint.Read(buffer, sizeof(buffer) - 1, length) == platform::EndpointRead::message) {
                received.fetch_add(1);
                endpoint.Disconnect();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Waiting for the reply as long as it takes: the hang-up, not a time-out, ends the wait.
    RunResult result = RunCtl({"test_handle", "5", "1"}, name);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.store(true);
    server.join();
    EXPECT_EQ(result.code, ctl::kExitUnreachable);
    EXPECT_NE(result.err.find("no reply"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(received.load(), 1) << "sent again";
}

TEST(OrvanectlRunTest, DriverThatNeverAnswersIsReportedAfterTheTimeout) {
    // An endpoint whose server runs no frames.
    const std::string name = UniqueEndpointName();
    ControlPipe frozen;
    // The endpoint exists, but nothing polls it, so this must be reported as a missing reply and
    // not as a driver that is not running.
    frozen.Create(name.c_str());
    ASSERT_TRUE(frozen.IsOpen());
    RunResult result = RunCtl({"status"}, name, ctl::Timing{100, 100});
    EXPECT_EQ(result.code, ctl::kExitUnreachable);
    EXPECT_NE(result.err.find("no reply"), std::string::npos) << result.err;
    frozen.Destroy();
}

TEST(OrvanectlRunTest, AKnownWordWithoutItsArgumentSendsNothing) {
    const std::string name = UniqueEndpointName();
    PipeServer server(name);
    ASSERT_TRUE(server.IsOpen());
    // Each row is cut short at a different point: no argument at all, one of two, or a subcommand
    // without its value. The usage must begin with the command's own first word.
    for (const Args &args : {Args{"ipd"}, Args{"proximity"}, Args{"test_handle", "5"}, Args{"halolight"},
                             Args{"halolight", "set", "2"}, Args{"load_lh_config"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        RunResult result = RunCtl(args, name);
        EXPECT_EQ(result.code, ctl::kExitUsage);
        EXPECT_EQ(result.err.rfind("usage: orvanectl " + args[0], 0), 0u) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // The server counts whatever arrives, so zero shows that the usage was decided before anything
    // was sent.
    EXPECT_EQ(server.Commands(), 0);
    RunResult help = RunCtl({"help", "ipd"}, name);
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out.rfind("usage: orvanectl ipd MM\n", 0), 0u) << help.out;
    EXPECT_EQ(RunCtl({"help", "nonsense"}, name).code, ctl::kExitUsage);
    // An option that watch does not know ends the run at once instead of starting the endless
    // display.
    EXPECT_EQ(RunCtl({"watch", "--fast"}, name).code, ctl::kExitUsage);
    // Asked again because help and watch came in between: neither may have reached the driver.
    EXPECT_EQ(server.Commands(), 0);
}

TEST(OrvanectlRunTest, AReplyWithAReasonIsPrintedAsItCameWithAHintBelow) {
    const std::string name = UniqueEndpointName();
    PipeServer server(name, [](const std::string &command) {
        return command == "halolight on" ? std::string("ERR halolight disabled (scan_no_match)") : "OK " + command;
    });
    ASSERT_TRUE(server.IsOpen());
    RunResult result = RunCtl({"halolight", "on"}, name);
    EXPECT_EQ(result.code, ctl::kExitError);
    // The reply stays unchanged on the normal output and the hint goes to the error output, so a
    // script that reads replies never meets a hint.
    EXPECT_EQ(result.out, "ERR halolight disabled (scan_no_match)\n");
    EXPECT_EQ(result.err.rfind("hint: no LED board with USB IDs 303A:1001", 0), 0u) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1);
    RunResult plain = RunCtl({"ipd?"}, name);
    EXPECT_EQ(plain.out, "OK ipd?\n");
    EXPECT_EQ(plain.err, "");
}

// The log is text: CRLF on Windows.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// --log FILE: the command runs and prints as ever, and what it printed on both streams is
// appended to FILE as UTF-8, whatever letters FILE's name and the texts hold.
TEST(OrvanectlLogTest, AppendsWhatTheCommandPrintedToAFileOfAnyName) {
    const std::string name = UniqueEndpointName();
    PipeServer server(name, [](const std::string &command) {
        return command == "halolight on" ? std::string("ERR halolight disabled (scan_no_match)") : "OK " + command;
    });
    ASSERT_TRUE(server.IsOpen());
    const std::string folder = FreshTestDirectory("ctl-log");
    const std::string log = Join(folder, "Тест ゲーム.log");
    WriteText(log, "earlier line\n");
    RunResult ok = RunCtl({"--log", log, "--raw", "ipd Дмитрий"}, name);
    EXPECT_EQ(ok.code, ctl::kExitOk) << ok.err;
    EXPECT_EQ(ok.out, "OK ipd Дмитрий\n");
    RunResult refused = RunCtl({"--log", log, "halolight", "on"}, name);
    EXPECT_EQ(refused.code, ctl::kExitError);
    EXPECT_EQ(refused.out, "ERR halolight disabled (scan_no_match)\n");
    EXPECT_EQ(refused.err.rfind("hint: ", 0), 0u) << refused.err;
    EXPECT_EQ(WithoutCarriageReturns(ReadText(log)), "earlier line\n" + ok.out + refused.out + refused.err);
    EXPECT_EQ(server.Commands(), 2);
    std::error_code error;
    RemoveTree(platform::Utf8Path(folder), error);
}

// A wrong --log runs nothing and makes no file: the one it cannot open is said by name.
TEST(OrvanectlLogTest, RefusesAMissingFileACommandThatNeverEndsAndAFolderThatIsNotThere) {
    const std::string name = UniqueEndpointName();
    PipeServer server(name);
    ASSERT_TRUE(server.IsOpen());
    const std::string folder = FreshTestDirectory("ctl-log");
    const std::string log = Join(folder, "install.log");
    const std::string unreachable = Join(folder, "Нет/ない/install.log");
    struct Case {
        Args args;
        int code;
        std::string says;
    };
    const Case cases[] = {
        {{"--log"}, ctl::kExitUsage, "--log takes a FILE and a command"},
        {{"--log", log}, ctl::kExitUsage, "--log takes a FILE and a command"},
        {{"--log", log, "watch"}, ctl::kExitUsage, "--log does not go with watch"},
        {{"--log", log, "ui", "--no-browser"}, ctl::kExitUsage, "--log does not go with ui"},
        {{"--log", log, "--log", log, "status"}, ctl::kExitUsage, "--log does not go with --log"},
        {{"--log", unreachable, "status"}, ctl::kExitError, "cannot append to " + unreachable + ": "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        RunResult result = RunCtl(c.args, name);
        EXPECT_EQ(result.code, c.code);
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(server.Commands(), 0);
    EXPECT_FALSE(std::filesystem::exists(platform::Utf8Path(log)));
    std::error_code error;
    RemoveTree(platform::Utf8Path(folder), error);
}

int64_t StillClock() {
    return 0;
}

// Every reading depends on n, so a sample printed twice or lost shows in the text. For n = 2 it
// gives proximity=false, prox_raw=200 and averaged_prox=180.
std::string ScriptedStatus(int n) {
    return "proximity=" + std::string(n % 2 ? "true" : "false") +
           " hid=open source=algorithm prox_raw=" + std::to_string(100 * n) +
           " averaged_prox=" + std::to_string(90 * n) + " eff_thresh=1500";
}

// The colons are padded unevenly here, and watch has to reduce each line to a name and a value,
// such as led_port=ttyACM0.
const char kScriptedLed[] = "transport: usb\nconn:      open\nport     : ttyACM0\nbri:       9\nceiling:   50\n"
                            "leds:      10\n";

// Piped, watch prints one line per answered round. The stand-in answers the n-th status with
// readings of n, and the time stamp names the round; the hook also stops and restarts the driver
// and holds its pipe at chosen rounds.
TEST(OrvanectlWatchTest, OneLinePerSampleSkippingBusyRoundsAndSayingWhenTheDriverIsGone) {
    const std::string name = UniqueEndpointName();
    std::atomic<int> statuses{0};
    Responder respond = [&](const std::string &command) {
        if (command == "status") {
            return ScriptedStatus(statuses.fetch_add(1) + 1);
        }
        return command == "halolight status" ? std::string(kScriptedLed) : std::string("ERR unknown command");
    };
    // On a clock that stands still the holder below is never let go for idling.
    auto server = std::make_unique<PipeServer>(name, respond, StillClock);
    ASSERT_TRUE(server->IsOpen());
    platform::ControlClient holder;
    int round = 0;
    ctl::WatchHooks hooks;
    hooks.intervalMs = 200;
    hooks.rounds = 8;
    // Each question finds the stand-in free, however slow a busy machine makes it; only the
    // holder below makes rounds busy.
    hooks.replyTimeoutMs = kEventWaitMs;
    hooks.betweenQuestions = [&] { EXPECT_TRUE(server->WaitFree()); };
    hooks.stamp = [&] {
        ++round;
        if (round == 2) { // another client holds the pipe: rounds 2 and 3 are busy
            unsigned long error = 0;
            auto deadline = std::chrono::steady_clock::now() + kEventWait;
            while (holder.Connect(name.c_str(), error) != platform::ClientConnect::connected &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            EXPECT_TRUE(holder.IsConnected());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else if (round == 4) {
            holder.Close();
        } else if (round == 5) { // the driver stops: rounds 5 and 6 find nothing
            server.reset();
        } else if (round == 7) {
            server = std::make_unique<PipeServer>(name, respond, StillClock);
        }
        if (server && round != 2 && round != 3) {
            EXPECT_TRUE(server->WaitFree());
        }
        return "T" + std::to_string(round);
    };
    Capture out;
    ASSERT_NE(out.File(), nullptr);
    EXPECT_EQ(ctl::WatchLines(hooks, name.c_str(), out.File()), 0);
    const std::string led = " led_transport=usb led_conn=open led_port=ttyACM0 led_bri=9 led_ceiling=50 led_leds=10";
    EXPECT_EQ(out.Text(), "T1 " + ScriptedStatus(1) + led + "\n" + "T4 " + ScriptedStatus(2) + led + "\n" +
                              "T5 driver=not_running\n" + "T7 " + ScriptedStatus(3) + led + "\n" + "T8 " +
                              ScriptedStatus(4) + led + "\n");
    EXPECT_EQ(statuses.load(), 4) << "one status per answered round, none asked again";
}

TEST(OrvanectlWatchTest, AsksAtMostTwiceASecondByDefault) {
    // The companion daemon uses the pipe too: a round at most every 500 ms, on the real clock
    // (a loaded machine only makes the gaps longer). No driver: every round is quick.
    ctl::WatchHooks hooks;
    hooks.rounds = 3;
    std::vector<std::chrono::steady_clock::time_point> rounds;
    hooks.stamp = [&] {
        rounds.push_back(std::chrono::steady_clock::now());
        return std::string("T");
    };
    Capture out;
    ASSERT_NE(out.File(), nullptr);
    EXPECT_EQ(ctl::WatchLines(hooks, UniqueEndpointName().c_str(), out.File()), 0);
    // Rounds keep to a beat from the start; a stamp is taken a little into its round.
    ASSERT_EQ(rounds.size(), 3u);
    EXPECT_GE(rounds[2] - rounds[0], std::chrono::milliseconds(2 * 500 - 50));
}

} // namespace
} // namespace orvane::test
