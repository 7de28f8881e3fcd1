// The LED board behind one interface: the USB serial link or the network link.
#pragma once

#include <cstdint>

namespace orvane::halolight {

// One user thread at a time; IsOpen and LastError may be read from any thread.
class ILedTransport {
public:
    virtual ~ILedTransport() = default;
    // Connects to `target` (a port name or a dotted IPv4 address); a failure leaves it closed.
    virtual bool Open(const char *target) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // `count` LEDs of red, green, blue in strip order.
    virtual bool SendFrame(const uint8_t *pixels, int32_t count) = 0;
    virtual bool SetBrightness(uint8_t value) = 0;
    virtual bool SetPower(bool on) = 0;
    // Whether the board still shows what it was last told (`on`, and when on `brightness` as sent
    // unless it is negative: not known), asked now and then on an open link. Failed leaves the
    // transport closed when the link is gone. A board that answers nothing is written to instead,
    // which fails on a dead link; by default there is nothing to ask.
    enum class Check { Same, Differs, Failed };
    virtual Check CheckBoard(bool on, int brightness) {
        (void)on;
        (void)brightness;
        return Check::Same;
    }
    // 0 after a success, else the system's (or the transport's own) code of the latest failure.
    virtual uint32_t LastError() const = 0;
};

} // namespace orvane::halolight
