#include "tools/devhost/sim_board.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/net_startup.h"
#include "sim/ddp_receiver_sim.h"
#include "sim/wled_board_state.h"
#include "sim/wled_http_sim.h"

// The serial board lives on a pseudo-terminal, which only the Linux devhost has.
#if !defined(_WIN32)
#include <unistd.h>

#include "sim/serial_peer_sim.h"
#define ORVANE_DEVHOST_SERIAL_BOARD 1
#else
#include <stdlib.h>
#endif

namespace orvane::devhost {

namespace {

namespace fs = std::filesystem;

#if ORVANE_DEVHOST_SERIAL_BOARD
constexpr const char *kPortName = "ttyACM0";
#endif

struct SimBoard {
    SimBoardKind kind = SimBoardKind::Serial;
    sim::WledBoardState state;
#if ORVANE_DEVHOST_SERIAL_BOARD
    std::unique_ptr<sim::SerialPeerSim> serial;
#endif
    std::unique_ptr<sim::WledHttpSim> http;
    std::unique_ptr<sim::DdpReceiverSim> ddp;
    bool netStarted = false; // the sockets' library on Windows, for this board's sockets
    fs::path root;
    bool plugged = false;
    std::thread drawer;
    std::atomic<bool> stop{false};
    std::mutex lock;
};

SimBoard *g_board = nullptr;
// The key thread is never joined: a toggle it makes and the board's teardown take turns.
std::mutex g_boardLife;

void SetEnvironment(const char *name, const std::string &value) {
#if defined(_WIN32)
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

#if ORVANE_DEVHOST_SERIAL_BOARD
// The board's sysfs entry, as the kernel shows a CDC ACM port of a USB device.
void WriteSysfsEntry(const fs::path &root) {
    fs::path device = root / "sys/devices/pci0000:00/usb1/1-1";
    fs::create_directories(device / "1-1:1.0/tty" / kPortName);
    std::ofstream(device / "idVendor") << "303a\n";
    std::ofstream(device / "idProduct") << "1001\n";
    // An ESP32-C3's USB serial number is its MAC address; the driver follows the board by it.
    std::ofstream(device / "serial") << "84:F7:03:A1:B2:C3\n";
    fs::path tty = root / "sys/class/tty" / kPortName;
    fs::create_directories(tty);
    std::error_code ignored;
    fs::remove(tty / "device", ignored);
    fs::create_directory_symlink("../../../devices/pci0000:00/usb1/1-1/1-1:1.0", tty / "device");
}

// A real tty "add" uevent, so the driver's hot-plug watcher sees an arrival; only root can.
void AnnounceArrival() {
    // Without the rights to open this file the replug goes on silently, just without the event.
    if (FILE *file = std::fopen("/sys/class/tty/ttyS0/uevent", "w")) {
        std::fputs("add", file);
        std::fclose(file);
    }
}
#endif

// Body of the drawing thread. It looks at the stop flag about every 50 ms, so the join in
// StopSimulatedBoard waits roughly that long at most.
void Draw(SimBoard &board) {
    std::string last;
    while (!board.stop.load()) {
        auto shown = board.state.ShownPicture();
        std::string note;
        {
            std::lock_guard<std::mutex> guard(board.lock);
            // The first match wins: an unplugged board is reported as such whatever its power or
            // realtime state says.
            note = !board.plugged             ? "unplugged"
                   : !board.state.PoweredOn() ? "off"
                   : board.state.InRealtime() ? "showing the driver's picture"
                                              : "own state";
        }
        std::string line = DrawStrip(shown.data(), sim::WledBoardState::kStripLeds, board.state.Brightness(), note);
        if (line != last) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            last = line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

// A LED's light grows linearly with its value and the board's brightness; a terminal cell's does
// not (its value is sRGB-encoded), so each cell gets the value that gives the same share of full
// light. An LED that is off, or at brightness 0, is a black cell.
std::string DrawStrip(const unsigned char *rgb, size_t leds, int brightness, const std::string &note) {
    double level = brightness <= 0 ? 0.0 : brightness >= 255 ? 1.0 : brightness / 255.0;
    unsigned peak = 0;
    std::string out = "Halolight strip: ";
    char cell[48];
    for (size_t i = 0; i < leds; ++i) {
        unsigned c[3];
        for (int k = 0; k < 3; ++k) {
            double light = rgb[3 * i + k] / 255.0 * level;
            c[k] = static_cast<unsigned>(std::lround(255.0 * SrgbFromLinear(light)));
            // The level comes from the linear value, not from the encoded cell colour. A channel
            // of 255 at brightness 128 gives light 0.502, which is drawn as cell value 188, while
            // the value here is 128 and the line reads "level 50%".
            unsigned value = static_cast<unsigned>(std::lround(rgb[3 * i + k] * level));
            peak = value > peak ? value : peak;
        }
        std::snprintf(cell, sizeof(cell), "\x1b[48;2;%u;%u;%um  \x1b[0m ", c[0], c[1], c[2]);
        out += cell;
    }
    // The integer division rounds down, so a peak of 1 out of 255 still reads 0%.
    std::snprintf(cell, sizeof(cell), "level %u%% (", peak * 100u / 255u);
    return out + cell + note + ")";
}

double SrgbFromLinear(double light) {
    // Near black the curve is a straight line, above it a power curve: 0.002 gives about 0.026 and
    // 0.5 gives about 0.735. Input outside 0..1 is clamped to the nearer end.
    if (light <= 0.0031308) {
        return light <= 0.0 ? 0.0 : 12.92 * light;
    }
    return light >= 1.0 ? 1.0 : 1.055 * std::pow(light, 1.0 / 2.4) - 0.055;
}

bool StartSimulatedBoard(SimBoardKind kind, std::vector<std::string> &settings, std::string &error, bool wledPorts) {
    auto board = std::make_unique<SimBoard>();
    board->kind = kind;
    if (kind == SimBoardKind::Serial) {
#if ORVANE_DEVHOST_SERIAL_BOARD
        char pattern[] = "/tmp/orvane-devhost-board-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            error = "cannot make a directory for the simulated board";
            return false;
        }
        board->root = pattern;
        fs::create_directories(board->root / "dev");
        board->serial = std::make_unique<sim::SerialPeerSim>(board->state, (board->root / "dev" / kPortName).string());
        if (!board->serial->Plug()) {
            error = "cannot open a pseudo-terminal for the simulated board";
            fs::remove_all(board->root);
            return false;
        }
        WriteSysfsEntry(board->root);
        SetEnvironment("ORVANE_SIM_DEVICE_DIR", (board->root / "dev").string() + "/");
        SetEnvironment("ORVANE_SIM_SYSFS_ROOT", (board->root / "sys").string());
        settings.push_back("halolight_transport=usb");
#else
        error = "the simulated serial board needs a pseudo-terminal (Linux); try --sim-board net";
        return false;
#endif
    } else {
        int netError = 0;
        board->netStarted = platform::NetStartup(netError);
        board->http = std::make_unique<sim::WledHttpSim>(board->state);
        board->ddp = std::make_unique<sim::DdpReceiverSim>(board->state);
        // WLED's own ports let a shipped driver, which asks no simulator where the board is, find it.
        if (!board->http->Start(wledPorts ? 80 : 0) || !board->ddp->Start(wledPorts ? 4048 : 0)) {
            error = wledPorts ? "cannot listen on loopback at WLED's ports 80 and 4048 for the simulated board"
                              : "cannot listen on loopback for the simulated board";
            return false;
        }
        SetEnvironment("ORVANE_SIM_WLED_HTTP_PORT", std::to_string(board->http->Port()));
        SetEnvironment("ORVANE_SIM_WLED_DDP_PORT", std::to_string(board->ddp->Port()));
        settings.push_back("halolight_transport=ddp");
        settings.push_back("halolight_ddp_host=127.0.0.1");
    }
    board->plugged = true;
    std::lock_guard<std::mutex> life(g_boardLife);
    g_board = board.release();
    g_board->drawer = std::thread([started = g_board] { Draw(*started); });
    return true;
}

std::string ToggleSimulatedBoard() {
    std::lock_guard<std::mutex> life(g_boardLife);
    if (g_board == nullptr) {
        return "no simulated board";
    }
    SimBoard &board = *g_board;
    if (board.kind == SimBoardKind::Network) {
        // On the network an unplug is a power cut: the board reboots into its own state.
        board.state.Reset();
        return "board rebooted";
    }
#if ORVANE_DEVHOST_SERIAL_BOARD
    bool plugged = false;
    {
        std::lock_guard<std::mutex> guard(board.lock);
        plugged = board.plugged = !board.plugged;
    }
    if (!plugged) {
        board.serial->Unplug();
        std::error_code ignored;
        fs::remove_all(board.root / "sys/class/tty" / kPortName, ignored);
        board.state.Reset();
        return "board unplugged";
    }
    board.serial->Plug();
    WriteSysfsEntry(board.root);
    AnnounceArrival();
    return "board plugged in";
#else
    return "no simulated serial board";
#endif
}

void StopSimulatedBoard() {
    std::unique_ptr<SimBoard> board;
    {
        // A toggle under way ends first; one after finds no board.
        std::lock_guard<std::mutex> life(g_boardLife);
        board.reset(g_board);
        g_board = nullptr;
    }
    if (!board) {
        return;
    }
    board->stop = true;
    board->drawer.join();
#if ORVANE_DEVHOST_SERIAL_BOARD
    if (board->serial) {
        board->serial->Unplug();
    }
#endif
    if (board->ddp) {
        board->ddp->Stop();
    }
    if (board->http) {
        board->http->Stop();
    }
    if (board->netStarted) {
        platform::NetCleanup();
    }
    if (!board->root.empty()) {
        std::error_code ignored;
        fs::remove_all(board->root, ignored);
    }
}

} // namespace orvane::devhost
