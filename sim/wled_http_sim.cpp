/*
 * Plays the board's HTTP side on a loopback port, with answers a test can script. Start binds the
 * listener and launches the thread that runs Serve, which takes one client at a time through
 * Handle: read the request, record it in the shared WledBoardState, then let Answer send what
 * NextScript picked. Other threads change the scripts and the LED count under lock_, and stop_
 * ends the serving loops.
 */
#include "sim/wled_http_sim.h"

#include <cstdlib>
#include <cstring>

namespace orvane::sim {

namespace {

// All of `text` within 2 s, or false.
bool SendText(platform::SocketHandle socket, const std::string &text) {
    size_t sent = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (sent < text.size() && std::chrono::steady_clock::now() < deadline) {
        // A send may take only part of the text, so each round goes on from the first unsent byte.
        // The deadline covers the whole text, not each round.
        intptr_t n = platform::SocketSend(socket, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
        } else if (platform::SocketErrorIsWouldBlock(platform::SocketLastError())) {
            platform::SocketWaitWritable(socket, 50);
        } else {
            return false;
        }
    }
    return sent == text.size();
}

} // namespace

WledHttpSim::WledHttpSim(WledBoardState &state) : state_(state) {}

WledHttpSim::~WledHttpSim() {
    Stop();
}

bool WledHttpSim::Start(uint16_t port) {
    listener_ = platform::SocketOpen(platform::SocketKind::Tcp);
    if (listener_ == platform::kInvalidSocket) {
        return false;
    }
    platform::Ipv4Endpoint at{platform::LoopbackAddress(), port};
    if (port != 0) {
        platform::SocketAllowPortReuse(listener_); // a devhost run just before may have used it
    }
    platform::Ipv4Endpoint bound;
    if (platform::SocketBind(listener_, at) != 0 || platform::SocketListen(listener_) != 0 ||
        !platform::SocketLocalEndpoint(listener_, bound)) {
        platform::SocketClose(listener_);
        listener_ = platform::kInvalidSocket;
        return false;
    }
    // An accept after the wait, of a client that went away in between, must not block either.
    platform::SocketSetNonBlocking(listener_);
    port_ = bound.port;
    // Cleared before the thread starts; after an earlier Stop, Serve would otherwise return at
    // once.
    stop_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void WledHttpSim::Stop() {
    stop_ = true;
    // The thread uses listener_ without a lock, so it must have ended before the socket is closed.
    // The check lets the destructor call Stop again after an explicit one.
    if (thread_.joinable()) {
        thread_.join();
    }
    platform::SocketClose(listener_);
    listener_ = platform::kInvalidSocket;
}

void WledHttpSim::SetLedCount(int count) {
    std::lock_guard<std::mutex> guard(lock_);
    ledCount_ = count;
}

void WledHttpSim::PushInfoAnswer(HttpScript script) {
    std::lock_guard<std::mutex> guard(lock_);
    infoQueue_.push_back(std::move(script));
}

void WledHttpSim::PushStateAnswer(HttpScript script) {
    std::lock_guard<std::mutex> guard(lock_);
    stateQueue_.push_back(std::move(script));
}

void WledHttpSim::SetInfoDefault(HttpScript script) {
    std::lock_guard<std::mutex> guard(lock_);
    infoDefault_ = std::move(script);
}

void WledHttpSim::SetStateDefault(HttpScript script) {
    std::lock_guard<std::mutex> guard(lock_);
    stateDefault_ = std::move(script);
}

HttpScript WledHttpSim::NextScript(bool info) {
    std::lock_guard<std::mutex> guard(lock_);
    std::deque<HttpScript> &queue = info ? infoQueue_ : stateQueue_;
    // Queued scripts are used once, in order, and then the default applies: with two pushed, the
    // third request gets the default. Push before the request is sent, since Handle takes the
    // script right after recording the event.
    if (queue.empty()) {
        return info ? infoDefault_ : stateDefault_;
    }
    HttpScript script = std::move(queue.front());
    queue.pop_front();
    return script;
}

bool WledHttpSim::SleepUnlessStopped(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    // Sleeps in 5 ms slices so that Stop need not sit out a long scripted delay.
    while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop_;
}

void WledHttpSim::Serve() {
    while (!stop_) {
        if (platform::SocketWaitReadable(listener_, 20) != platform::WaitResult::Ready) {
            continue;
        }
        platform::SocketHandle client = platform::SocketAccept(listener_);
        if (client == platform::kInvalidSocket) {
            continue;
        }
        ++connections_;
        // Never a blocking call on a client: a send held up there (Wine now and then misses the
        // reset of a client that went away) would keep every later client waiting, and Stop too.
        platform::SocketSetNonBlocking(client);
        // While deaf the client is connected but its request stays unread. The 2 s in Handle start
        // only afterwards. If Stop ends the wait, Handle reads nothing and returns without
        // recording an event.
        while (deaf_ && !stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Handle(client);
        platform::SocketClose(client);
    }
}

void WledHttpSim::Handle(platform::SocketHandle client) {
    // Read the head, then as much body as Content-Length announces; a client gets 2 s for that.
    std::string request;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    size_t headEnd = std::string::npos;
    size_t wanted = 0;
    char chunk[2048];
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
        // The 4 is the blank line's CR LF CR LF. "GET /json/info HTTP/1.0" alone has its head end
        // at 23 and no body, so it is complete at 27 bytes.
        if (headEnd != std::string::npos && request.size() >= headEnd + 4 + wanted) {
            break;
        }
        if (platform::SocketWaitReadable(client, 20) != platform::WaitResult::Ready) {
            continue;
        }
        intptr_t n = platform::SocketRecv(client, chunk, sizeof(chunk));
        if (n < 0 && platform::SocketErrorIsWouldBlock(platform::SocketLastError())) {
            continue;
        }
        // The client closed or failed. If the head is already in, the request is still recorded
        // and answered with whatever body arrived.
        if (n <= 0) {
            break;
        }
        request.append(chunk, static_cast<size_t>(n));
        if (headEnd == std::string::npos) {
            // Searches the whole request again, because the blank line may be split between two
            // reads.
            headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                size_t length = request.find("Content-Length: ");
                // A match beyond the head is body text and does not count. 16 is the length of
                // "Content-Length: ".
                wanted = length != std::string::npos && length < headEnd
                             ? static_cast<size_t>(std::strtoul(request.c_str() + length + 16, nullptr, 10))
                             : 0;
            }
        }
    }
    if (headEnd == std::string::npos) {
        return;
    }
    BoardEvent event;
    event.at = std::chrono::steady_clock::now();
    event.wireBytes = request.size();
    std::string line = request.substr(0, request.find("\r\n"));
    // The whole line must match, version included: the same path with HTTP/1.1 is logged as
    // HttpOther and gets the 404.
    bool info = line == "GET /json/info HTTP/1.0";
    bool stateRequest = line == "POST /json/state HTTP/1.0";
    if (info) {
        event.kind = BoardEventKind::HttpInfo;
        event.text = request;
    } else if (stateRequest) {
        event.kind = BoardEventKind::HttpState;
        event.text = request.substr(headEnd + 4);
    } else {
        event.kind = BoardEventKind::HttpOther;
        event.text = line;
    }
    // Recorded before the answer, so a waiting test sees the request even when the reply is late
    // or never comes, and a posted state takes effect even if the script answers with an error.
    state_.Record(event);
    if (!info && !stateRequest) {
        SendText(client, "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n");
        return;
    }
    Answer(client, NextScript(info), info);
}

void WledHttpSim::Answer(platform::SocketHandle client, const HttpScript &script, bool info) {
    if (!SleepUnlessStopped(script.delay)) {
        return;
    }
    int count;
    {
        // Read after the delay, so a count set meanwhile is used. The lock is released before
        // sending, which keeps the setters from waiting on a slow client.
        std::lock_guard<std::mutex> guard(lock_);
        count = ledCount_;
    }
    switch (script.answer) {
    case HttpAnswer::Normal:
    case HttpAnswer::CutShort: {
        std::string answer;
        if (info) {
            std::string body = "{\"ver\":\"0.14.4\",\"vid\":2405180,\"leds\":{\"count\":" + std::to_string(count) +
                               ",\"pwr\":0,\"fps\":42,\"maxpwr\":850,\"maxseg\":32,\"seglc\":[1],\"lc\":1,"
                               "\"rgbw\":false,\"wv\":0,\"cct\":0},\"str\":false,\"name\":\"WLED\",\"udpport\":21324,"
                               "\"live\":false,\"arch\":\"esp32c3\",\"mac\":\"a0b1c2d3e4f5\"}";
            answer =
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
        } else {
            // The fixed 16 is the length of {"success":true}; change both together.
            answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                     "16\r\nConnection: close\r\n\r\n{\"success\":true}";
        }
        if (script.answer == HttpAnswer::CutShort) {
            // The info answer breaks off inside its JSON, short of the announced length. The state
            // answer has 106 bytes and keeps 53, so it ends within the Content-Length header's
            // name.
            answer.resize(answer.size() / 2);
        }
        SendText(client, answer);
        break;
    }
    case HttpAnswer::NoContent:
        SendText(client, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
        break;
    case HttpAnswer::ServerError:
        SendText(client, "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n\r\n");
        break;
    case HttpAnswer::Garbage:
        SendText(client, "\x16\x03\x01 garbage\r\n\r\n{\"count\"");
        break;
    case HttpAnswer::Silent: {
        // Hold the connection until the client gives up.
        char sink[256];
        // Input is read and dropped, since only a read shows that the client has closed. Later
        // clients wait until this one is gone.
        while (!stop_) {
            platform::WaitResult wait = platform::SocketWaitReadable(client, 20);
            if (wait == platform::WaitResult::Failed) {
                break;
            }
            if (wait == platform::WaitResult::Ready && platform::SocketRecv(client, sink, sizeof(sink)) <= 0) {
                break;
            }
        }
        break;
    }
    case HttpAnswer::Close:
        // Sends nothing; Serve closes the socket once Handle returns.
        break;
    case HttpAnswer::Raw:
        SendText(client, script.raw);
        break;
    case HttpAnswer::Trickle:
        for (char c : script.raw) {
            // The pause comes before each character, the first included: 10 characters spaced 100
            // ms apart take at least a second. A stop or a failed send ends the trickle early.
            if (!SleepUnlessStopped(script.spacing) || !SendText(client, std::string(1, c))) {
                break;
            }
        }
        break;
    }
}

} // namespace orvane::sim
