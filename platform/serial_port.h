// A serial port opened for writing LED data: 115200 baud, 8N1, raw, with DTR and RTS held
// inactive (the LED board resets when they toggle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvane::platform {

// True for a name a serial port of this platform can have: COM1 to COM999 on Windows; on Linux a
// kernel tty name, "tty" + letters + digits (ttyACM0, ttyUSB1), never a path.
bool SerialPortNameValid(const char *name);

// Prefix that turns a port name into its device path: the Win32 device namespace on Windows,
// /dev/ on Linux.
const char *SerialDefaultDeviceDirectory();

// False only when the port `name` is known to be gone: its device node under `deviceDirectory`
// does not exist (Linux), or the name is not defined as a device (Windows). A port that cannot be
// looked at counts as present.
bool SerialPortPresent(const std::string &deviceDirectory, const std::string &name);

// An open refused with this error may succeed shortly after the port appeared: on Linux the kernel
// announces a tty before udev has given its node the permissions and ACL it ends up with (or, on a
// system without devtmpfs, before the node exists). Never on Windows.
bool SerialOpenErrorMayClear(uint32_t error);

struct SerialWriteResult {
    enum class Status {
        Completed,  // the write finished; `written` bytes went out
        NotStarted, // setting up the write failed; the port is unaffected
        Failed,     // the write failed or timed out (and was cancelled)
    };
    Status status = Status::Failed;
    uint32_t error = 0;
    size_t written = 0;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { Close(); }
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Opens and configures the port at `path`. Returns 0, or the system's error code with
    // nothing left open.
    uint32_t Open(const std::string &path);
    bool IsOpen() const;
    // The system's handle, for checks of its flags.
    intptr_t NativeHandle() const { return handle_; }
    // Output still queued gets up to kCloseDrainMs to leave (Linux); what is left then is
    // cancelled, and the port closed. Idempotent.
    void Close();
    static constexpr unsigned kCloseDrainMs = 100;
    // Writes the whole buffer, waiting at most `timeoutMs` for it to complete.
    SerialWriteResult Write(const uint8_t *data, size_t length, unsigned timeoutMs);

private:
    intptr_t handle_ = -1;
};

} // namespace orvane::platform
