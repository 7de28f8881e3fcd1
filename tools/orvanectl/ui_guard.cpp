#include "tools/orvanectl/ui_guard.h"

#include <random>

namespace orvane::ctl {

UiGuard::UiGuard(int port, std::string token) : port_(port), token_(std::move(token)) {}

std::string UiGuard::Host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string UiGuard::Origin() const {
    return "http://" + Host();
}

std::string UiGuard::PageAddress() const {
    return Origin() + "/" + token_ + "/";
}

UiVerdict UiGuard::Check(const UiRequest &request) const {
    UiVerdict verdict;
    // A name that resolves to 127.0.0.1 only by an attacker's DNS (rebinding) carries that name.
    if (request.host != Host()) {
        verdict.status = 403;
        verdict.reason = "wrong Host";
        return verdict;
    }
    const bool reads = request.method == "GET" || request.method == "HEAD";
    if (!reads && request.method != "POST") {
        verdict.status = 405;
        verdict.reason = "method not allowed";
        return verdict;
    }
    const std::string prefix = "/" + token_ + "/";
    const std::string given = request.path.substr(0, prefix.size());
    if (!SameSecret(given, prefix)) {
        verdict.status = 403;
        verdict.reason = "no valid token";
        return verdict;
    }
    // A page elsewhere can send a form or a script's request here; its Origin gives it away.
    // A change needs the page's own, a read a missing one or the page's own.
    if ((!reads && !request.hasOrigin) || (request.hasOrigin && request.origin != Origin())) {
        verdict.status = 403;
        verdict.reason = "foreign Origin";
        return verdict;
    }
    verdict.rest = request.path.substr(prefix.size());
    return verdict;
}

std::string NewUiToken() {
    std::random_device source;
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (int i = 0; i < 8; ++i) {
        uint32_t word = source();
        for (int j = 0; j < 8; ++j) {
            token += digits[word & 0xF];
            word >>= 4;
        }
    }
    return token;
}

bool SameSecret(const std::string &a, const std::string &b) {
    unsigned difference = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < b.size(); ++i) {
        difference |= static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^ static_cast<unsigned char>(b[i]);
    }
    return difference == 0;
}

} // namespace orvane::ctl
