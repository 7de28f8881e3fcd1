#include "platform/serial_port.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orvane::platform {

bool SerialPortNameValid(const char *name) {
    if (name == nullptr || std::strncmp(name, "tty", 3) != 0) {
        return false;
    }
    size_t i = 3;
    size_t letters = 0;
    while ((name[i] >= 'A' && name[i] <= 'Z') || (name[i] >= 'a' && name[i] <= 'z')) {
        ++i;
        ++letters;
    }
    size_t digits = 0;
    while (name[i] >= '0' && name[i] <= '9') {
        ++i;
        ++digits;
    }
    // Nothing else may follow, so no slash or dot can make the name leave the device directory.
    return letters > 0 && digits > 0 && name[i] == '\0' && i <= 32;
}

const char *SerialDefaultDeviceDirectory() {
    return "/dev/";
}

bool SerialPortPresent(const std::string &deviceDirectory, const std::string &name) {
    if (!SerialPortNameValid(name.c_str())) {
        return true;
    }
    struct stat info {};
    // Follows links: a link whose target went away (a pty's, say) is a port that is gone.
    return ::stat((deviceDirectory + name).c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

bool SerialOpenErrorMayClear(uint32_t error) {
    return error == EACCES || error == EPERM || error == ENOENT;
}

uint32_t SerialPort::Open(const std::string &path) {
    Close();
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return static_cast<uint32_t>(errno);
    }
    // Drop DTR and RTS at once: the board resets on their edges. A pty has no modem lines.
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(fd, TIOCMBIC, &lines) != 0 && errno != ENOTTY && errno != EINVAL) {
        uint32_t error = static_cast<uint32_t>(errno);
        ::close(fd);
        return error;
    }
    termios tio;
    if (tcgetattr(fd, &tio) != 0) {
        uint32_t error = static_cast<uint32_t>(errno);
        ::close(fd);
        return error;
    }
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        uint32_t error = static_cast<uint32_t>(errno);
        ::close(fd);
        return error;
    }
    // The port is ours alone while open, as an unshared open gives on Windows; a pty may refuse.
    if (ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY && errno != EINVAL) {
        uint32_t error = static_cast<uint32_t>(errno);
        ::close(fd);
        return error;
    }
    tcflush(fd, TCIOFLUSH);
    handle_ = fd;
    return 0;
}

bool SerialPort::IsOpen() const {
    return handle_ >= 0;
}

// Queued output (the blackout at shutdown, say) gets a bounded time to leave. Only what is still
// queued after it is discarded, so that close never waits for the kernel's closing time on a board
// that stopped reading; an empty queue is not flushed, which on a pty would also drop what the
// other end has not read yet.
void SerialPort::Close() {
    if (handle_ >= 0) {
        int fd = static_cast<int>(handle_);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseDrainMs);
        int queued = 0;
        while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && std::chrono::steady_clock::now() < deadline) {
            ::poll(nullptr, 0, 2);
        }
        if (queued != 0 || ioctl(fd, TIOCOUTQ, &queued) != 0 || queued != 0) {
            tcflush(fd, TCOFLUSH);
        }
        ::close(fd);
    }
    handle_ = -1;
}

SerialWriteResult SerialPort::Write(const uint8_t *data, size_t length, unsigned timeoutMs) {
    SerialWriteResult result;
    int fd = static_cast<int>(handle_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, data + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            result.status = SerialWriteResult::Status::Failed;
            result.error = static_cast<uint32_t>(errno);
            return result;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        int ready = 0;
        if (left.count() > 0) {
            pollfd p{fd, POLLOUT, 0};
            ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                result.status = SerialWriteResult::Status::Failed;
                result.error = static_cast<uint32_t>(errno);
                return result;
            }
        }
        if (ready == 0) {
            // Timed out: throw away what is still queued, as a cancelled write would.
            tcflush(fd, TCOFLUSH);
            result.status = SerialWriteResult::Status::Failed;
            result.error = ETIMEDOUT;
            return result;
        }
    }
    result.status = SerialWriteResult::Status::Completed;
    result.written = done;
    return result;
}

} // namespace orvane::platform
