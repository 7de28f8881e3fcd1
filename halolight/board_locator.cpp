/*
 * Picks the serial port to open for the board and finds that board again after its port is lost.
 * Find proposes a port but records nothing; Choose records the board's serial number and which
 * other ports were there; Follow checks a fresh scan against that record and renews it whenever it
 * settles on a port. The record is shared between threads under lock_, which Remember and
 * LogLeftAlone expect their caller to hold. The scan and presence callbacks may be empty, and then
 * count as no ports and not present.
 */
#include "halolight/board_locator.h"

#include <algorithm>

#include "host/log.h"
#include "platform/locale_free_text.h"

namespace orvane::halolight {

using host::LogMessage;
using platform::UsbSerialPort;

namespace {

// The number after the letters, as atol reads it in the C locale: "COM12" gives 12.
long long PortNumber(const std::string &name) {
    size_t at = 0;
    while (at < name.size() && platform::IsAsciiLetter(name[at])) {
        ++at;
    }
    while (at < name.size() && platform::IsAsciiSpace(name[at])) {
        ++at;
    }
    long long number = 0;
    platform::ReadInteger(std::string_view(name).substr(at), number);
    return number;
}

// Equal numbers fall back to the text, so different names never tie: "COM3" and "ttyACM3" both
// have key 3, and "COM3" goes first.
bool PortBefore(const std::string &a, const std::string &b) {
    long long keyA = PortNumber(a);
    long long keyB = PortNumber(b);
    return keyA != keyB ? keyA < keyB : a < b;
}

bool Contains(const std::vector<std::string> &names, const std::string &name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

} // namespace

void SortSerialPortNames(std::vector<std::string> &names) {
    std::sort(names.begin(), names.end(), PortBefore);
}

void SortSerialPorts(std::vector<UsbSerialPort> &ports) {
    std::sort(ports.begin(), ports.end(),
              [](const UsbSerialPort &a, const UsbSerialPort &b) { return PortBefore(a.port, b.port); });
}

std::string JoinPortNames(const std::vector<std::string> &names) {
    std::string joined;
    for (const std::string &name : names) {
        if (!joined.empty()) {
            joined += ", ";
        }
        joined += name;
    }
    return joined;
}

BoardLocator::BoardLocator(Scan scan, Present present, std::string configuredPort)
    : scan_(std::move(scan)), present_(std::move(present)), configuredPort_(std::move(configuredPort)) {}

// Calling an empty std::function would throw, so a missing scan gives an empty list instead.
std::vector<UsbSerialPort> BoardLocator::ScanSorted() const {
    std::vector<UsbSerialPort> ports = scan_ ? scan_() : std::vector<UsbSerialPort>{};
    SortSerialPorts(ports);
    return ports;
}

std::vector<UsbSerialPort> BoardLocator::Ports() const {
    return ScanSorted();
}

// Returns a copy, as Choose or Follow may change the serial number once the lock is released.
// Empty means either that no scan listed the board or that it reports no number.
std::string BoardLocator::ChosenSerial() const {
    std::lock_guard<std::mutex> guard(lock_);
    return serial_;
}

BoardLocator::Found BoardLocator::Find(const std::function<bool(const std::string &port)> &usable) {
    Found found;
    // Opening the configured port may take long: no lock across it.
    if (!configuredPort_.empty() && usable(configuredPort_)) {
        found.port = configuredPort_;
        found.configured = true;
        return found;
    }
    // This scan also runs before the lock is taken; only the comparison with the recorded serial
    // number needs it.
    found.scanned = ScanSorted();
    if (found.scanned.empty()) {
        return found;
    }
    found.port = found.scanned.front().port;
    std::lock_guard<std::mutex> guard(lock_);
    // An empty serial number must not take part in the match: it would equal that of every board
    // that reports none.
    if (identified_ && !serial_.empty()) {
        for (const UsbSerialPort &port : found.scanned) {
            if (port.usbSerial == serial_) {
                found.port = port.port;
            }
        }
    }
    return found;
}

// Replaces the record of the other boards with this scan's. Clearing leftAlone_ ends the current
// loss, so the next one logs its left-alone boards afresh.
void BoardLocator::Remember(const std::vector<UsbSerialPort> &ports, const std::string &ours) {
    others_.clear();
    for (const UsbSerialPort &port : ports) {
        if (port.port != ours) {
            others_.push_back(port.port);
        }
    }
    leftAlone_.clear();
}

void BoardLocator::Choose(const std::string &port) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::vector<UsbSerialPort> ports = ScanSorted();
    auto listed = std::find_if(ports.begin(), ports.end(), [&](const UsbSerialPort &p) { return p.port == port; });
    // This leaves three cases that Follow tells apart: not listed, listed without a serial number,
    // and listed with one. The number is emptied unless the board is listed, so an earlier board's
    // number cannot linger.
    identified_ = listed != ports.end();
    serial_ = identified_ ? listed->usbSerial : std::string();
    Remember(ports, port);
    // Logged only when the number differs from the last one logged, so choosing the same board
    // again after a replug stays quiet.
    if (!serial_.empty() && serial_ != loggedSerial_) {
        LogMessage("Halolight: the board on %s has USB serial number %s\n", port.c_str(), serial_.c_str());
        loggedSerial_ = serial_;
    }
}

BoardLocator::Where BoardLocator::Follow(const std::string &current) {
    std::lock_guard<std::mutex> guard(lock_);
    const std::vector<UsbSerialPort> ports = ScanSorted();
    const bool bySerial = identified_ && !serial_.empty();
    // The serial number outranks the port name: if the chosen board was on COM3 and its number is
    // now on COM5, the answer is Moved to COM5, even when another board has taken COM3.
    if (bySerial) {
        for (const UsbSerialPort &port : ports) {
            if (port.usbSerial == serial_) {
                Remember(ports, port.port);
                return {port.port == current ? Where::Here : Where::Moved, port.port, serial_};
            }
        }
    }
    // Under its old name, unless the scan lists another board there now. A port the scan does not
    // list (a board with other ids) is taken for ours while it exists.
    auto listed = std::find_if(ports.begin(), ports.end(), [&](const UsbSerialPort &p) { return p.port == current; });
    // With a known serial number a listed `current` cannot be ours, since the loop above would
    // have matched it. Without one, it is ours if the board was never identified, or if the port
    // reports no number either.
    const bool currentOurs = listed != ports.end() ? !bySerial && (!identified_ || listed->usbSerial.empty())
                                                   : present_ && present_(current);
    if (currentOurs) {
        // A board that no scan had listed when it was chosen gets its identity here, so later
        // calls can follow it by serial number.
        if (listed != ports.end() && !identified_) {
            identified_ = true;
            serial_ = listed->usbSerial;
        }
        // Renewed while ours is present, so a board plugged in meanwhile joins others_ and is not
        // mistaken for ours after a loss.
        Remember(ports, current);
        return {Where::Here, current, std::string()};
    }
    // Gone: a board that was not there while ours was, and that may be ours by its serial number.
    if (!bySerial) {
        // The lowest port that passes is taken. With others_ holding COM3 and ours lost from COM5,
        // a scan of COM3 and COM7 skips COM3 and moves to COM7.
        for (const UsbSerialPort &port : ports) {
            if (port.port == current || Contains(others_, port.port) || (identified_ && !port.usbSerial.empty())) {
                continue;
            }
            if (!identified_) {
                identified_ = true;
                serial_ = port.usbSerial;
            }
            Remember(ports, port.port);
            return {Where::Moved, port.port, std::string()};
        }
    }
    // Remember is not called on this path: others_ must keep describing the time before the loss,
    // and leftAlone_ must last through repeated calls.
    for (const UsbSerialPort &port : ports) {
        LogLeftAlone(port, current);
    }
    if (listed != ports.end()) {
        return {Where::Away, std::string(), std::string()}; // its old name is another board's now
    }
    // Nothing says where it went: its old name is tried again, as any lost port is (a port's
    // presence is not known everywhere: Wine's COM links, for one, do not show it).
    return {Where::Here, current, std::string()};
}

void BoardLocator::LogLeftAlone(const UsbSerialPort &port, const std::string &current) {
    if (Contains(leftAlone_, port.port)) {
        return;
    }
    leftAlone_.push_back(port.port);
    if (identified_ && !serial_.empty()) {
        if (port.usbSerial.empty()) {
            LogMessage("Halolight: the board on %s reports no USB serial number, the chosen board's is %s: left "
                       "alone\n",
                       port.port.c_str(), serial_.c_str());
        } else {
            LogMessage("Halolight: the board on %s has USB serial number %s, the chosen board's is %s: left alone\n",
                       port.port.c_str(), port.usbSerial.c_str(), serial_.c_str());
        }
    } else if (identified_ && !port.usbSerial.empty()) {
        LogMessage("Halolight: the board on %s has USB serial number %s, the chosen board has none: left alone\n",
                   port.port.c_str(), port.usbSerial.c_str());
    } else {
        // Only ports in others_ get this far: Follow has already taken or returned any other port
        // that would reach this branch.
        LogMessage("Halolight: the board on %s was there before %s was lost: left alone\n", port.port.c_str(),
                   current.c_str());
    }
}

// Takes no lock, as it reads only its arguments and present_, which is not reassigned after
// construction.
void BoardLocator::LogTakeOver(const Where &where, const std::string &from) const {
    if (!where.serial.empty()) {
        LogMessage("Halolight: the board with USB serial number %s is on %s now\n", where.serial.c_str(),
                   where.port.c_str());
    }
    if (present_ && present_(from)) {
        LogMessage("Halolight: board taken over on %s (it left %s)\n", where.port.c_str(), from.c_str());
    } else {
        LogMessage("Halolight: board taken over on %s (%s is gone)\n", where.port.c_str(), from.c_str());
    }
}

} // namespace orvane::halolight
