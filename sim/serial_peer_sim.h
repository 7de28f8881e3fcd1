// The LED board's end of a USB serial link, on a pseudo-terminal: decodes Adalight frames
// (checking their checksum) and JSON lines. The port appears as a symlink `linkPath` to the pty,
// so a test names it like a real tty (or maps it to a COM port under Wine).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <termios.h>
#include <thread>
#include <vector>

#include "sim/wled_board_state.h"

namespace orvane::sim {

class SerialPeerSim {
public:
    SerialPeerSim(WledBoardState &state, std::string linkPath);
    ~SerialPeerSim();

    // Creates the pty and the link; false when either failed.
    bool Plug();
    // Closes the pty and removes the link: the board is gone.
    void Unplug();
    // Stops reading, so the pty fills up and writes stall; returns once the reader is parked.
    void SetReading(bool reading);
    // With reading stopped: fills the line from the port's side until it takes no more, as a board
    // that stopped reading leaves it. False when the line never filled.
    bool Fill();
    // While flooding, the board writes bytes back at the port's user as fast as the line takes them.
    void SetFlood(bool flood) { flood_ = flood; }
    const std::string &LinkPath() const { return linkPath_; }
    std::string PtyPath() const;
    // The settings the port's user left on the line.
    bool LineSettings(termios &settings) const;

    // Decodes bytes as the board would; exposed for tests of the decoder itself.
    void Feed(const uint8_t *data, size_t length);

private:
    void Read();

    WledBoardState &state_;
    std::string linkPath_;
    mutable std::mutex lock_;
    int master_ = -1;
    int slaveHold_ = -1; // keeps the line up between the user's opens
    std::string ptyPath_;
    std::thread thread_;
    // Held for each turn of the reader that may read, so that SetReading can wait one out.
    std::mutex turn_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> reading_{true};
    std::atomic<bool> flood_{false};
    std::vector<uint8_t> pending_;
};

} // namespace orvane::sim
