// orvanectl ui: the rules every request meets, what is served, the commands the page may send,
// and the one poller behind all pages, against a real server on the loopback and a driver stand-in.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/user_paths.h"
#include "sim/lighthouse_fixture.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"
#include "tests/support/long_path.h"
#include "tests/support/pipe_server_stand_in.h"
#include "tools/orvanectl/driver_folder.h"
#include "tools/orvanectl/local_files.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/tool_commands.h"
#include "tools/orvanectl/ui_capture.h"
#include "tools/orvanectl/ui_actions.h"
#include "tools/orvanectl/ui_files.h"
#include "tools/orvanectl/ui_guard.h"
#include "tools/orvanectl/ui_server.h"

namespace orvane::test {
namespace {

using nlohmann::json;

// The early tests call the guard, the command filter, the config writer and the output capture
// directly, mostly with tables of cases, so a failure there points at one function. The
// UiServerTest fixture then sends HTTP requests through the whole chain: guard, route, tool
// command, named endpoint. A test that needs a driver opens a PipeServer under the fixture's
// name_, the same name StartServer hands to the server, and the two meet through that name.
// StartServer has to come before Page, Client, Own, PostJson and Snapshots, because these read the
// address or port of the started server. Refusals are checked by status and, for commands, also by
// the driver's count of what reached it.
constexpr const char *kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// A status of 0 means the guard lets the request through; other values are the HTTP status to
// answer with. Port and token are fixed here so that the table can spell out near misses, such as
// a token that differs in its last digit alone.
TEST(UiGuardTest, EveryRequestNeedsTheLoopbackHostTheTokenAndForChangesItsOwnOrigin) {
    const ctl::UiGuard guard(50123, kToken);
    const std::string page = std::string("/") + kToken + "/";
    const std::string self = "http://127.0.0.1:50123";
    struct Case {
        const char *name;
        std::string method, path, host;
        bool hasOrigin;
        std::string origin;
        int status;
    };
    // Each refused case departs from an accepted one in a single respect where it can, so its
    // status shows which rule caught it. A GET passes without an Origin but is refused with a
    // foreign one, while a POST must carry the page's own. The last two rows expect 405: OPTIONS
    // gets it despite its foreign Origin, and PUT gets it despite a correct one, so an unsupported
    // method is not reported as 403.
    const Case cases[] = {
        {"page", "GET", page, "127.0.0.1:50123", false, "", 0},
        {"page from itself", "GET", page + "app.js", "127.0.0.1:50123", true, self, 0},
        {"change from itself", "POST", page + "api/command", "127.0.0.1:50123", true, self, 0},
        {"no token", "GET", "/", "127.0.0.1:50123", false, "", 403},
        {"token without its slash", "GET", std::string("/") + kToken, "127.0.0.1:50123", false, "", 403},
        {"wrong token", "GET", "/00112233445566778899aabbccddeeff00112233445566778899aabbccddeef0/", "127.0.0.1:50123",
         false, "", 403},
        {"token cut short", "GET", "/0011223344/", "127.0.0.1:50123", false, "", 403},
        {"rebound name", "GET", page, "evil.example:50123", false, "", 403},
        {"localhost", "GET", page, "localhost:50123", false, "", 403},
        {"other port", "GET", page, "127.0.0.1:50124", false, "", 403},
        {"no Host", "GET", page, "", false, "", 403},
        {"change without Origin", "POST", page + "api/command", "127.0.0.1:50123", false, "", 403},
        {"change from a web page", "POST", page + "api/command", "127.0.0.1:50123", true, "http://evil.example", 403},
        {"change from a file", "POST", page + "api/command", "127.0.0.1:50123", true, "null", 403},
        {"read from a web page", "GET", page + "api/doctor", "127.0.0.1:50123", true, "http://evil.example", 403},
        {"preflight", "OPTIONS", page + "api/command", "127.0.0.1:50123", true, "http://evil.example", 405},
        {"put", "PUT", page + "api/command", "127.0.0.1:50123", true, self, 405},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ctl::UiRequest request{c.method, c.path, c.host, c.hasOrigin, c.origin};
        ctl::UiVerdict verdict = guard.Check(request);
        EXPECT_EQ(verdict.status, c.status) << verdict.reason;
    }
    // What remains after the token and its slash is the name the server looks up, without a
    // leading slash: "/<token>/app.js" gives "app.js".
    EXPECT_EQ(guard.Check({"GET", page + "app.js", "127.0.0.1:50123", false, ""}).rest, "app.js");
    EXPECT_EQ(guard.PageAddress(), self + page);
}

// Sixty-four hexadecimal digits hold up to 256 bits. Fifty draws cannot prove randomness, but they
// do catch a constant or a generator seeded alike on each call.
TEST(UiGuardTest, TokensAreLongAndNeverRepeat) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        std::string token = ctl::NewUiToken();
        ASSERT_EQ(token.size(), 64u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
        // insert gives false in second when the set already holds the token, so a repeat fails at
        // the draw that made it.
        EXPECT_TRUE(seen.insert(token).second);
    }
}

TEST(UiActionsTest, ThePageSendsPresenceIpdAndLedCommandsOnly) {
    struct Case {
        std::vector<std::string> words;
        bool allowed;
    };
    // The filter judges the shape of the words, not what the driver will make of them: "ipd 80"
    // passes it in a later test and is refused by the driver. A fill takes one colour or ten, so
    // two are refused, and a set takes LED 9 but not 10. Words that hold a space or a line feed
    // are refused too, since one word could otherwise turn into several arguments or a second
    // command.
    const Case cases[] = {
        {{"status"}, true},
        {{"proximity", "on"}, true},
        {{"proximity", "auto"}, true},
        {{"ipd", "63.5"}, true},
        {{"ipd", "75"}, true},
        {{"halolight", "fill", "ff8000"}, true},
        {{"halolight", "fill", "000000", "111111", "222222", "333333", "444444", "555555", "666666", "777777", "888888",
          "999999"},
         true},
        {{"halolight", "set", "9", "00ff00"}, true},
        {{"halolight", "bri", "255"}, true},
        {{"halolight", "off"}, true},
        {{}, false},
        {{"load_lh_config", "/etc/passwd"}, false},
        {{"test_handle", "5", "1"}, false},
        {{"register"}, false},
        {{"ui"}, false},
        {{"--raw", "status"}, false},
        {{"proximity", "on", "x"}, false},
        {{"ipd", "63.5mm"}, false},
        {{"ipd", "-1"}, false},
        {{"ipd", "1e3"}, false},
        {{"halolight", "fill", "ff800"}, false},
        {{"halolight", "fill", "ff8000", "ff8000"}, false},
        {{"halolight", "fill", "ff8000 ff8000"}, false},
        {{"halolight", "set", "10", "00ff00"}, false},
        {{"halolight", "bri", "2555"}, false},
        {{"halolight", "blink"}, false},
        {{"status\nproximity on"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        EXPECT_EQ(ctl::PageMaySend(c.words), c.allowed);
    }
}

TEST(UiActionsTest, DaemonColoursAreWrittenIntoTheFileKeepingWhatElseItSays) {
    halolight_ctl::DaemonConfig config;
    config.greeting = {0x11, 0x22, 0x33};
    config.present = {0x00, 0xff, 0x00};
    config.absent = {0xff, 0x00, 0x00};
    config.brightness = 7;
    struct Case {
        const char *name;
        std::string current;
        // Tells a file that is there from one that is not, which the text alone cannot do, because
        // both may be empty.
        bool exists;
        std::string expected;
    };
    // A known key is rewritten where it stands, keeping its indentation but with even spacing
    // around the sign: "present=00ff40" becomes "present = 00ff00". Keys that are missing are
    // added at the end in the order greeting, present, absent, brightness, after a line end if the
    // last line had none. Of a key given twice the first line takes the new value and the second
    // is dropped, so the file cannot contradict itself.
    const Case cases[] = {
        {"every key", "# mine\ngreeting = 00a0ff\n\npresent=00ff40\n  absent = ff4000\nbrightness = 128\n", true,
         "# mine\ngreeting = 112233\n\npresent = 00ff00\n  absent = ff0000\nbrightness = 7\n"},
        {"keys missing, no final line end", "# only a comment", true,
         "# only a comment\ngreeting = 112233\npresent = 00ff00\nabsent = ff0000\nbrightness = 7\n"},
        {"a key twice", "present = 000000\npresent = 111111\n", true,
         "present = 00ff00\ngreeting = 112233\nabsent = ff0000\nbrightness = 7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = ctl::DaemonConfigText(c.current, c.exists, config);
        EXPECT_EQ(text, c.expected);
        halolight_ctl::DaemonConfig parsed;
        std::string problem;
        // Reading the text back with the daemon's own parser ties the writer to the reader: a
        // change of format in one of them alone fails here.
        ASSERT_TRUE(halolight_ctl::ParseDaemonConfig(text, parsed, problem)) << problem;
        EXPECT_EQ(parsed, config);
    }
    halolight_ctl::DaemonConfig parsed;
    std::string problem;
    // With no file yet the exact text is left open; it only has to parse back to the same
    // settings.
    EXPECT_TRUE(halolight_ctl::ParseDaemonConfig(ctl::DaemonConfigText("", false, config), parsed, problem));
    EXPECT_EQ(parsed, config);
}

// The page edits the file the daemon reads: the user's own outranks the one beside the daemon.
TEST(UiActionsTest, TheDaemonsFileIsTheOneItReads) {
    namespace fs = std::filesystem;
    // The unique name keeps test runs that share the runtime directory out of each other's files.
    const fs::path base = fs::path(PrivateRuntimeDirectory()) / ("daemon-file-" + UniqueEndpointName());
    const fs::path user = base / "config";
    const fs::path folder = base / "OrvaneProximity";
    const std::string own = (user / "orvane-proximity" / "orvane_halolight_ctl.conf").string();
    const std::string beside = ctl::JoinPath(folder.string(), ctl::kDaemonConfigRelativePath);
    fs::create_directories(user / "orvane-proximity");
    // The user's folder exists at this point but the file in it does not, so the path beside the
    // daemon is chosen. That path is returned although nothing was created there, which gives a
    // first write somewhere to go.
    EXPECT_EQ(ctl::DaemonConfigPath(folder.string(), "", user.string()), beside);
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // next call looks for it.
    std::ofstream(own, std::ios::binary) << "present = 00ff40\n";
    EXPECT_EQ(ctl::DaemonConfigPath(folder.string(), "", user.string()), own);
    // Without a driver folder the user's own is still the one.
    EXPECT_EQ(ctl::DaemonConfigPath("", base.string(), user.string()), own);
    // A folder of that name is no file the daemon reads.
    fs::remove(own);
    // The file has to be removed first, as a directory cannot be created over a regular file of
    // the same name.
    fs::create_directories(own);
    EXPECT_EQ(ctl::DaemonConfigPath(folder.string(), "", user.string()), beside);
    EXPECT_EQ(ctl::DaemonConfigPath(folder.string(), "", ""), beside);
    fs::remove_all(base);
}

TEST(UiCommandTest, AWrongCommandLineStartsNoServer) {
    struct Case {
        std::vector<std::string> args;
        int code;
        const char *printed;
    };
    // "--linger" fails the same way with no value, with zero and with a unit attached, so it needs
    // a plain positive number. A second free argument is refused by its own name, 'two', while
    // 'one' is not complained about.
    const Case cases[] = {
        {{"ui", "--help"}, ctl::kExitOk, "usage: orvanectl ui"},
        {{"ui", "--bogus"}, ctl::kExitUsage, "ui does not take '--bogus'"},
        {{"ui", "--linger"}, ctl::kExitUsage, "ui does not take '--linger'"},
        {{"ui", "--linger", "0"}, ctl::kExitUsage, "ui does not take '--linger'"},
        {{"ui", "--linger", "5s"}, ctl::kExitUsage, "ui does not take '--linger'"},
        {{"ui", "one", "two"}, ctl::kExitUsage, "ui does not take 'two'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        ctl::CapturedRun run = ctl::RunCaptured(
            [&](FILE *out, FILE *err) { return ctl::Run(c.args, UniqueEndpointName().c_str(), {}, out, err); });
        EXPECT_EQ(run.code, c.code);
        // Help and complaints may go to different streams, so both are searched as one text; the
        // exit code tells the two outcomes apart.
        EXPECT_NE((run.out + run.err).find(c.printed), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.out.find("is at"), std::string::npos);
    }
}

// The page's commands print into temporary files: a temporary folder named outside the ANSI code
// page or deeper than MAX_PATH must hold them, and none is left behind; one that is missing is named.
TEST(UiCaptureTest, CommandsPrintIntoTheUsersTemporaryFolderWhateverItsName) {
    // Made before the first change to these three variables, which the loop and the Windows part
    // below overwrite for the whole process.
    sim::EnvironmentRestorer environment({"TMP", "TEMP", "TMPDIR"});
    const std::string root =
        (std::filesystem::temp_directory_path() / ("orvane-ui-capture-" + std::to_string(ProcessId()))).string();
    const std::string kSlash(1, platform::kPathSeparator);
    std::string deep = root + kSlash + "Temp";
    // Each round adds a separator and 54 characters, so the path ends between 300 and 354
    // characters: past the 260 of MAX_PATH, while each single folder name stays well below the
    // usual limit of 255.
    while (deep.size() < 300) {
        deep += kSlash + std::string("Temporary Folder 0123456789 abcdefghijklmnopqrstuvwxyz");
    }
    const std::string folders[] = {
        root + kSlash + "Temp_\xD0\x94\xD0\xBC\xD0\xB8\xD1\x82\xD1\x80\xD0\xB8\xD0\xB9_\xE3\x82\xB2\xE3\x83\xBC",
        deep,
    };
    for (const std::string &folder : folders) {
        // Leaves out the root both folders share and cuts the deep path to a readable length.
        SCOPED_TRACE(folder.substr(root.size(), 40));
        sim::UsePrivateTempDirectory(folder);
        sim::SetProcessEnvironment("TMPDIR", folder);
        // The code 4 differs from 0 and from the 1 that a failed capture returns, so seeing it
        // proves that the callback ran and its result was passed on.
        ctl::CapturedRun run = ctl::RunCaptured([](FILE *out, FILE *err) {
            std::fputs("out \xD0\x94", out);
            std::fputs("err", err);
            return 4;
        });
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_EQ(run.out, "out \xD0\x94");
        EXPECT_EQ(run.err, "err");
        EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{}) << "a temporary file was left behind";
    }
#if defined(_WIN32)
    // tmpfile() on Linux does not look at TMPDIR; Windows takes the folder it is given.
    const std::string missing = root + kSlash + "gone \xD0\x94";
    sim::SetProcessEnvironment("TMP", missing);
    sim::SetProcessEnvironment("TEMP", missing);
    ctl::CapturedRun run = ctl::RunCaptured([](FILE *, FILE *) { return 0; });
    // The callback would return 0, so the 1 comes from RunCaptured itself, which reports the
    // missing folder in err.
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("cannot make a temporary file for the command's output: in " + missing), std::string::npos)
        << run.err;
#endif
    std::error_code error;
    // Taking an error code keeps a failed clean-up from failing the test; the deep folder is why a
    // plain removal is not used.
    RemoveTree(root, error);
}

// A running server on the loopback for a driver stand-in's endpoint.
class UiServerTest : public ::testing::Test {
protected:
    // An empty registryBase leaves the default environment's value in place, so a test that
    // registers drivers has to pass a folder of its own. Start picks the port, which is why port_
    // can be read only after it has succeeded.
    void StartServer(int pollIntervalMs = 500, const std::string &daemonConfig = "",
                     const std::string &registryBase = "", const std::string &driverFolder = "") {
        ctl::ToolEnvironment environment = ctl::DefaultToolEnvironment(name_.c_str());
        if (!registryBase.empty()) {
            environment.registryBase = registryBase;
        }
        ctl::UiOptions options;
        options.driverFolder = driverFolder;
        options.pollIntervalMs = pollIntervalMs;
        options.daemonConfigPath = daemonConfig;
        server_ = std::make_unique<ctl::UiServer>(environment, options);
        std::string problem;
        ASSERT_TRUE(server_->Start(problem)) << problem;
        port_ = std::stoi(server_->Guard().Host().substr(10));
    }
    // The page address without its origin, that is "/<token>/", to which tests append a file or
    // API name directly.
    std::string Page() const { return server_->Guard().PageAddress().substr(server_->Guard().Origin().size()); }
    httplib::Client Client() const {
        httplib::Client client("127.0.0.1", port_);
        // The division drops the part below a second and the added one makes up for it, so the
        // timeout is longer than the event wait: 2500 ms would give 3 s. It also ends a feed that
        // has gone silent.
        client.set_read_timeout(kEventWaitMs / 1000 + 1, 0);
        return client;
    }
    // The header a POST must carry to pass the guard; tests leave it out or replace it to be
    // refused.
    httplib::Headers Own() const { return {{"Origin", server_->Guard().Origin()}}; }
    httplib::Result PostJson(const std::string &path, const json &body, httplib::Headers headers) {
        httplib::Client client = Client();
        return client.Post(path.c_str(), headers, body.dump(), "application/json");
    }
    // Reads the feed until `count` snapshots came, or the generous wait ended.
    std::vector<json> Snapshots(size_t count) {
        std::vector<json> snapshots;
        std::string buffer;
        httplib::Client client = Client();
        auto until = std::chrono::steady_clock::now() + kEventWait;
        // The network may split an event over several chunks or join several in one, so the bytes
        // are gathered in buffer and only complete events are taken out.
        client.Get((Page() + "api/events").c_str(), [&](const char *data, size_t length) {
            buffer.append(data, length);
            size_t end = 0;
            // A blank line ends an event in a server-sent stream. Both line feeds are erased with
            // the event, or the next one would not begin with "data: ".
            while ((end = buffer.find("\n\n")) != std::string::npos) {
                std::string event = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (event.rfind("data: ", 0) == 0) {
                    snapshots.push_back(json::parse(event.substr(6)));
                }
            }
            // Returning false makes httplib give up the transfer, which would otherwise go on as
            // long as the server feeds it. The clock is looked at only when data arrives; silence
            // is left to the client's read timeout.
            return snapshots.size() < count && std::chrono::steady_clock::now() < until;
        });
        return snapshots;
    }

    // Declared before server_ and so destroyed after it: the name stays valid for as long as the
    // server that was given it.
    const std::string name_ = UniqueEndpointName();
    std::unique_ptr<ctl::UiServer> server_;
    int port_ = 0;
};

TEST_F(UiServerTest, ServesTheEmbeddedPageOnTheLoopbackWithItsRulesAndNothingElse) {
    StartServer();
    httplib::Client client = Client();
    auto page = client.Get(Page().c_str());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    const ctl::EmbeddedFile *index = ctl::FindUiFile("index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(page->body, std::string(reinterpret_cast<const char *>(index->data), index->size));
    // The policy starts from nothing and allows the page's own origin for scripts, styles, images
    // and connections. Inline scripts and styles are therefore blocked by the browser, so
    // index.html has to load them from embedded files such as app.js.
    EXPECT_EQ(page->get_header_value("Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
              "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(page->get_header_value("X-Content-Type-Options"), "nosniff");

    struct Case {
        const char *name;
        std::string method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::string own = server_->Guard().Origin();
    // Requests without a good token get 403 even for a file that exists, and 404 appears only
    // behind the token, so a stranger cannot learn which names are served. The foreign Host keeps
    // the right port, leaving the name as the sole reason to refuse it.
    const Case cases[] = {
        {"script", "GET", Page() + "app.js", {}, 200},
        {"no token", "GET", "/", {}, 403},
        {"no token for a file", "GET", "/app.js", {}, 403},
        {"foreign Host", "GET", Page(), {{"Host", "rebound.example:" + std::to_string(port_)}}, 403},
        {"foreign Origin", "GET", Page() + "api/doctor", {{"Origin", "http://evil.example"}}, 403},
        {"a file not embedded", "GET", Page() + "secret.txt", {}, 404},
        {"out of the folder", "GET", Page() + "../../etc/passwd", {}, 404},
        {"out of the folder, escaped", "GET", Page() + "%2e%2e/%2e%2e/etc/passwd", {}, 404},
        {"the generated source", "GET", Page() + "ui_files_data.cpp", {}, 404},
        {"preflight",
         "OPTIONS",
         Page() + "api/command",
         {{"Origin", "http://evil.example"}, {"Access-Control-Request-Method", "POST"}},
         405},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = c.headers;
        auto result = client.send(request);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.status);
        // No cross-origin sharing, ever.
        for (const auto &[header, value] : result->headers) {
            EXPECT_NE(header.rfind("Access-Control-", 0), 0u) << header;
        }
        // Checked in the loop so that refusals and missing files carry the policy too, not just
        // the page.
        EXPECT_TRUE(result->has_header("Content-Security-Policy"));
    }

    // Bound to 127.0.0.1 alone: another address of this machine, even a loopback one, finds nothing.
    httplib::Client other("127.0.0.2", port_);
    // Limits the wait to two seconds on a system that drops the connection attempt instead of
    // refusing it.
    other.set_connection_timeout(2, 0);
    auto elsewhere = other.Get(Page().c_str());
    // A failed connection gives an empty result, which must be tested before its status is read.
    EXPECT_FALSE(elsewhere && elsewhere->status == 200);
}

TEST_F(UiServerTest, EachServerHasItsOwnRandomPortAndToken) {
    StartServer();
    // Uses the same driver endpoint as the first server and runs beside it, so the two share
    // nothing but the driver's name.
    ctl::UiServer second(ctl::DefaultToolEnvironment(name_.c_str()), {});
    std::string problem;
    ASSERT_TRUE(second.Start(problem)) << problem;
    EXPECT_NE(second.Guard().Host(), server_->Guard().Host());
    EXPECT_NE(second.Guard().PageAddress().substr(second.Guard().Origin().size()), Page());
    const int port = std::stoi(second.Guard().Host().substr(10));
    // 49152 to 65535 is the range set aside for dynamic and private ports, where no registered
    // service is expected.
    EXPECT_GE(port, 49152);
    EXPECT_LE(port, 65535);
}

TEST_F(UiServerTest, CommandsRunAsOrvanectlRunsThemAndOnlyThePagesOwn) {
    // Echoing the command after "OK" shows exactly which line reached the driver; the one error
    // reply covers a command that passes the page's filter and fails at the driver.
    PipeServer driver(name_, [](const std::string &command) {
        return command == "ipd 80" ? std::string("ERR ipd out of range (48-75mm)") : "OK " + command;
    });
    ASSERT_TRUE(driver.IsOpen());
    StartServer();
    struct Case {
        std::vector<std::string> words;
        int code;
        std::string out;
    };
    const Case cases[] = {
        {{"halolight", "fill", "ff8000"}, 0, "OK halolight fill ff8000\n"},
        {{"ipd", "80"}, 1, "ERR ipd out of range (48-75mm)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words));
        auto result = PostJson(Page() + "api/command", {{"words", c.words}}, Own());
        ASSERT_TRUE(result);
        // A driver's refusal is still a 200: the HTTP status says the command was run, and the
        // code in the body says how it ended, 0 for OK and 1 for ERR.
        ASSERT_EQ(result->status, 200);
        json reply = json::parse(result->body);
        EXPECT_EQ(reply["code"], c.code);
        EXPECT_EQ(reply["out"], c.out);
    }
    // Taken after the accepted commands. The three requests that follow must leave it unchanged,
    // which shows that they were stopped before the driver and not merely answered with an error.
    const int sent = driver.Commands();
    auto path = PostJson(Page() + "api/command", {{"words", {"load_lh_config", "/etc/passwd"}}}, Own());
    ASSERT_TRUE(path);
    EXPECT_EQ(path->status, 400);
    auto foreign =
        PostJson(Page() + "api/command", {{"words", {"proximity", "on"}}}, {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    // A form post is a kind a browser sends across origins without asking first. It carries the
    // right Origin here, so the 415 is due to its content type alone.
    auto form = Client().Post((Page() + "api/command").c_str(), Own(), "words=proximity+on",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 415);
    EXPECT_EQ(driver.Commands(), sent);
}

TEST_F(UiServerTest, OnePollerFeedsEveryPageAtMostTwiceASecond) {
    PipeServer driver(name_, [](const std::string &command) {
        return command == "status"
                   ? std::string("proximity=true hid=open source=manual prox_raw=2900 averaged_prox=2875 "
                                 "eff_thresh=1500 ipd=63.5mm")
               : command == "halolight picture" ? std::string("OK picture=unknown power=on by=none")
                                                : std::string("transport: usb\nconn:      open\nport     : ttyACM0\n");
    });
    ASSERT_TRUE(driver.IsOpen());
    StartServer();
    // Nobody looks: nothing is asked.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(driver.Commands(), 0);

    const auto start = std::chrono::steady_clock::now();
    // Sized before the threads start, so the elements do not move. Each reader writes its own
    // element, and the joins below come before the first read, so no lock is needed.
    std::vector<std::vector<json>> pages(3);
    std::vector<std::thread> readers;
    for (auto &page : pages) {
        readers.emplace_back([&] { page = Snapshots(4); });
    }
    for (std::thread &reader : readers) {
        reader.join();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (const auto &page : pages) {
        ASSERT_EQ(page.size(), 4u);
        EXPECT_EQ(page.back()["driver"], "up");
        // Values from the driver's status line reach the page as text, so the number is compared
        // as a string.
        EXPECT_EQ(page.back()["status"]["averaged_prox"], "2875");
        EXPECT_EQ(page.back()["led"]["conn"], "open");
        EXPECT_EQ(page.back()["board"]["power"], "on");
    }
    // Three questions a round, a round at most every half second, whatever the number of pages.
    EXPECT_LE(driver.Commands(), 3 * (static_cast<int>(seconds / 0.5) + 2));
}

// A driver from before the picture question refuses it; the page gets the rest, and no board.
TEST_F(UiServerTest, ADriverWithoutThePictureQuestionStillFeedsThePage) {
    PipeServer driver(name_, [](const std::string &command) {
        return command == "status" ? std::string("proximity=false hid=open source=sensor averaged_prox=120")
               : command == "halolight picture" ? std::string("ERR unknown halolight subcommand")
                                                : std::string("transport: usb\nconn:      open\n");
    });
    ASSERT_TRUE(driver.IsOpen());
    // The shorter interval only makes the snapshots come sooner.
    StartServer(100);
    std::vector<json> snapshots = Snapshots(2);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots.back()["driver"], "up");
    EXPECT_EQ(snapshots.back()["status"]["averaged_prox"], "120");
    EXPECT_EQ(snapshots.back()["led"]["conn"], "open");
    // The refused question gives an empty object, not a missing key, so the page can read board
    // without a check.
    EXPECT_EQ(snapshots.back()["board"], json::object()) << snapshots.back().dump();
}

TEST_F(UiServerTest, APageSeesTheDriverGoAndComeBack) {
    StartServer(100);
    std::vector<json> down = Snapshots(1);
    ASSERT_EQ(down.size(), 1u);
    EXPECT_EQ(down[0]["driver"], "down");
    PipeServer driver(name_);
    ASSERT_TRUE(driver.IsOpen());
    bool up = false;
    // Each round opens the feed anew and looks at its first snapshot, so some "down" answers are
    // tolerated until the poller finds the driver or the time is up.
    for (auto until = std::chrono::steady_clock::now() + kEventWait; !up && std::chrono::steady_clock::now() < until;) {
        std::vector<json> snapshots = Snapshots(1);
        up = !snapshots.empty() && snapshots[0]["driver"] == "up";
    }
    EXPECT_TRUE(up);
}

TEST_F(UiServerTest, TheDaemonsColoursAreReadAndWrittenOnlyWhenTheyAreValid) {
    namespace fs = std::filesystem;
    const fs::path file = fs::path(PrivateRuntimeDirectory()) / (name_ + ".conf");
    {
        // The inner block closes the stream, so the text is on disk before the server reads it.
        std::ofstream out(file, std::ios::binary);
        out << "# my colours\npresent = 00ff40\nabsent = ff4000\n";
    }
    StartServer(500, file.string());
    httplib::Client client = Client();
    auto read = client.Get((Page() + "api/daemon-config").c_str());
    ASSERT_TRUE(read);
    json shown = json::parse(read->body);
    EXPECT_EQ(shown["readable"], true);
    EXPECT_EQ(shown["present"], "00ff40");
    EXPECT_EQ(shown["greeting"], "00a0ff"); // not in the file: the daemon's default

    // In turn: a colour one digit short, a brightness above the 255 a byte holds, a line feed that
    // would smuggle a second setting into the file, and a body with a key missing. Each is
    // otherwise valid, so one bad value is enough to refuse the whole body.
    const json bad[] = {
        {{"greeting", "00a0ff"}, {"present", "00ff4"}, {"absent", "ff4000"}, {"brightness", 128}},
        {{"greeting", "00a0ff"}, {"present", "00ff40"}, {"absent", "ff4000"}, {"brightness", 256}},
        {{"greeting", "00a0ff"}, {"present", "00ff40\nbrightness = 1"}, {"absent", "ff4000"}, {"brightness", 1}},
        {{"greeting", "00a0ff"}, {"present", "00ff40"}, {"absent", "ff4000"}},
    };
    for (const json &body : bad) {
        SCOPED_TRACE(body.dump());
        auto refused = PostJson(Page() + "api/daemon-config", body, Own());
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400);
    }
    // The body is valid, so the foreign Origin is what refuses it.
    auto foreign = PostJson(Page() + "api/daemon-config",
                            {{"greeting", "000000"}, {"present", "000000"}, {"absent", "000000"}, {"brightness", 0}},
                            {{"Origin", "http://evil.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    auto written =
        PostJson(Page() + "api/daemon-config",
                 {{"greeting", "112233"}, {"present", "00FF00"}, {"absent", "ff0000"}, {"brightness", 7}}, Own());
    ASSERT_TRUE(written);
    EXPECT_EQ(json::parse(written->body)["ok"], true) << written->body;
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Capital digits are accepted and written in lower case. The comment and the order of the two
    // existing keys survive, and greeting and brightness, which the file lacked, follow at the
    // end.
    EXPECT_EQ(text, "# my colours\npresent = 00ff00\nabsent = ff0000\ngreeting = 112233\nbrightness = 7\n");
}

TEST_F(UiServerTest, RegisterAndUnregisterAreOrvanectlsOwn) {
    namespace fs = std::filesystem;
    const fs::path base = fs::path(PrivateRuntimeDirectory()) / (name_ + "-home");
    const fs::path folder = base / "OrvaneProximity";
    fs::create_directories(base / "openvr");
    fs::create_directories(folder);
    // Starts with an empty driver list, so the lists compared below hold just what the server
    // wrote.
    std::ofstream(base / "openvr" / "openvrpaths.vrpath", std::ios::binary) << R"({"external_drivers":[],"version":1})";
    std::ofstream(folder / "driver.vrdrivermanifest", std::ios::binary) << R"({"name":"OrvaneProximity"})";
    // register takes only a folder that holds the library.
    fs::create_directories((folder / ctl::kLibraryRelativePath).parent_path());
    std::ofstream(folder / ctl::kLibraryRelativePath, std::ios::binary) << "library";
    // Here base stands in for the user's configuration root, which keeps the test away from the
    // real OpenVR registry of the machine.
    StartServer(500, "", base.string(), folder.string());
    // Opens the file again on each call, so it shows what is on disk after the request and not an
    // earlier state.
    auto registryNames = [&] {
        std::ifstream in(base / "openvr" / "openvrpaths.vrpath", std::ios::binary);
        return json::parse(in)["external_drivers"];
    };

    auto added = PostJson(Page() + "api/register", {{"action", "register"}}, Own());
    ASSERT_TRUE(added);
    json reply = json::parse(added->body);
    EXPECT_EQ(reply["code"], 0);
    EXPECT_NE(reply["out"].get<std::string>().find("registered"), std::string::npos) << reply.dump();
    EXPECT_EQ(registryNames(), json::array({folder.string()}));

    auto removed = PostJson(Page() + "api/register", {{"action", "unregister"}}, Own());
    ASSERT_TRUE(removed);
    EXPECT_EQ(json::parse(removed->body)["code"], 0);
    EXPECT_EQ(registryNames(), json::array());

    // A word that is neither of the two actions is refused with 400, so this route cannot be used
    // to run other orvanectl commands.
    auto other = PostJson(Page() + "api/register", {{"action", "doctor"}}, Own());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 400);
    fs::remove_all(base);
}

} // namespace
} // namespace orvane::test
