/*
 * Sends LED commands through the driver's control pipe, checks the answers and polls the simulated
 * board until it shows what was asked. Frames run on the calling thread, during an exchange as
 * well as while idling, so waiting goes through these calls rather than one long sleep.
 */
#include "tests/soak/led_soak_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace orvane::soak {

using Clock = std::chrono::steady_clock;

void LedSoakClient::Expect(const std::string &command, const std::string &reply) {
    Check(
        command, [](const std::string &got, const std::string &want) { return got == want; }, reply);
}

void LedSoakClient::ExpectStartingWith(const std::string &command, const std::string &start) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    Check(
        command, [](const std::string &got, const std::string &want) { return got.rfind(want, 0) == 0; }, start);
}

// A mismatch is a non-fatal failure: the soak goes on, and the count covers the rest of the run.
void LedSoakClient::Check(const std::string &command, bool (*usual)(const std::string &got, const std::string &want),
                          const std::string &want) {
    std::string got = driver_.Exchange(command);
    ++commands_;
    if (!usual(got, want)) {
        ++wrongReplies_;
        ADD_FAILURE() << command << " answered \"" << got << "\"";
    }
}

void LedSoakClient::Idle(std::chrono::milliseconds span) {
    auto until = Clock::now() + span;
    while (Clock::now() < until) {
        driver_.Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The expected ceiling holds only if the driver's brightness ceiling setting is 255. Colour 10
// sends 0a0a0a and expects 0A0A0A back.
void LedSoakClient::Command(uint8_t colour, int brightness) {
    Expect("halolight bri " + std::to_string(brightness), "OK bri=" + std::to_string(brightness) + " ceiling=255");
    char fill[32];
    std::snprintf(fill, sizeof(fill), "%02x%02x%02x", colour, colour, colour);
    char expected[64];
    std::snprintf(expected, sizeof(expected), "OK fill=%02X%02X%02X leds=10", colour, colour, colour);
    Expect(std::string("halolight fill ") + fill, expected);
}

// Without a controller the link reads as disabled, so Reaches runs to its timeout.
halolight::LedLinkStatus LedSoakClient::Link() const {
    const auto &controller = driver_.provider.halolight.State().ledController;
    return controller ? controller->GetLinkStatus() : halolight::LedLinkStatus::Disabled;
}

// An OK answer also comes while the link is down, so only the board's own state proves arrival.
bool LedSoakClient::Reaches(uint8_t colour, int brightness, std::chrono::milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        Command(colour, brightness);
        Idle(std::chrono::milliseconds(20));
        if (board_.Picture()[0] == colour && board_.Brightness() == brightness &&
            Link() == halolight::LedLinkStatus::Open) {
            return true;
        }
    }
    return false;
}

} // namespace orvane::soak
