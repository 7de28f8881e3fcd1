/*
 * Drives a COM port through one overlapped handle, which is opened unshared, configured once in
 * Open and used by Write until Close. Overlapped mode lets Write put its own time limit on each
 * transfer and cancel it, though every Write still blocks until its transfer has ended. handle_ is
 * stored only after the whole configuration succeeded, so an open port is a configured one.
 */
#include "platform/serial_port.h"

#include <cstring>
#include <windows.h>

namespace orvane::platform {

namespace {
HANDLE AsHandle(intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
// Equal to -1 as an integer, the value handle_ starts with, so a port that was never opened reads
// as closed.
const intptr_t kInvalid = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
} // namespace

bool SerialPortNameValid(const char *name) {
    if (name == nullptr) {
        return false;
    }
    size_t length = strlen(name);
    // Four to six characters leave one to three digits after the upper-case prefix: "COM7" and
    // "COM999" pass, "COM1000" and "com7" do not.
    if (length < 4 || length > 6 || name[0] != 'C' || name[1] != 'O' || name[2] != 'M') {
        return false;
    }
    for (size_t i = 3; i < length; ++i) {
        if (name[i] < '0' || name[i] > '9') {
            return false;
        }
    }
    return true;
}

const char *SerialDefaultDeviceDirectory() {
    return "\\\\.\\";
}

// A COM port is a name in the DOS device namespace for as long as its device is present.
bool SerialPortPresent(const std::string &, const std::string &name) {
    // A name that cannot be looked up is not known to be gone, so it counts as present.
    if (!SerialPortNameValid(name.c_str())) {
        return true;
    }
    char target[1024];
    // Only "not found" means gone. Other failures, such as a target list too long for the buffer,
    // still count as present.
    return QueryDosDeviceA(name.c_str(), target, sizeof(target)) != 0 || GetLastError() != ERROR_FILE_NOT_FOUND;
}

bool SerialOpenErrorMayClear(uint32_t) {
    return false;
}

uint32_t SerialPort::Open(const std::string &path) {
    Close();
    // Share mode 0 makes a second open of the port fail while this one lasts.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    DCB dcb;
    ZeroMemory(&dcb, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    // Read first, so that the fields not set below keep the driver's current values. Each later
    // step runs only if the one before succeeded, which leaves GetLastError holding the first
    // failure's code.
    bool configured = GetCommState(h, &dcb) != 0;
    if (configured) {
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        configured = SetCommState(h, &dcb) != 0;
    }
    if (configured) {
        COMMTIMEOUTS timeouts;
        ZeroMemory(&timeouts, sizeof(timeouts));
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 10;
        timeouts.WriteTotalTimeoutMultiplier = 0;
        // The driver's own limit is 0 x bytes + 50 = 50 ms for a write of any length, and it
        // applies besides the timeoutMs given to Write.
        timeouts.WriteTotalTimeoutConstant = 50;
        configured = SetCommTimeouts(h, &timeouts) != 0;
    }
    if (!configured) {
        // Fetched before CloseHandle, which may overwrite it.
        DWORD error = GetLastError();
        CloseHandle(h);
        return error;
    }
    PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    handle_ = reinterpret_cast<intptr_t>(h);
    return 0;
}

bool SerialPort::IsOpen() const {
    return handle_ != kInvalid && handle_ != -1;
}

void SerialPort::Close() {
    if (IsOpen()) {
        // A null OVERLAPPED cancels whatever is still outstanding on this handle, not just one
        // request.
        CancelIoEx(AsHandle(handle_), nullptr);
        CloseHandle(AsHandle(handle_));
    }
    handle_ = kInvalid;
}

SerialWriteResult SerialPort::Write(const uint8_t *data, size_t length, unsigned timeoutMs) {
    SerialWriteResult result;
    HANDLE h = AsHandle(handle_);
    // Manual-reset and initially unsignalled; the system signals it when the transfer ends.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        result.status = SerialWriteResult::Status::NotStarted;
        result.error = GetLastError();
        return result;
    }
    OVERLAPPED overlapped;
    ZeroMemory(&overlapped, sizeof(overlapped));
    overlapped.hEvent = event;
    DWORD written = 0;
    DWORD error = 0;
    if (!WriteFile(h, data, static_cast<DWORD>(length), &written, &overlapped)) {
        error = GetLastError();
        // Pending is the normal answer of an overlapped write, not a failure. A write that
        // finishes at once skips this branch with its count already in written.
        if (error == ERROR_IO_PENDING) {
            error = 0;
            if (WaitForSingleObject(event, timeoutMs) != WAIT_OBJECT_0) {
                CancelIoEx(h, &overlapped);
                // Waits for the cancelled write to end. Until then the system still uses the
                // caller's data and the OVERLAPPED on this stack, so returning earlier would leave
                // it writing into freed memory.
                GetOverlappedResult(h, &overlapped, &written, TRUE);
                error = ERROR_OPERATION_ABORTED;
            } else if (!GetOverlappedResult(h, &overlapped, &written, FALSE)) {
                error = GetLastError();
            }
        }
    }
    CloseHandle(event);
    if (error != 0) {
        result.status = SerialWriteResult::Status::Failed;
        result.error = error;
        return result;
    }
    // Completed means no error was reported; the caller compares written with length to notice a
    // short write.
    result.status = SerialWriteResult::Status::Completed;
    result.written = written;
    return result;
}

} // namespace orvane::platform
