/*
 * Plays a serial board on a pseudo-terminal: the board keeps the master end, and a symbolic link
 * leads the port's user to the slave end. Plug opens the pair and starts a thread in Read, which
 * polls the master and hands the bytes to Feed; Feed cuts them into text lines and LED frames and
 * records each in the shared board state. lock_ guards the descriptors and the path between
 * callers, while turn_ covers one pass of the reading thread.
 */
#include "sim/serial_peer_sim.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim/sim_wait.h"

namespace orvane::sim {

namespace {
constexpr size_t kMaxLine = 64;
// What a tty's read buffer holds at most (N_TTY_BUF_SIZE less one).
constexpr int kTtyReadBuffer = 4095;
} // namespace

SerialPeerSim::SerialPeerSim(WledBoardState &state, std::string linkPath)
    : state_(state), linkPath_(std::move(linkPath)) {}

SerialPeerSim::~SerialPeerSim() {
    Unplug();
}

bool SerialPeerSim::Plug() {
    Unplug();
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) {
        return false;
    }
    // Reads wait in poll; a flood's write must never wait at all.
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
        ::close(master);
        return false;
    }
    // The held slave end keeps the master from reporting a hang-up when the port's user closes it,
    // and gives LineSettings and Fill a way in.
    int hold = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::unlink(linkPath_.c_str());
    if (hold < 0 || ::symlink(name, linkPath_.c_str()) != 0) {
        if (hold >= 0) {
            ::close(hold);
        }
        ::close(master);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        master_ = master;
        slaveHold_ = hold;
        ptyPath_ = name;
        // Half a frame left from the last connection must not run into the first bytes of the new
        // one.
        pending_.clear();
    }
    stop_ = false;
    thread_ = std::thread([this] { Read(); });
    return true;
}

// The thread uses master_ without lock_, so it has to be joined before the descriptors are closed.
// A second call finds master_ at -1 and closes nothing.
void SerialPeerSim::Unplug() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (master_ >= 0) {
        ::unlink(linkPath_.c_str());
        ::close(master_);
        ::close(slaveHold_);
    }
    master_ = -1;
    slaveHold_ = -1;
}

std::string SerialPeerSim::PtyPath() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ptyPath_;
}

// The settings belong to the terminal, not to one open of it, so the held end shows what the
// port's user has set.
bool SerialPeerSim::LineSettings(termios &settings) const {
    std::lock_guard<std::mutex> guard(lock_);
    return slaveHold_ >= 0 && tcgetattr(slaveHold_, &settings) == 0;
}

void SerialPeerSim::SetReading(bool reading) {
    reading_ = reading;
    // A turn that began before the change ends before this returns; every later one sees it.
    std::lock_guard<std::mutex> turn(turn_);
}

// Call with reading off: otherwise the thread keeps draining the line, and this can run into its
// deadline and return false.
bool SerialPeerSim::Fill() {
    std::lock_guard<std::mutex> guard(lock_);
    if (slaveHold_ < 0) {
        return false;
    }
    // Through the held end: the port's user may hold the line exclusively. Non-blocking on this
    // open alone.
    const int flags = ::fcntl(slaveHold_, F_GETFL);
    ::fcntl(slaveHold_, F_SETFL, flags | O_NONBLOCK);
    uint8_t junk[4096];
    std::memset(junk, 'x', sizeof(junk));
    // The kernel moves written bytes on to the board's read buffer in the background, and only
    // while that has room: once it is full, a write that finds no room finds none ever again.
    bool full = false;
    const auto until = std::chrono::steady_clock::now() + kSimWait;
    while (!full && std::chrono::steady_clock::now() < until) {
        int unread = 0;
        // Looked at before the writes: the line counts as full only if this buffer already was and
        // a whole pass of writes then found no room.
        const bool readBufferFull = ::ioctl(master_, FIONREAD, &unread) == 0 && unread >= kTtyReadBuffer;
        bool wrote = false;
        // Halving from 4096 down to 1 byte fills gaps too small for a larger write.
        for (size_t chunk = sizeof(junk); chunk > 0; chunk /= 2) {
            while (::write(slaveHold_, junk, chunk) > 0) {
                wrote = true;
            }
        }
        full = readBufferFull && !wrote;
        if (!full) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ::fcntl(slaveHold_, F_SETFL, flags);
    return full;
}

void SerialPeerSim::Read() {
    uint8_t buffer[4096];
    while (!stop_) {
        if (!reading_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::lock_guard<std::mutex> turn(turn_);
        // SetReading may have cleared the flag while this thread waited for turn_; without a
        // second look, one more read could follow its return.
        if (!reading_) {
            continue;
        }
        const bool flooding = flood_.load();
        // POLLOUT is asked for only in a flood, as a writable line would otherwise end each wait
        // at once. The 20 ms limit lets the loop notice stop_.
        pollfd p{master_, static_cast<short>(POLLIN | (flooding ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 20) <= 0) {
            continue;
        }
        if (flooding && (p.revents & POLLOUT) != 0) {
            static const uint8_t kNoise[512] = {'?', 0xFF, '\n', '{', 0x00};
            // However much of it goes: it is noise.
            ssize_t ignored = ::write(master_, kNoise, sizeof(kNoise));
            (void)ignored;
        }
        if ((p.revents & POLLIN) == 0) {
            if (flooding) {
                // A full line back to the user must not hold the reader off the other direction.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            continue;
        }
        ssize_t n = ::read(master_, buffer, sizeof(buffer));
        if (n > 0) {
            Feed(buffer, static_cast<size_t>(n));
        }
    }
}

void SerialPeerSim::Feed(const uint8_t *data, size_t length) {
    pending_.insert(pending_.end(), data, data + length);
    size_t at = 0;
    auto reject = [&](const char *why, size_t bytes) {
        BoardEvent event{std::chrono::steady_clock::now(), BoardEventKind::SerialRejected, why, {}, 0, bytes};
        state_.Record(std::move(event));
        at += bytes;
    };
    while (at < pending_.size()) {
        const uint8_t *p = pending_.data() + at;
        size_t left = pending_.size() - at;
        if (p[0] == '{') {
            size_t end = 0;
            while (end < left && end < kMaxLine && p[end] != '\n') {
                ++end;
            }
            if (end < left && p[end] == '\n') {
                BoardEvent event{std::chrono::steady_clock::now(),
                                 BoardEventKind::SerialLine,
                                 std::string(reinterpret_cast<const char *>(p), end),
                                 {},
                                 0,
                                 end + 1};
                state_.Record(std::move(event));
                at += end + 1;
                continue;
            }
            // With 64 bytes and no line end the piece is dropped whole, and what follows is
            // examined from the top as new input.
            if (end >= kMaxLine) {
                reject("overlong line", end);
                continue;
            }
            break; // the rest of the line is still on its way
        }
        if (p[0] == 'A') {
            if (left < 6) {
                break;
            }
            // Only the A goes, so a real header one byte on, as in AAda, is still found.
            if (p[1] != 'd' || p[2] != 'a') {
                reject("stray byte", 1);
                continue;
            }
            if ((p[3] ^ p[4] ^ 0x55) != p[5]) {
                reject("checksum", 6);
                continue;
            }
            // The header holds the LED count less one, high byte first. For 30 LEDs it is 0 and
            // 29, the checksum 0x48, and the frame 6 + 90 = 96 bytes.
            size_t leds = ((static_cast<size_t>(p[3]) << 8) | p[4]) + 1;
            size_t total = 6 + 3 * leds;
            if (left < total) {
                break;
            }
            BoardEvent event{std::chrono::steady_clock::now(),
                             BoardEventKind::SerialFrame,
                             "",
                             std::vector<uint8_t>(p + 6, p + total),
                             0,
                             total};
            state_.Record(std::move(event));
            at += total;
            continue;
        }
        reject("stray byte", 1);
    }
    // Erased once at the end, since p points into pending_; what stays is an unfinished line or
    // frame for the next call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
}

} // namespace orvane::sim
