// The LED subcommands (the text after "halolight "), against a running LED controller whose board
// checks what reaches it. The first byte picks the reply buffer's size (1 to 256, or the pipe's
// 1024), the second the Halolight's state (ceiling, disabled or not), the rest is the text.
//   - the reply fits its buffer, is terminated, and nothing is written past it;
//   - it is "OK ...", "ERR ..." or, for "status", the status block, cut as snprintf cuts;
//   - what an "OK" reply reports is what was asked: the colour of "fill" and "set" as given, the
//     index of "set" 0..9, the brightness of "bri" never above the ceiling;
//   - a refused command asks the controller for nothing; no request ever waits;
//   - the board only ever receives 10 LEDs scaled by the ceiling.
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_check.h"
#include "halolight/halolight_command.h"
#include "halolight/halolight_state.h"
#include "halolight/led_controller.h"

namespace {

using orvane::halolight::HalolightState;
using orvane::halolight::LedController;

std::atomic<uint8_t> g_ceiling{255};

// The board: accepts everything and checks what it is sent (on the controller's worker thread).
class CheckingBoard : public orvane::halolight::ILedTransport {
public:
    bool Open(const char *) override {
        open_ = true;
        return true;
    }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool SendFrame(const uint8_t *pixels, int32_t count) override {
        FUZZ_CHECK(count == LedController::kLedCount, "a frame of %d LEDs", count);
        for (int32_t i = 0; i < 3 * count; ++i) {
            FUZZ_CHECK(pixels[i] <= g_ceiling.load(), "a pixel %u above the ceiling %u", pixels[i], g_ceiling.load());
        }
        return true;
    }
    bool SetBrightness(uint8_t value) override {
        FUZZ_CHECK(value <= g_ceiling.load(), "brightness %u above the ceiling %u", value, g_ceiling.load());
        return true;
    }
    bool SetPower(bool) override { return true; }
    uint32_t LastError() const override { return 0; }

private:
    std::atomic<bool> open_{false};
};

struct Halolight {
    HalolightState state;
    uint8_t ceiling = 0;
};

// One state per ceiling in use: a controller's ceiling is fixed when it is made.
Halolight &StateFor(uint8_t ceiling) {
    static std::unique_ptr<Halolight> current;
    if (!current || current->ceiling != ceiling) {
        current.reset();
        current = std::make_unique<Halolight>();
        current->ceiling = ceiling;
        g_ceiling = ceiling;
        current->state.brightnessCeiling = ceiling;
        current->state.ledController = std::make_unique<LedController>(std::make_unique<CheckingBoard>(), ceiling);
        FUZZ_CHECK(current->state.ledController->Start("ttyACM0"), "the controller did not start");
    }
    return *current;
}

bool StartsWith(const char *text, const char *prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

std::string Upper(std::string text) {
    for (char &c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

// The words of the text as the command splits them, at most the first 255 bytes.
std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text.substr(0, 255)) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!word.empty()) {
                words.push_back(word);
            }
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(word);
    }
    return words;
}

void CheckOk(const std::string &full, const std::vector<std::string> &words, const Halolight &halolight) {
    if (full.rfind("OK fill=per-led", 0) == 0) {
        FUZZ_CHECK(words.size() == 11, "per-LED fill from %zu words", words.size());
    } else if (full.rfind("OK fill=", 0) == 0) {
        FUZZ_CHECK(words.size() == 2 && full == "OK fill=" + Upper(words[1]) + " leds=10", "fill reply \"%s\"",
                   full.c_str());
    } else if (full.rfind("OK set ", 0) == 0) {
        int index = -1;
        char rgb[8] = {};
        FUZZ_CHECK(std::sscanf(full.c_str(), "OK set idx=%d rgb=%6s", &index, rgb) == 2 && index >= 0 && index <= 9,
                   "set reply \"%s\"", full.c_str());
        FUZZ_CHECK(words.size() >= 3 && Upper(words[2]) == rgb, "set reports %s for %s", rgb,
                   words.size() >= 3 ? words[2].c_str() : "nothing");
    } else if (full.rfind("OK bri=", 0) == 0) {
        unsigned shown = 0, ceiling = 0;
        FUZZ_CHECK(std::sscanf(full.c_str(), "OK bri=%u ceiling=%u", &shown, &ceiling) == 2 && shown <= ceiling &&
                       ceiling == halolight.ceiling && halolight.state.ledBrightness == shown,
                   "bri reply \"%s\"", full.c_str());
    } else {
        FUZZ_CHECK(full == "OK on" || full == "OK off", "unexpected reply \"%s\"", full.c_str());
    }
}

// "OK picture=" then ten RRGGBB colours or "unknown", " power=" on, off or unknown, " by=" user,
// daemon, unknown or none; unknown whenever the link is not open.
void CheckPicture(const std::string &full, const Halolight &halolight) {
    char colours[128] = {};
    char power[16] = {};
    char by[16] = {};
    int end = 0;
    FUZZ_CHECK(std::sscanf(full.c_str(), "OK picture=%127s power=%15s by=%15s%n", colours, power, by, &end) == 3 &&
                   static_cast<size_t>(end) == full.size(),
               "picture reply \"%s\"", full.c_str());
    const std::string shown = colours, powerWord = power, byWord = by;
    FUZZ_CHECK(powerWord == "on" || powerWord == "off" || powerWord == "unknown", "power \"%s\"", power);
    FUZZ_CHECK(byWord == "user" || byWord == "daemon" || byWord == "unknown" || byWord == "none", "by \"%s\"", by);
    if (shown == "unknown") {
        FUZZ_CHECK(byWord == "none", "an unknown picture by \"%s\"", by);
    } else {
        FUZZ_CHECK(shown.size() == 10 * 7 - 1, "picture \"%s\"", colours);
        for (size_t i = 0; i < shown.size(); ++i) {
            const bool comma = i % 7 == 6;
            FUZZ_CHECK(comma ? shown[i] == ',' : std::isxdigit(static_cast<unsigned char>(shown[i])) != 0,
                       "picture \"%s\"", colours);
        }
        FUZZ_CHECK(!halolight.state.halolightDisabled, "a disabled Halolight showed a picture");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const size_t replySize = data[0] == 255 ? 1024 : 1 + data[0];
    const uint8_t ceiling = (data[1] & 0x7F) == 0 ? 1 : static_cast<uint8_t>((data[1] & 0x7F) * 2);
    Halolight &halolight = StateFor(ceiling);
    halolight.state.halolightDisabled = (data[1] & 0x80) != 0;
    halolight.state.disableReason = halolight.state.halolightDisabled ? "no port" : "";
    // The control pipe hands over a terminated text of at most 511 bytes.
    std::string text(reinterpret_cast<const char *>(data) + 2, size - 2);
    text = text.substr(0, std::min(text.find('\0'), static_cast<size_t>(501)));

    char reply[1024 + 16];
    std::memset(reply, 0x5A, sizeof(reply));
    auto start = std::chrono::steady_clock::now();
    orvane::halolight::HandleHalolightCommand(halolight.state, text.c_str(), reply, replySize);
    auto took = std::chrono::steady_clock::now() - start;
    FUZZ_CHECK(took < std::chrono::milliseconds(100), "a command took %lld ms",
               static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    for (size_t i = replySize; i < sizeof(reply); ++i) {
        FUZZ_CHECK(static_cast<unsigned char>(reply[i]) == 0x5A, "byte %zu written past a buffer of %zu", i, replySize);
    }
    FUZZ_CHECK(std::memchr(reply, '\0', replySize) != nullptr, "reply not terminated in %zu bytes", replySize);

    // The whole reply, as a buffer of the pipe's size holds it.
    char whole[1024];
    orvane::halolight::HandleHalolightCommand(halolight.state, text.c_str(), whole, sizeof(whole));
    const std::string full = whole;
    FUZZ_CHECK(full.compare(0, replySize - 1, reply) == 0 && std::strlen(reply) == std::min(replySize - 1, full.size()),
               "cut to %zu: \"%s\" is not the start of \"%s\"", replySize, reply, whole);
    const std::vector<std::string> words = Words(text);
    if (StartsWith(whole, "transport: ")) {
        FUZZ_CHECK(!words.empty() && words[0] == "status", "a status block for \"%s\"", text.c_str());
        FUZZ_CHECK(full.back() == '\n', "the status block does not end its last line");
    } else if (StartsWith(whole, "OK picture=")) {
        // Read-only, as status is: answered in every state.
        FUZZ_CHECK(!words.empty() && words[0] == "picture", "a picture for \"%s\"", text.c_str());
        CheckPicture(full, halolight);
    } else if (StartsWith(whole, "OK")) {
        FUZZ_CHECK(!halolight.state.halolightDisabled, "a disabled Halolight accepted \"%s\"", text.c_str());
        FUZZ_CHECK(full.find_first_of("\r\n") == std::string::npos, "line ending in \"%s\"", whole);
        CheckOk(full, words, halolight);
    } else {
        FUZZ_CHECK(StartsWith(whole, "ERR "), "reply \"%s\"", whole);
        FUZZ_CHECK(full.find_first_of("\r\n") == std::string::npos, "line ending in \"%s\"", whole);
    }
    return 0;
}
