// A minimal HTTP/1.0 client for WLED's JSON API: one short-lived connection per request,
// non-blocking with bounded waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::halolight {

class WledHttpClient {
public:
    // The formatted request must fit this many characters.
    static constexpr size_t kMaxRequest = 511;
    // The info answer is read up to this size.
    static constexpr size_t kMaxInfoResponse = 16384;
    // A peer that trickles bytes cannot stretch one exchange past this many single waits.
    static constexpr unsigned kReceiveWaitsPerRequest = 4;

    explicit WledHttpClient(uint16_t port) : port_(port) {}

    // GET /json/info: the board's LED count. On failure `error` holds the socket error, the
    // time-out code, or the invalid-data code for an answer without a positive count.
    bool ReadInfo(const char *address, unsigned timeoutMs, int32_t &count, uint32_t &error) const;
    // GET /json/state: whether the strip is on, and its brightness (WLED reports, while off, the
    // one a switch-on brings back). On failure `error` holds the socket or time-out code, or the
    // invalid-data code for an answer that is refused or lacks either.
    bool ReadState(const char *address, unsigned timeoutMs, bool &on, int &brightness, uint32_t &error) const;
    // POST /json/state with `body`; true when the board answers 200 or 204.
    bool PostState(const char *address, const char *body, unsigned timeoutMs, uint32_t &error) const;

    // The first "count": value of the body (after the header end); false unless 1..INT32_MAX.
    static bool ParseInfoCount(const char *data, size_t length, int32_t &count);
    // The first "on": and "bri": values of the body; false unless both are there and whole.
    static bool ParseState(const char *data, size_t length, bool &on, int &brightness);
    // Whether the status line (the text before the first "\r\n") accepts the request.
    static bool StateResponseAccepted(const char *data, size_t length);
    // Returns the request's length, or 0 when it is empty or does not fit kMaxRequest.
    static size_t FormatStateRequest(const char *body, char *out, size_t size);
    static size_t FormatInfoRequest(char *out, size_t size);

private:
    bool Get(const char *address, const char *request, size_t length, unsigned timeoutMs, std::string &response,
             uint32_t &error) const;

    uint16_t port_;
};

} // namespace orvane::halolight
