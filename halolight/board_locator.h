// Finding the Halolight's serial board, and following it when it comes back: the configured port,
// then the scan for the board's USB ids, then the chosen board's USB serial number. Start-up, the
// hot-plug watcher and the LED worker's reopen all ask this one place.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/serial_enumeration.h"

namespace orvane::halolight {

// Ascending by the number after the name's leading letters ("COM9" before "COM12", "ttyACM2"
// before "ttyACM10"); names with equal numbers by their text.
void SortSerialPortNames(std::vector<std::string> &names);
void SortSerialPorts(std::vector<platform::UsbSerialPort> &ports);
std::string JoinPortNames(const std::vector<std::string> &names);

class BoardLocator {
public:
    // The board's ports as the platform lists them (any order), and whether a port exists at all
    // (a board with other USB ids is not listed).
    using Scan = std::function<std::vector<platform::UsbSerialPort>()>;
    using Present = std::function<bool(const std::string &port)>;

    BoardLocator(Scan scan, Present present, std::string configuredPort);

    // The scan, sorted by port number.
    std::vector<platform::UsbSerialPort> Ports() const;
    bool Exists(const std::string &port) const { return present_ && present_(port); }

    // A board for a Halolight that has none: the configured port when `usable` says so (start-up
    // opens it, an arrival looks whether it exists), otherwise from the scan the chosen board's
    // port when it is listed, else the lowest. `port` is empty when nothing was found.
    struct Found {
        std::string port;
        bool configured = false;
        std::vector<platform::UsbSerialPort> scanned; // sorted; empty when the configured port was used
    };
    Found Find(const std::function<bool(const std::string &port)> &usable);

    // The board on `port` is the one to follow from now on: its serial number, when the scan lists
    // it, and the ports of the other boards there now, which a take-over never moves to.
    void Choose(const std::string &port);

    // Where the chosen board is, for a link on `current` that is lost or may be.
    //  Here:  on `current`, or nothing says where else: reopen it there.
    //  Moved: on `port`: the board with the chosen serial number under another name, or, for a
    //         board without one, a port that appeared after the loss.
    //  Away:  `current` is another board's now (the scan lists it with another serial number).
    //         Nothing is to be opened.
    // Each board left alone is logged once per loss.
    struct Where {
        enum Kind { Here, Moved, Away } kind = Here;
        std::string port;
        std::string serial; // the board's serial number, when it was followed by it
    };
    Where Follow(const std::string &current);

    // The line for a link moved from `from` to the port of `where` (a Moved result).
    void LogTakeOver(const Where &where, const std::string &from) const;

    std::string ChosenSerial() const;

private:
    std::vector<platform::UsbSerialPort> ScanSorted() const;
    void Remember(const std::vector<platform::UsbSerialPort> &ports, const std::string &ours);
    void LogLeftAlone(const platform::UsbSerialPort &port, const std::string &current);

    Scan scan_;
    Present present_;
    const std::string configuredPort_;
    mutable std::mutex lock_;
    // The chosen board was listed by a scan, so `serial_` is what it reports (empty: none).
    bool identified_ = false;
    std::string serial_;
    std::string loggedSerial_;
    // The other boards' ports seen while ours was there.
    std::vector<std::string> others_;
    // Ports already logged as left alone since the board was last seen.
    std::vector<std::string> leftAlone_;
};

} // namespace orvane::halolight
