// The board's HTTP answers, as the client judges them. The first byte picks the answer:
// even for /json/info, odd for /json/state; the rest is what the board sent.
//   info:  a count is only ever 1..INT32_MAX, stands in the body after "count": as decimal
//          digits, and does not depend on the status line and headers, nor on what follows it;
//   state: acceptance is decided by the status line alone.
#include <cinttypes>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "halolight/wled_http_client.h"

namespace {

using orvane::halolight::WledHttpClient;

constexpr int32_t kUntouched = -7;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void CheckInfo(std::string_view answer) {
    // The client collects at most this much.
    if (answer.size() > WledHttpClient::kMaxInfoResponse) {
        answer = answer.substr(0, WledHttpClient::kMaxInfoResponse);
    }
    int32_t count = kUntouched;
    bool ok = WledHttpClient::ParseInfoCount(answer.data(), answer.size(), count);
    size_t headerEnd = answer.find("\r\n\r\n");
    if (!ok) {
        FUZZ_CHECK(count == kUntouched, "a failed parse changed the count to %" PRId32, count);
        return;
    }
    FUZZ_CHECK(count >= 1, "count %" PRId32 " below 1", count);
    FUZZ_CHECK(headerEnd != std::string_view::npos, "a count without a header end");
    std::string_view body = answer.substr(headerEnd + 4);
    size_t key = body.find("\"count\":");
    FUZZ_CHECK(key != std::string_view::npos, "a count without a key in the body");
    size_t digits = key + 8;
    while (digits < body.size() && (body[digits] == ' ' || body[digits] == '\t')) {
        ++digits;
    }
    size_t end = digits;
    while (end < body.size() && IsDigit(body[end])) {
        ++end;
    }
    // Leading zeros are allowed; the number's value is what counts.
    std::string written = std::to_string(count);
    std::string_view number = body.substr(digits, end - digits);
    while (number.size() > written.size() && number.front() == '0') {
        number.remove_prefix(1);
    }
    FUZZ_CHECK(number == written, "count %" PRId32 " is not the number after the key", count);

    // A count is taken only when something follows its digits: the answer may have been cut.
    FUZZ_CHECK(end < body.size(), "count %" PRId32 " read from digits that run to the end", count);

    // Another status line and headers, and anything after the number, change nothing.
    std::string other = "HTTP/1.1 500 Internal Server Error\r\nX: \"count\":3\r\n\r\n";
    other.append(body.substr(0, end + 1));
    int32_t again = kUntouched;
    FUZZ_CHECK(WledHttpClient::ParseInfoCount(other.data(), other.size(), again) && again == count,
               "count %" PRId32 " depends on the head or the tail (%" PRId32 ")", count, again);
}

void CheckState(std::string_view answer) {
    if (answer.size() > 1023) {
        answer = answer.substr(0, 1023);
    }
    bool accepted = WledHttpClient::StateResponseAccepted(answer.data(), answer.size());
    size_t lineEnd = answer.find("\r\n");
    if (lineEnd == std::string_view::npos) {
        return;
    }
    std::string_view statusLine = answer.substr(0, lineEnd);
    bool byStatusLine = WledHttpClient::StateResponseAccepted(statusLine.data(), statusLine.size());
    FUZZ_CHECK(accepted == byStatusLine, "accepted=%d, but the status line alone gives %d", accepted, byStatusLine);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view answer(reinterpret_cast<const char *>(data) + 1, size - 1);
    if ((data[0] & 1) == 0) {
        CheckInfo(answer);
    } else {
        CheckState(answer);
    }
    return 0;
}
