// The headset's proximity sensor as the kernel sees it: a HID device made through /dev/uhid, so
// the driver reaches it through hidraw and the real hidapi. It plays the sensor's side of the
// protocol: the rate command, the flash blocks and proximity measurements at the set rate.
//
// Commands, one a line on stdin: "value N" (the raw reading from now on), "unplug", "plug",
// "quit". Events, one a line on stdout: "created", "destroyed", "opened", "closed", "rate N",
// "block N".
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/uhid.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "proximity/sensor_usb_ids.h"
#include "tests/sim/sim_sensor.h"

namespace {

// Vendor-defined page: one 64-byte input, output and feature report, no report IDs.
const uint8_t kReportDescriptor[] = {
    0x06, 0x00, 0xFF,       // usage page (vendor 0xFF00)
    0x09, 0x01,             // usage 1
    0xA1, 0x01,             // collection (application)
    0x15, 0x00,             //   logical minimum 0
    0x26, 0xFF, 0x00,       //   logical maximum 255
    0x75, 0x08,             //   report size 8
    0x95, 0x40,             //   report count 64
    0x09, 0x01, 0x81, 0x02, //   input (data, variable, absolute)
    0x09, 0x01, 0x91, 0x02, //   output
    0x09, 0x01, 0xB1, 0x02, //   feature
    0xC0,                   // end collection
};

constexpr size_t kReportSize = 64;
constexpr uint8_t kCmdSetRate = 0x52;
constexpr uint8_t kCmdReadBlock = 0x55;

struct Sensor {
    int fd = -1;
    bool created = false;
    bool opened = false;
    unsigned rateMs = 200;
    uint16_t value = 200;
    std::vector<uint8_t> flash;
    std::chrono::steady_clock::time_point nextMeasurement{};
};

void Say(const char *format, unsigned value = 0) {
    std::printf(format, value);
    std::printf("\n");
    std::fflush(stdout);
}

bool Send(int fd, const uhid_event &event) {
    ssize_t n = ::write(fd, &event, sizeof(event));
    if (n != static_cast<ssize_t>(sizeof(event))) {
        std::fprintf(stderr, "uhid-sensor: write to /dev/uhid failed: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

bool Input(Sensor &sensor, const std::vector<uint8_t> &payload) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    event.u.input2.size = kReportSize;
    std::memcpy(event.u.input2.data, payload.data(), std::min(payload.size(), kReportSize));
    return Send(sensor.fd, event);
}

bool Create(Sensor &sensor) {
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char *>(event.u.create2.name), sizeof(event.u.create2.name),
                  "Orvane proximity sensor");
    std::snprintf(reinterpret_cast<char *>(event.u.create2.uniq), sizeof(event.u.create2.uniq), "OVPS-VM-1");
    event.u.create2.rd_size = sizeof(kReportDescriptor);
    std::memcpy(event.u.create2.rd_data, kReportDescriptor, sizeof(kReportDescriptor));
    event.u.create2.bus = 0x03; // BUS_USB, as the real sensor
    event.u.create2.vendor = orvane::kSensorVendorId;
    event.u.create2.product = orvane::kSensorProductId;
    event.u.create2.version = 1;
    if (!Send(sensor.fd, event)) {
        return false;
    }
    sensor.created = true;
    sensor.opened = false;
    Say("created");
    return true;
}

void Destroy(Sensor &sensor) {
    if (!sensor.created) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    Send(sensor.fd, event);
    sensor.created = false;
    sensor.opened = false;
    Say("destroyed");
}

// A feature report from hidraw: the report ID (0), the command code and its arguments.
void HandleSetReport(Sensor &sensor, const uhid_set_report_req &request) {
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = request.id;
    reply.u.set_report_reply.err = 0;
    Send(sensor.fd, reply);
    if (request.rtype != UHID_FEATURE_REPORT || request.size < 3) {
        return;
    }
    const uint8_t *data = request.data;
    std::vector<uint8_t> answer(kReportSize, 0);
    if (data[1] == kCmdSetRate && request.size >= 4) {
        unsigned rate = static_cast<unsigned>(data[2]) << 8 | data[3];
        if (rate == 0) {
            answer[0] = 'E';
        } else {
            sensor.rateMs = rate;
            answer[0] = '$';
            Say("rate %u", rate);
        }
    } else if (data[1] == kCmdReadBlock && data[2] < 16) {
        answer[0] = 'U';
        answer[1] = 32;
        std::memcpy(&answer[2], &sensor.flash[32u * data[2]], 32);
        Say("block %u", data[2]);
    } else {
        answer[0] = 'E';
    }
    Input(sensor, answer);
}

void HandleUhid(Sensor &sensor) {
    uhid_event event{};
    ssize_t n = ::read(sensor.fd, &event, sizeof(event));
    if (n <= 0) {
        return;
    }
    switch (event.type) {
    case UHID_OPEN:
        sensor.opened = true;
        sensor.nextMeasurement = std::chrono::steady_clock::now() + std::chrono::milliseconds(sensor.rateMs);
        Say("opened");
        break;
    case UHID_CLOSE:
        sensor.opened = false;
        Say("closed");
        break;
    case UHID_SET_REPORT:
        HandleSetReport(sensor, event.u.set_report);
        break;
    case UHID_GET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        Send(sensor.fd, reply);
        break;
    }
    default:
        break;
    }
}

// False on "quit" or the end of the commands.
bool HandleCommand(Sensor &sensor, const std::string &line) {
    if (line.rfind("value ", 0) == 0) {
        sensor.value = static_cast<uint16_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
    } else if (line == "unplug") {
        Destroy(sensor);
    } else if (line == "plug") {
        if (!sensor.created) {
            Create(sensor);
        }
    } else if (line == "quit") {
        return false;
    } else if (!line.empty()) {
        std::fprintf(stderr, "uhid-sensor: unknown command '%s'\n", line.c_str());
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    std::string hmdSerial = "OV2-0001";
    std::string trackingSerial = "LHR-0D0E0F10";
    Sensor sensor;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--flash-serial") {
            hmdSerial = argv[i + 1];
        } else if (option == "--tracking-serial") {
            trackingSerial = argv[i + 1];
        } else if (option == "--value") {
            sensor.value = static_cast<uint16_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--flash-serial TEXT] [--tracking-serial TEXT] [--value N]\n", argv[0]);
            return 2;
        }
    }
    sensor.flash = orvane::sim::FlashImage().Text(0x08, hmdSerial).Text(0x09, trackingSerial).Bytes();
    sensor.fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (sensor.fd < 0) {
        std::fprintf(stderr, "uhid-sensor: cannot open /dev/uhid: %s\n", std::strerror(errno));
        return 1;
    }
    if (!Create(sensor)) {
        return 1;
    }
    std::string line;
    bool running = true;
    while (running) {
        int waitMs = -1;
        auto now = std::chrono::steady_clock::now();
        if (sensor.created && sensor.opened) {
            if (now >= sensor.nextMeasurement) {
                std::vector<uint8_t> report(kReportSize, 0);
                report[0] = '#';
                report[4] = static_cast<uint8_t>(sensor.value >> 8);
                report[5] = static_cast<uint8_t>(sensor.value & 0xFF);
                Input(sensor, report);
                sensor.nextMeasurement = now + std::chrono::milliseconds(sensor.rateMs);
            }
            waitMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(sensor.nextMeasurement - now).count() + 1);
        }
        pollfd fds[2] = {{sensor.fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, waitMs) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            HandleUhid(sensor);
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n && running; ++i) {
                if (buffer[i] == '\n') {
                    running = HandleCommand(sensor, line);
                    line.clear();
                } else {
                    line += buffer[i];
                }
            }
        }
    }
    Destroy(sensor);
    ::close(sensor.fd);
    return 0;
}
