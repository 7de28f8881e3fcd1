// The LED commands a soak sends through the control pipe while frames run, and what the board and
// the link show of them. Every command is counted; an answer other than the usual one is a test
// failure and counted too.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "halolight/led_controller.h"
#include "sim/wled_board_state.h"
#include "tests/soak/soak_driver.h"
#include "tests/support/event_wait.h"

namespace orvane::soak {

class LedSoakClient {
public:
    LedSoakClient(SoakDriver &driver, sim::WledBoardState &board) : driver_(driver), board_(board) {}

    void Expect(const std::string &command, const std::string &reply);
    void ExpectStartingWith(const std::string &command, const std::string &start);
    // Frames go on at about the host's pace while the client waits.
    void Idle(std::chrono::milliseconds span);

    // A brightness, then all LEDs in one grey colour.
    void Command(uint8_t colour, int brightness);
    halolight::LedLinkStatus Link() const;
    // Asks again every 20 ms until the board shows the colour and brightness and the link is open.
    bool Reaches(uint8_t colour, int brightness, std::chrono::milliseconds timeout = test::kEventWait);

    int Commands() const { return commands_; }
    int WrongReplies() const { return wrongReplies_; }

private:
    void Check(const std::string &command, bool (*usual)(const std::string &got, const std::string &want),
               const std::string &want);

    SoakDriver &driver_;
    sim::WledBoardState &board_;
    int commands_ = 0;
    int wrongReplies_ = 0;
};

} // namespace orvane::soak
