// The WLED HTTP client: request bytes, answer parsing and acceptance, and bounded failures
// against the simulated board on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "halolight/wled_http_client.h"
#include "platform/net_startup.h"
#include "platform/transport_errors.h"
#include "sim/wled_http_sim.h"
#include "tests/support/event_wait.h"

namespace orvane {
namespace {

using halolight::WledHttpClient;
using sim::HttpAnswer;
using sim::HttpScript;
using Clock = std::chrono::steady_clock;
using test::kEventWait;
using test::kEventWaitMs;

// One raw answer and what the parser must make of it; count is compared just for the cases with ok
// set.
struct InfoCase {
    const char *name;
    std::string response;
    bool ok;
    int32_t count;
};

// The parser searches text and does not parse JSON: it finds the end of the headers, takes the
// first count key after it, skips spaces and tabs, and reads digits that some other byte must end.
// That is why an unclosed body still gives 42. Zero, negative and oversized numbers fail;
// 4294967306 is 2^32 + 10 and would pass for 10 if it wrapped in 32 bits.
TEST(WledHttpClientParse, InfoCountTable) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const InfoCase cases[] = {
        {"plain", head + "{\"leds\":{\"count\":10}}", true, 10},
        {"space after colon", head + "{\"leds\":{\"count\": 10}}", true, 10},
        {"tabs and spaces", head + "{\"count\":\t \t42,", true, 42},
        {"first key wins", head + "{\"leds\":{\"count\":12},\"seg\":{\"count\":3}}", true, 12},
        {"largest signed", head + "{\"count\":2147483647}", true, 2147483647},
        {"no key", head + "{\"leds\":{\"pwr\":0}}", false, 0},
        {"count zero", head + "{\"leds\":{\"count\":0}}", false, 0},
        {"negative", head + "{\"count\":-5}", false, 0},
        {"no digits at the end", head + "{\"count\":", false, 0},
        // The answer may have been cut inside the number: 1 of a count of 10, say.
        {"digits running into the end of the answer", head + "{\"leds\":{\"count\":10", false, 0},
        {"too large to hold", head + "{\"count\":4294967306}", false, 0},
        {"key only in the headers", "HTTP/1.1 200 OK\r\nX: \"count\":10\r\n\r\n{}", false, 0},
        {"no header end", "HTTP/1.1 200 OK\r\n{\"count\":10}", false, 0},
        {"status line not looked at", "HTTP/1.1 500 Oops\r\n\r\n{\"count\":7}", true, 7},
    };
    for (const InfoCase &c : cases) {
        // No case expects -1, so a parser that reports success without storing a count is caught.
        int32_t count = -1;
        bool ok = WledHttpClient::ParseInfoCount(c.response.data(), c.response.size(), count);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(count, c.count) << c.name;
        }
    }
}

TEST(WledHttpClientParse, InfoCountIgnoresBytesAfterTheGivenLength) {
    // The given length ends inside the number: it is neither read on to 1234 nor taken as 12.
    std::string response = "HTTP/1.0 200 OK\r\n\r\n{\"count\":1234}";
    int32_t count = 0;
    // Taking 3 off the length drops the last bytes "34}", leaving the text to end at 12. The rest
    // is still in memory, so the parser has to stop by the length, not by a terminator.
    EXPECT_FALSE(WledHttpClient::ParseInfoCount(response.data(), response.size() - 3, count));
    ASSERT_TRUE(WledHttpClient::ParseInfoCount(response.data(), response.size(), count));
    EXPECT_EQ(count, 1234);
}

// Acceptance looks at the status line alone and takes 200 or 204, whatever the HTTP version; 201
// is refused. A 200 or 204 further down, in a header or the body, must not rescue a bad first
// line. This differs from the count parser, which reads a count even under a 500.
TEST(WledHttpClientParse, StateAcceptanceTable) {
    const struct {
        const char *response;
        bool accepted;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true},
        {"HTTP/1.0 200 OK\r\n", true},
        {"HTTP/1.1 204 No Content\r\n", true},
        {"HTTP/1.0 204\r\n", true},
        {"HTTP/2 200 \r\n", true},
        {"HTTP/1.1 500 Internal Server Error\r\n", false},
        {"HTTP/1.1 404 Not Found\r\n", false},
        {"HTTP/1.1 201 Created\r\n", false},
        {"garbage", false},
        {"", false},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 20\r\n\r\n<p>not HTTP/1.1 200</p>", false},
        {"ga\r\nX: HTTP/1.1 200\r\n", false},
        {"HTTP/1.1 404 Not Found\r\nX: 204 \r\n\r\n{\"n\": 200 }", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WledHttpClient::StateResponseAccepted(c.response, std::strlen(c.response)), c.accepted) << c.response;
    }
}

TEST(WledHttpClientFormat, RequestsByteForByte) {
    char out[600];
    size_t n = WledHttpClient::FormatInfoRequest(out, sizeof(out));
    // HTTP/1.0 with Connection: close has the server mark the end of its answer by closing, so the
    // client needs no chunked decoding or connection reuse. The returned length leaves out any
    // terminator, hence the string built from out and n.
    EXPECT_EQ(std::string(out, n), "GET /json/info HTTP/1.0\r\nHost: wled\r\nConnection: close\r\n\r\n");
    n = WledHttpClient::FormatStateRequest("{\"on\":true}", out, sizeof(out));
    // The body {"on":true} is 11 bytes long, which is the Content-Length expected here.
    EXPECT_EQ(std::string(out, n), "POST /json/state HTTP/1.0\r\nHost: wled\r\nContent-Type: application/json\r\n"
                                   "Content-Length: 11\r\nConnection: close\r\n\r\n{\"on\":true}");
}

TEST(WledHttpClientFormat, RequestLongerThan511IsNotFormatted) {
    // Far larger than 511, so the refusal below comes from the limit on the request and not from a
    // full buffer.
    char out[1024];
    char probe[600];
    // An empty body measures the fixed part, with a Content-Length of one digit: 111 bytes for the
    // request text checked above. That leaves 511 - 111 - 2 = 398 bytes of body.
    size_t head = WledHttpClient::FormatStateRequest("", probe, sizeof(probe));
    ASSERT_GT(head, 0u);
    // The length field grows from 1 to 3 digits as the body grows.
    std::string fits(511 - head - 2, 'x');
    std::string tooLong(fits.size() + 1, 'x');
    EXPECT_EQ(WledHttpClient::FormatStateRequest(fits.c_str(), out, sizeof(out)), 511u);
    // One byte more would make 512. The request is refused whole with length 0, not cut short,
    // since a cut body would no longer match its Content-Length.
    EXPECT_EQ(WledHttpClient::FormatStateRequest(tooLong.c_str(), out, sizeof(out)), 0u);
    EXPECT_EQ(WledHttpClient::FormatStateRequest(nullptr, out, sizeof(out)), 0u);
}

// Runs the client over real loopback sockets, with the HTTP simulator alone and no DDP receiver.
class WledHttpClientNet : public ::testing::Test {
protected:
    void SetUp() override {
        int error = 0;
        ASSERT_TRUE(platform::NetStartup(error));
        ASSERT_TRUE(http.Start());
    }
    // The simulator must let go of its sockets before the network library is shut down; its
    // destructor would run too late for that.
    void TearDown() override {
        http.Stop();
        platform::NetCleanup();
    }
    // Builds a new client per call, so no exchange in a test can lean on an earlier one. Usable
    // once Start has run, as the port is read here.
    WledHttpClient Client() const { return WledHttpClient(http.Port()); }

    // Declared before the simulator, which is constructed from it.
    sim::WledBoardState board;
    sim::WledHttpSim http{board};
};

TEST_F(WledHttpClientNet, StateAnswersTable) {
    const struct {
        const char *name;
        HttpScript script;
        bool ok;
    } cases[] = {
        {"200", {HttpAnswer::Normal, {}, ""}, true},
        {"204", {HttpAnswer::NoContent, {}, ""}, true},
        {"500", {HttpAnswer::ServerError, {}, ""}, false},
        {"garbage", {HttpAnswer::Garbage, {}, ""}, false},
        {"closed without a byte", {HttpAnswer::Close, {}, ""}, false},
        {"status line cut off", {HttpAnswer::Raw, {}, "HTTP/1.1 20"}, false},
        {"slow but in time", {HttpAnswer::Normal, std::chrono::milliseconds(150), ""}, true},
    };
    for (const auto &c : cases) {
        http.PushStateAnswer(c.script);
        uint32_t error = 12345;
        bool ok = Client().PostState("127.0.0.1", "{\"bri\":7}", kEventWaitMs, error);
        EXPECT_EQ(ok, c.ok) << c.name;
        // A failure always carries a code, even when the board simply said no.
        EXPECT_EQ(error == 0, c.ok) << c.name;
    }
    auto states = board.EventsOf(sim::BoardEventKind::HttpState);
    ASSERT_EQ(states.size(), std::size(cases));
    for (const auto &event : states) {
        EXPECT_EQ(event.text, "{\"bri\":7}");
    }
}

TEST_F(WledHttpClientNet, SilentBoardFailsWithinItsWaits) {
    http.SetStateDefault({HttpAnswer::Silent, {}, ""});
    http.SetInfoDefault({HttpAnswer::Silent, {}, ""});
    uint32_t error = 0;
    // The board never answers, so only the client's waits can end the exchanges: that they return
    // at all, timed out, shows the bound (a wait for ever trips CTest's time-out).
    auto start = Clock::now();
    EXPECT_FALSE(Client().PostState("127.0.0.1", "{\"on\":true}", 150, error));
    EXPECT_EQ(error, platform::kErrorTimedOut);
    int32_t count = 0;
    EXPECT_FALSE(Client().ReadInfo("127.0.0.1", 150, count, error));
    EXPECT_EQ(error, platform::kErrorTimedOut);
    auto spent = Clock::now() - start;
    EXPECT_GE(spent, std::chrono::milliseconds(290));
}

TEST_F(WledHttpClientNet, BadInfoAnswersFailWithInvalidData) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    // Well past the 16 KiB read limit, with the count only after it.
    std::string huge = head + "{\"pad\":\"" + std::string(64 * 1024, 'x') + "\",\"count\":10}";
    const struct {
        const char *name;
        std::string raw;
    } cases[] = {
        {"no header end", "HTTP/1.1 200 OK\r\n{\"leds\":{\"count\":10}}"},
        {"huge body", huge},
        {"cut off", head + "{\"leds\":{\"cou"},
        {"garbage", "\x16\x03\x01\x02"},
    };
    // The board closes after each answer, and the client's wait is longer than any run should
    // take: only the close or the read limit can end the read, never a time-out.
    for (const auto &c : cases) {
        http.PushInfoAnswer({HttpAnswer::Raw, {}, c.raw});
        int32_t count = 0;
        uint32_t error = 0;
        auto start = Clock::now();
        EXPECT_FALSE(Client().ReadInfo("127.0.0.1", kEventWaitMs, count, error)) << c.name;
        EXPECT_EQ(error, platform::kErrorInvalidData) << c.name;
        EXPECT_LT(Clock::now() - start, kEventWait) << c.name;
    }
}

TEST_F(WledHttpClientNet, TricklingBoardCannotStretchTheInfoRead) {
    // One byte every 40 ms keeps every 500 ms wait met, while the whole answer takes over 7 s (the
    // board's pauses only grow on a busy machine), far past the exchange's bound of four waits: the
    // count at its end is never read. A client without that bound reads it and succeeds.
    const std::string body = "{\"pad\":\"" + std::string(150, ' ') + "\",\"leds\":{\"count\":10}}";
    http.PushInfoAnswer({HttpAnswer::Trickle, {}, "HTTP/1.1 200 OK\r\n\r\n" + body});
    int32_t count = 0;
    uint32_t error = 0;
    EXPECT_FALSE(Client().ReadInfo("127.0.0.1", 500, count, error));
    // Ended with the answer incomplete; a board too slow to send its first byte within one wait ends
    // it sooner, with nothing to read, as a time-out.
    EXPECT_TRUE(error == platform::kErrorInvalidData || error == platform::kErrorTimedOut) << error;
}

TEST_F(WledHttpClientNet, InfoRequestIsSentAsIs) {
    http.SetLedCount(23);
    int32_t count = 0;
    uint32_t error = 1;
    ASSERT_TRUE(Client().ReadInfo("127.0.0.1", kEventWaitMs, count, error));
    EXPECT_EQ(count, 23);
    EXPECT_EQ(error, 0u);
    auto infos = board.EventsOf(sim::BoardEventKind::HttpInfo);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].text, "GET /json/info HTTP/1.0\r\nHost: wled\r\nConnection: close\r\n\r\n");
}

} // namespace
} // namespace orvane
