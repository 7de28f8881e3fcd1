// The LED board's end of the USB gadget's serial function: reads the gadget's tty, decodes the
// Adalight frames and JSON lines as the board would, and prints one line per event:
// "frame #rrggbb ..." (the strip, LED 0 first), "line TEXT", "rejected WHY". The tty is reopened
// whenever the host side goes away (a gadget unbind hangs it up).
//
// Commands, one a line on stdin: "pause" (stop reading: the board hangs), "resume", "quit".
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "sim/serial_peer_sim.h"
#include "sim/wled_board_state.h"

namespace {

int OpenRaw(const char *path) {
    int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

void Print(const orvane::sim::BoardEvent &event) {
    using Kind = orvane::sim::BoardEventKind;
    if (event.kind == Kind::SerialFrame) {
        std::string text = "frame";
        for (size_t i = 0; i + 2 < event.pixels.size(); i += 3) {
            char led[9];
            std::snprintf(led, sizeof(led), " #%02x%02x%02x", event.pixels[i], event.pixels[i + 1],
                          event.pixels[i + 2]);
            text += led;
        }
        std::printf("%s\n", text.c_str());
    } else if (event.kind == Kind::SerialLine) {
        std::printf("line %s\n", event.text.c_str());
    } else if (event.kind == Kind::SerialRejected) {
        std::printf("rejected %s\n", event.text.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    const char *path = argc > 1 ? argv[1] : "/dev/ttyGS0";
    orvane::sim::WledBoardState state;
    orvane::sim::SerialPeerSim decoder(state, "");
    bool reading = true;
    int fd = -1;
    size_t printed = 0;
    std::string command;
    for (;;) {
        if (fd < 0 && reading) {
            fd = OpenRaw(path);
            if (fd >= 0) {
                std::printf("port open\n");
                std::fflush(stdout);
            }
        }
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {reading ? fd : -1, POLLIN, 0}};
        int ready = ::poll(fds, 2, fd < 0 && reading ? 50 : -1);
        if (ready < 0 && errno != EINTR) {
            return 1;
        }
        if (fds[1].revents != 0) {
            uint8_t buffer[4096];
            ssize_t n = ::read(fd, buffer, sizeof(buffer));
            if (n > 0) {
                decoder.Feed(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // Hung up: the host side is gone. Wait for it on a fresh open.
                ::close(fd);
                fd = -1;
                std::printf("port hung up\n");
                std::fflush(stdout);
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            auto events = state.Events();
            for (; printed < events.size(); ++printed) {
                Print(events[printed]);
            }
        }
        if (fds[0].revents != 0) {
            char buffer[256];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] != '\n') {
                    command += buffer[i];
                    continue;
                }
                if (command == "pause") {
                    reading = false;
                    std::printf("paused\n");
                } else if (command == "resume") {
                    reading = true;
                    std::printf("resumed\n");
                } else if (command == "quit") {
                    return 0;
                }
                std::fflush(stdout);
                command.clear();
            }
        }
    }
    return 0;
}
