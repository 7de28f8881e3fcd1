// orvanectl's command line and its exchange with a control-pipe server on a real endpoint.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/control_pipe.h"
#include "platform/control_client.h"
#include "platform/control_endpoint.h"
#include "tests/support/control_test_endpoint.h"
#include "tools/orvanectl/orvanectl.h"

namespace orvane::test {
namespace {

using Args = std::vector<std::string>;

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
        std::string message = "stale";
        std::string error;
        bool help = false;
        EXPECT_EQ(ctl::BuildMessage(c.args, message, help, error), c.ok);
        if (c.ok) {
            EXPECT_EQ(help, c.help);
            EXPECT_EQ(message, c.message);
        } else {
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
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("orvanectl-test-" + std::to_string(ProcessId()) + "-" + std::to_string(counter.fetch_add(1))))
                    .string();
        file_ = std::fopen(path_.c_str(), "w+b");
    }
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

// A driver stand-in: the control pipe serviced by its own thread, one frame a millisecond,
// answering "ERR failed" to "fail" and "OK <command>" to anything else.
class PipeServer {
public:
    explicit PipeServer(const std::string &name) {
        pipe_.Create(name.c_str());
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                char buffer[kCommandBufferSize];
                size_t length = 0;
                if (pipe_.PollCommand(buffer, length) == ControlPipe::Poll::command) {
                    std::string command(buffer, length);
                    commands_.fetch_add(1);
                    pipe_.Reply(command == "fail" ? "ERR failed" : ("OK " + command).c_str());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            pipe_.Destroy();
        });
    }
    ~PipeServer() {
        stop_.store(true);
        thread_.join();
    }
    bool IsOpen() const { return pipe_.IsOpen(); }
    int Commands() const { return commands_.load(); }

private:
    ControlPipe pipe_;
    std::atomic<int> commands_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct RunResult {
    int code;
    std::string out;
    std::string err;
};

RunResult RunCtl(const Args &args, const std::string &name, ctl::Timing timing = {}) {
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
        EXPECT_EQ(result.err, "");
    }
}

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
    RunResult later = RunCtl({"proximity", "on"}, name, ctl::Timing{3000, 2000});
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
    RunResult result = RunCtl({"test_handle", "5", "1"}, name, ctl::Timing{2000, 2000});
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
    frozen.Create(name.c_str());
    ASSERT_TRUE(frozen.IsOpen());
    RunResult result = RunCtl({"status"}, name, ctl::Timing{100, 100});
    EXPECT_EQ(result.code, ctl::kExitUnreachable);
    EXPECT_NE(result.err.find("no reply"), std::string::npos) << result.err;
    frozen.Destroy();
}

} // namespace
} // namespace orvane::test
