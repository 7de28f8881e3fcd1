#include "tools/orvanectl/ui_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tools/orvanectl/doctor.h"
#include "tools/orvanectl/orvanectl.h"
#include "tools/orvanectl/tool_commands.h"
#include "tools/orvanectl/ui_actions.h"
#include "tools/orvanectl/ui_capture.h"
#include "tools/orvanectl/ui_files.h"
#include "tools/orvanectl/ui_poller.h"

namespace orvane::ctl {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Scripts, styles and the feed only from the page's own origin; nothing inline, no frames.
constexpr const char *kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// Each feed holds one of the server's threads for as long as its page is open.
constexpr int kMaxPages = 4;
// A comment on an idle feed, so that a page that went is noticed.
constexpr auto kHeartbeat = std::chrono::seconds(5);

// Called before the guard decides, so refusals carry these headers too.
void SetCommonHeaders(httplib::Response &response) {
    response.set_header("Content-Security-Policy", kContentSecurityPolicy);
    response.set_header("X-Content-Type-Options", "nosniff");
    // The page's address holds its token: no other site may learn it as a referrer.
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Cross-Origin-Resource-Policy", "same-origin");
    response.set_header("Cross-Origin-Opener-Policy", "same-origin");
}

void Refuse(httplib::Response &response, int status, const std::string &reason) {
    response.status = status;
    response.set_content("refused: " + reason + "\n", "text/plain; charset=utf-8");
}

void SendJson(httplib::Response &response, const json &body, int status = 200) {
    response.status = status;
    // Command output may hold bytes that are not UTF-8, on which dump would throw; they are
    // replaced instead.
    response.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
}

json CapturedJson(const CapturedRun &run) {
    return {{"code", run.code}, {"out", run.out}, {"err", run.err}};
}

const char *VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::ok:
        return "ok";
    case Verdict::warn:
        return "warn";
    default:
        return "fail";
    }
}

// RRGGBB and nothing else, read as the daemon reads its colours.
bool ParseColourText(const std::string &text, halolight_ctl::Colour &colour) {
    // Checked before the text is put into a configuration line, where a line break would add a
    // second entry. "FF8800" passes and is parsed as "present = FF8800"; the key is just a
    // carrier, whichever colour is being read.
    if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return false;
    }
    halolight_ctl::DaemonConfig probe;
    std::string problem;
    if (!halolight_ctl::ParseDaemonConfig("present = " + text + "\n", probe, problem)) {
        return false;
    }
    colour = probe.present;
    return true;
}

} // namespace

struct UiServer::Impl {
    // The poller keeps a pointer into endpointName and a reference to pipeLock, so it is given the
    // member's text, not the argument's, and both must stay declared above it: members are built
    // in that order and destroyed in reverse.
    Impl(const ToolEnvironment &environment, const UiOptions &options)
        : environment(environment), options(options),
          poller(this->environment.endpointName.c_str(), pipeLock, options.pollIntervalMs), guard(0, "") {}

    ToolEnvironment environment;
    UiOptions options;
    std::mutex pipeLock; // one exchange with the driver at a time: the poller's or a command's
    std::mutex toolLock; // register and the daemon's file, one at a time
    UiPoller poller;
    // A placeholder until Start knows the port; it is replaced before the listener runs, so no
    // request is checked against this one.
    UiGuard guard;
    httplib::Server server;
    std::thread listener;
    std::atomic<bool> started{false};
    // The last request that passed the rules: a page that came and went before its feed began
    // still counts as a page that came.
    std::atomic<bool> requested{false};
    std::atomic<long long> lastRequestMs{0};

    std::string DaemonConfigFilePath() const {
        return options.daemonConfigPath.empty()
                   ? DaemonConfigPath(options.driverFolder, environment.executableFolder, environment.registryBase)
                   : options.daemonConfigPath;
    }

    void Routes() {
        server.set_socket_options(
            [](socket_t socket) { PrepareListenSocket(static_cast<unsigned long long>(socket)); });
        // The page sends a few words at a time.
        server.set_payload_max_length(64 * 1024);
        server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
            SetCommonHeaders(response);
            UiRequest checked;
            checked.method = request.method;
            checked.path = request.path;
            checked.host = request.get_header_value("Host");
            checked.hasOrigin = request.has_header("Origin");
            checked.origin = request.get_header_value("Origin");
            UiVerdict verdict = guard.Check(checked);
            if (verdict.status != 0) {
                Refuse(response, verdict.status, verdict.reason);
                return httplib::Server::HandlerResponse::Handled;
            }
            // Noted before the Content-Type test, so a POST refused with 415 still counts as
            // activity.
            requested.store(true);
            lastRequestMs.store(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
            // The match is exact: "application/json; charset=utf-8" is refused as well.
            if (request.method == "POST" && request.get_header_value("Content-Type") != "application/json") {
                // A form from elsewhere cannot send JSON without the browser asking first.
                Refuse(response, 415, "JSON only");
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        // The guard has compared the token already; the patterns only skip over it. A token given
        // in the options must be lower-case hexadecimal too, or no route matches.
        server.Get(R"(/[0-9a-f]+/api/events)",
                   [this](const httplib::Request &, httplib::Response &response) { Events(response); });
        server.Get(R"(/[0-9a-f]+/api/doctor)",
                   [this](const httplib::Request &, httplib::Response &response) { Doctor(response); });
        server.Get(R"(/[0-9a-f]+/api/daemon-config)",
                   [this](const httplib::Request &, httplib::Response &response) { ReadDaemonConfig(response); });
        // Kept after the api routes: httplib takes the first pattern that matches, and this one
        // matches their paths too.
        server.Get(R"(/[0-9a-f]+/(.*))", [](const httplib::Request &request, httplib::Response &response) {
            std::string name = request.matches[1].str();
            // "/TOKEN/" leaves an empty name and gets the page itself; any other name must be
            // built in.
            const EmbeddedFile *file = FindUiFile(name.empty() ? "index.html" : name);
            if (file == nullptr) {
                Refuse(response, 404, "no such file");
                return;
            }
            response.set_content(reinterpret_cast<const char *>(file->data), file->size, UiMediaType(file->name));
        });
        server.Post(R"(/[0-9a-f]+/api/command)", [this](const httplib::Request &request, httplib::Response &response) {
            Command(request, response);
        });
        server.Post(R"(/[0-9a-f]+/api/register)", [this](const httplib::Request &request, httplib::Response &response) {
            Register(request, response);
        });
        server.Post(R"(/[0-9a-f]+/api/daemon-config)",
                    [this](const httplib::Request &request, httplib::Response &response) {
                        WriteDaemonConfig(request, response);
                    });
    }

    void Events(httplib::Response &response) {
        if (poller.Subscribers() >= kMaxPages) {
            Refuse(response, 503, "too many pages open");
            return;
        }
        struct Feed {
            bool subscribed = false;
            uint64_t seen = 0;
            Clock::time_point lastWrite;
        };
        auto feed = std::make_shared<Feed>();
        response.set_header("X-Accel-Buffering", "no");
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, feed](size_t, httplib::DataSink &sink) {
                // httplib calls this again and again until it returns false or the connection
                // fails. Subscribing waits for the first call, so a connection that does not get
                // this far is not counted as a page.
                if (!feed->subscribed) {
                    feed->subscribed = true;
                    std::string first = poller.Subscribe(feed->seen);
                    std::string text = "retry: 1000\n\n";
                    // Empty until the poller has its first sample; WaitNext then brings that one.
                    if (!first.empty()) {
                        text += "data: " + first + "\n\n";
                    }
                    feed->lastWrite = Clock::now();
                    return sink.write(text.data(), text.size());
                }
                std::string snapshot;
                if (poller.WaitNext(feed->seen, snapshot, std::chrono::milliseconds(1000))) {
                    std::string text = "data: " + snapshot + "\n\n";
                    feed->lastWrite = Clock::now();
                    return sink.write(text.data(), text.size());
                }
                // WaitNext returns false for a time-out and for a stop alike. Returning false here
                // ends the feed and frees its thread, which the server's shutdown waits for.
                if (poller.Stopping()) {
                    return false;
                }
                // Tested after a wait of up to 1 s, so an idle feed writes about every 5 to 6 s; a
                // failing write is what shows that the page has closed.
                if (Clock::now() - feed->lastWrite >= kHeartbeat) {
                    feed->lastWrite = Clock::now();
                    // A line that begins with a colon is ignored by the browser's event reader; 14
                    // counts the text and both line breaks.
                    return sink.write(": still here\n\n", 14);
                }
                return true;
            },
            [this, feed](bool) {
                // The feed may end before its first call; an Unsubscribe without a Subscribe would
                // take the count below zero.
                if (feed->subscribed) {
                    poller.Unsubscribe();
                }
            });
    }

    void Doctor(httplib::Response &response) {
        std::string folder = options.driverFolder;
        std::vector<Check> checks;
        {
            // Held for all the checks, so the poller waits and the pages get no new snapshot until
            // they are done.
            std::lock_guard<std::mutex> pipe(pipeLock);
            checks = DoctorChecks(environment, folder);
        }
        json list = json::array();
        for (const Check &check : checks) {
            list.push_back({{"verdict", VerdictName(check.verdict)},
                            {"name", check.name},
                            {"detail", check.detail},
                            {"advice", check.advice}});
        }
        SendJson(response, {{"checks", list}});
    }

    void Command(const httplib::Request &request, httplib::Response &response) {
        // With exceptions off, broken JSON gives a discarded value, which is no object, so `words`
        // stays empty.
        json body = json::parse(request.body, nullptr, false);
        std::vector<std::string> words;
        if (body.is_object() && body.contains("words") && body["words"].is_array()) {
            for (const json &word : body["words"]) {
                if (!word.is_string()) {
                    // One entry that is not text drops the whole list; otherwise the words before
                    // it would go out as a shorter command.
                    words.clear();
                    break;
                }
                words.push_back(word.get<std::string>());
            }
        }
        if (!PageMaySend(words)) {
            SendJson(response, {{"error", "not a command this page sends"}}, 400);
            return;
        }
        CapturedRun run;
        {
            std::lock_guard<std::mutex> pipe(pipeLock);
            const char *name = environment.endpointName.c_str();
            run = RunCaptured([&](FILE *out, FILE *err) { return Run(words, name, Timing{}, out, err); });
        }
        // A command that failed is still sent as HTTP 200; its exit code is in "code".
        SendJson(response, CapturedJson(run));
    }

    void Register(const httplib::Request &request, httplib::Response &response) {
        json body = json::parse(request.body, nullptr, false);
        std::string action = body.is_object() && body.contains("action") && body["action"].is_string()
                                 ? body["action"].get<std::string>()
                                 : std::string();
        // The action becomes the first word of a tool command, so just these two are let through.
        if (action != "register" && action != "unregister") {
            SendJson(response, {{"error", "action is register or unregister"}}, 400);
            return;
        }
        std::vector<std::string> args = {action};
        if (!options.driverFolder.empty()) {
            args.push_back(options.driverFolder);
        }
        // toolLock and not pipeLock: snapshots and driver commands go on during a registration.
        std::lock_guard<std::mutex> tools(toolLock);
        CapturedRun run =
            RunCaptured([&](FILE *out, FILE *err) { return RunToolCommand(args, environment, out, err); });
        SendJson(response, CapturedJson(run));
    }

    void ReadDaemonConfig(httplib::Response &response) {
        // Keeps a read from falling in the middle of a write from another page.
        std::lock_guard<std::mutex> tools(toolLock);
        // An unreadable file still gives colours and a brightness, the defaults; the page can tell
        // by "readable" and "problem".
        DaemonConfigFile file = ReadDaemonConfigFile(DaemonConfigFilePath());
        SendJson(response, {{"path", file.path},
                            {"exists", file.exists},
                            {"readable", file.readable},
                            {"problem", file.problem},
                            {"greeting", halolight_ctl::ColourText(file.config.greeting)},
                            {"present", halolight_ctl::ColourText(file.config.present)},
                            {"absent", halolight_ctl::ColourText(file.config.absent)},
                            {"brightness", file.config.brightness}});
    }

    void WriteDaemonConfig(const httplib::Request &request, httplib::Response &response) {
        json body = json::parse(request.body, nullptr, false);
        halolight_ctl::DaemonConfig config;
        // Each && below keeps the next test from running on a missing or wrongly typed value, and
        // `config` is used only once all four have passed.
        bool valid = body.is_object();
        const std::pair<const char *, halolight_ctl::Colour *> colours[] = {
            {"greeting", &config.greeting}, {"present", &config.present}, {"absent", &config.absent}};
        for (const auto &[key, colour] : colours) {
            valid = valid && body.contains(key) && body[key].is_string() &&
                    ParseColourText(body[key].get<std::string>(), *colour);
        }
        valid = valid && body.contains("brightness") && body["brightness"].is_number_unsigned() &&
                body["brightness"].get<unsigned>() <= 255;
        if (!valid) {
            SendJson(response, {{"error", "greeting, present and absent are RRGGBB, brightness is 0..255"}}, 400);
            return;
        }
        config.brightness = body["brightness"].get<unsigned>();
        std::lock_guard<std::mutex> tools(toolLock);
        std::string problem;
        bool written = WriteDaemonConfigFile(DaemonConfigFilePath(), config, problem);
        // A failed write is also HTTP 200, with "ok" false and the reason in "problem".
        SendJson(response, {{"ok", written}, {"problem", problem}, {"path", DaemonConfigFilePath()}});
    }
};

UiServer::UiServer(const ToolEnvironment &environment, const UiOptions &options)
    : impl_(std::make_unique<Impl>(environment, options)) {}

UiServer::~UiServer() {
    Stop();
}

int RandomUiPort() {
    static std::random_device source;
    // The remainder is 0 to 16383, so the port is 49152 to 65535, the range set aside for dynamic
    // ports.
    return 49152 + static_cast<int>(source() % (65536 - 49152));
}

// Call it once: Routes adds its handlers anew each time.
bool UiServer::Start(std::string &problem) {
    Impl &impl = *impl_;
    impl.Routes();
    int port = impl.options.port;
    bool bound = false;
    if (port != 0) {
        bound = impl.server.bind_to_port("127.0.0.1", port);
    } else {
        for (int attempt = 0; attempt < 32 && !bound; ++attempt) {
            port = RandomUiPort();
            bound = impl.server.bind_to_port("127.0.0.1", port);
        }
    }
    if (!bound) {
        problem = impl.options.port != 0 ? "port " + std::to_string(port) + " is taken" : "no free port on 127.0.0.1";
        return false;
    }
    // Must come after the bind, which settles the port, and before the listener, whose handlers
    // read the guard without a lock.
    impl.guard = UiGuard(port, impl.options.token.empty() ? NewUiToken() : impl.options.token);
    impl.poller.Start();
    impl.listener = std::thread([&impl] { impl.server.listen_after_bind(); });
    impl.started.store(true);
    // A stop before the listener runs would be missed by the server and leave it listening.
    while (!impl.server.is_running() && impl.listener.joinable()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void UiServer::Stop() {
    Impl &impl = *impl_;
    // RunUi calls Stop and the destructor calls it again; the exchange lets just the first
    // through, and none when Start failed.
    if (!impl.started.exchange(false)) {
        return;
    }
    // The feeds end first: each holds one of the server's threads until it sees the stop.
    impl.poller.Stop();
    impl.server.stop();
    if (impl.listener.joinable()) {
        impl.listener.join();
    }
}

const UiGuard &UiServer::Guard() const {
    return impl_->guard;
}

int UiServer::Pages() const {
    return impl_->poller.Subscribers();
}

bool UiServer::PageCame() const {
    return impl_->requested.load() || impl_->poller.EverSubscribed();
}

long long UiServer::IdleMs() const {
    if (Pages() > 0) {
        return 0;
    }
    using std::chrono::milliseconds;
    const long long now = std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
    const long long left =
        std::chrono::duration_cast<milliseconds>(impl_->poller.IdleSince().time_since_epoch()).count();
    // The later of the two times counts. With the last feed gone at 10,000 ms, a request at 12,000
    // and now 40,000, the result is 28,000, short of a 30 s linger.
    return now - std::max(left, impl_->lastRequestMs.load());
}

} // namespace orvane::ctl
