// The control page's rules for every request: the loopback Host, the page's token in the path
// and, for anything that changes state, the page's own Origin. Other local users and web pages
// in the same browser reach the port too; only the page that was handed the token gets in.
#pragma once

#include <string>

namespace orvane::ctl {

struct UiRequest {
    std::string method;
    std::string path; // as sent, before any decoding
    std::string host;
    bool hasOrigin = false;
    std::string origin;
};

struct UiVerdict {
    int status = 0;     // 0 when allowed, else the HTTP status to refuse with
    std::string reason; // for a refusal
    std::string rest;   // what follows "/<token>/" when allowed
};

class UiGuard {
public:
    UiGuard(int port, std::string token);

    UiVerdict Check(const UiRequest &request) const;

    // http://127.0.0.1:PORT, the one Origin and Host the page has.
    std::string Origin() const;
    std::string Host() const;
    // Where the page is: http://127.0.0.1:PORT/TOKEN/
    std::string PageAddress() const;

private:
    int port_;
    std::string token_;
};

// 32 bytes from the system's random source, as 64 lower-case hexadecimal digits.
std::string NewUiToken();

// Equal texts, compared in a time that does not depend on where they differ.
bool SameSecret(const std::string &a, const std::string &b);

} // namespace orvane::ctl
