// The headset's proximity sensor as the kernel sees it: a HID device made through /dev/uhid, so
// the driver reaches it through hidraw as it reaches the real one. It plays the sensor's side of the
// protocol: the rate command, the flash blocks and proximity measurements at the set rate, or,
// with a pattern other than "polite", misbehaves the way broken firmware or a counterfeit does:
//   lengths   between the real reports, one every 2 ms of every length 0..64 and every first
//             byte (a "#" one only when too short to be a measurement; the bytes after it 0xAB),
//             under a descriptor that lets the kernel pass on every length from 2 bytes
//   numbered  a descriptor with report ids: every report comes behind an id byte (1, declared),
//             and every 10 ms one with an id the descriptor does not declare
//   flood     10,000 measurements a second from the moment it is opened
//   badflash  flash records with bad CRCs, and block answers that are short, empty or claim 255
//             bytes; it replugs itself 2 s after each open, so that the flash is read again and again
//   mute      takes every request and never answers, nor measures
//   deaf      never acknowledges a request (the kernel gives up on each after its own time-out)
//   drop      vanishes at one step of the open sequence, comes back 100 ms later, and vanishes
//             at the next step (steps: open, block 0..15 request, rate request, rate answer,
//             first measurement)
//   blink     appears and vanishes in a loop, staying and going for 3 ms to 1.2 s
//
// With --plain-descriptor, lengths and badflash keep the plain descriptor (one 64-byte report, no
// ids): for a HID stack that must never get a report longer than its descriptor's longest, as
// Wine 8.0's class driver, which then writes past its buffer and takes every HID device down.
// With --swap-apart, a swap takes the old device away before the new one comes: Wine 8.0's HID
// bus now and then loses a device that comes while another one is there.
//
// Commands, one a line on stdin: "value N" (the raw reading from now on), "unplug", "plug",
// "swap PATTERN" (a new device with that pattern appears, then the current one vanishes), "quit".
// Events, one a line on stdout: "created", "destroyed", "opened", "closed", "rate N", "block N",
// "drop STEP", and on each swap and at the end "done PATTERN: ..." with what it sent.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <memory>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "proximity/sensor_usb_ids.h"
#include "sim/sim_sensor.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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

// The same with report id 1: 63 bytes behind the id.
const uint8_t kNumberedDescriptor[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, // report id 1
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x09, 0x01,
    0x81, 0x02, 0x09, 0x01, 0x91, 0x02, 0x09, 0x01, 0xB1, 0x02, 0xC0,
};

// Every report id from 1 to 255, each one bit long: the kernel passes a report on only when it is
// at least as long as its descriptor says (shorter ones it drops), so this is the descriptor that
// lets reports of any length from 2 bytes, with any first byte, reach the reader. The sensor's
// codes are report ids here, as they would be for firmware that numbers its reports.
std::vector<uint8_t> AnyLengthDescriptor() {
    std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x01};
    for (int id = 1; id <= 255; ++id) {
        d.insert(d.end(), {0x85, static_cast<uint8_t>(id), 0x09, 0x01, 0x81, 0x02});
    }
    d.insert(d.end(), {0x09, 0x01, 0xB1, 0x02, 0xC0});
    return d;
}

constexpr size_t kReportSize = 64;
constexpr uint8_t kCmdSetRate = 0x52;
constexpr uint8_t kCmdReadBlock = 0x55;

enum class Pattern { polite, lengths, numbered, flood, badflash, mute, deaf, drop, blink };

struct PatternName {
    Pattern pattern = Pattern::polite;
    const char *name;
};
const PatternName kPatterns[] = {
    {Pattern::polite, "polite"}, {Pattern::lengths, "lengths"},   {Pattern::numbered, "numbered"},
    {Pattern::flood, "flood"},   {Pattern::badflash, "badflash"}, {Pattern::mute, "mute"},
    {Pattern::deaf, "deaf"},     {Pattern::drop, "drop"},         {Pattern::blink, "blink"},
};

bool ParsePattern(const std::string &text, Pattern &pattern) {
    for (const PatternName &entry : kPatterns) {
        if (text == entry.name) {
            pattern = entry.pattern;
            return true;
        }
    }
    return false;
}

const char *NameOf(Pattern pattern) {
    for (const PatternName &entry : kPatterns) {
        if (entry.pattern == pattern) {
            return entry.name;
        }
    }
    return "?";
}

// The steps of the open sequence a "drop" device vanishes at, in the order it takes them: the
// first few are the most unlike each other, so that a short run still sees different ones.
enum DropStep { kAtOpen = 0, kAtBlock0 = 1, kAtRateRequest = 17, kAtRateAnswer = 18, kAtMeasurement = 19 };
const int kDropOrder[] = {
    kAtOpen, kAtMeasurement, kAtRateAnswer, kAtBlock0, kAtRateRequest, 16, 8, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14,
    15};
constexpr int kDropSteps = sizeof(kDropOrder) / sizeof(kDropOrder[0]);

std::string DropStepName(int step) {
    switch (step) {
    case kAtOpen:
        return "open";
    case kAtRateRequest:
        return "rate-request";
    case kAtRateAnswer:
        return "rate-answer";
    case kAtMeasurement:
        return "measurement";
    default:
        return "block-" + std::to_string(step - kAtBlock0);
    }
}

const unsigned kBlinkMs[] = {3, 20, 80, 300, 1200};

// What stays from one device to the next.
struct World {
    uint16_t value = 200;
    std::vector<uint8_t> flash;
    std::vector<uint8_t> badFlash;
    unsigned rateMs = 200;
    int dropIndex = 0;
    unsigned blinkIndex = 0;
    unsigned instances = 0;
    bool plainDescriptor = false;
    bool swapApart = false;
};

struct Device {
    Pattern pattern = Pattern::polite;
    int fd = -1;
    bool created = false;
    bool opened = false;
    unsigned instance = 0;
    Clock::time_point createdAt{};
    Clock::time_point nextMeasurement{};
    Clock::time_point nextExtra{};  // garbage, stray ids or the flood
    Clock::time_point nextChange{}; // a drop's return, a blink, a badflash replug
    bool measuredSinceOpen = false;
    uint64_t counter = 0;
    // What it sent, for the closing line.
    uint64_t inputs = 0;
    uint64_t requests = 0;
    uint64_t unanswered = 0;
    uint64_t cycles = 0;
    uint64_t floodBehind = 0;
    Clock::time_point firstOpen{};
    Clock::time_point lastInput{};
};

void Say(const std::string &text) {
    std::printf("%s\n", text.c_str());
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

// One input report of `size` bytes as the device sends it; a numbered device puts its id first.
bool Input(Device &device, const uint8_t *payload, size_t size) {
    uhid_event event{};
    event.type = UHID_INPUT2;
    size_t at = 0;
    if (device.pattern == Pattern::numbered) {
        event.u.input2.data[at++] = 1;
        size = std::min(size, kReportSize - 1);
    }
    size = std::min(size, kReportSize - at);
    std::memcpy(event.u.input2.data + at, payload, size);
    event.u.input2.size = static_cast<uint16_t>(at + size);
    ++device.inputs;
    device.lastInput = Clock::now();
    return Send(device.fd, event);
}

bool Input(Device &device, const std::vector<uint8_t> &payload) {
    return Input(device, payload.data(), payload.size());
}

std::vector<uint8_t> Measurement(uint16_t value) {
    std::vector<uint8_t> report(kReportSize, 0);
    report[0] = '#';
    report[4] = static_cast<uint8_t>(value >> 8);
    report[5] = static_cast<uint8_t>(value & 0xFF);
    return report;
}

bool Create(World &world, Device &device) {
    uhid_event event{};
    event.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char *>(event.u.create2.name), sizeof(event.u.create2.name),
                  "Orvane proximity sensor");
    // A serial of each device's own, as two real sensors have: Wine names a HID device after its
    // serial, and of two present at once under one name (a swap) it keeps neither.
    std::snprintf(reinterpret_cast<char *>(event.u.create2.uniq), sizeof(event.u.create2.uniq), "OVPS-VM-%ld-%u",
                  static_cast<long>(getpid()), world.instances + 1);
    std::vector<uint8_t> descriptor(std::begin(kReportDescriptor), std::end(kReportDescriptor));
    if (device.pattern == Pattern::numbered) {
        descriptor.assign(std::begin(kNumberedDescriptor), std::end(kNumberedDescriptor));
    } else if ((device.pattern == Pattern::lengths || device.pattern == Pattern::badflash) && !world.plainDescriptor) {
        descriptor = AnyLengthDescriptor();
    }
    event.u.create2.rd_size = static_cast<uint16_t>(descriptor.size());
    std::memcpy(event.u.create2.rd_data, descriptor.data(), descriptor.size());
    event.u.create2.bus = 0x03; // BUS_USB, as the real sensor
    event.u.create2.vendor = orvane::kSensorVendorId;
    event.u.create2.product = orvane::kSensorProductId;
    event.u.create2.version = 1;
    if (!Send(device.fd, event)) {
        return false;
    }
    device.created = true;
    device.opened = false;
    device.instance = ++world.instances;
    world.rateMs = 200; // a sensor starts at its own rate until told otherwise
    device.createdAt = Clock::now();
    auto now = Clock::now();
    if (device.pattern == Pattern::blink) {
        device.nextChange = now + milliseconds(kBlinkMs[world.blinkIndex % 5]);
    }
    Say("created");
    return true;
}

void Destroy(Device &device) {
    if (!device.created) {
        return;
    }
    uhid_event event{};
    event.type = UHID_DESTROY;
    Send(device.fd, event);
    device.created = false;
    device.opened = false;
    Say("destroyed");
}

// How many hidraw nodes the kernel shows with the sensor's ids.
int SensorNodes() {
    int count = 0;
    char id[64];
    std::snprintf(id, sizeof(id), "HID_ID=0003:%08X:%08X", orvane::kSensorVendorId, orvane::kSensorProductId);
    if (DIR *dir = opendir("/sys/class/hidraw")) {
        while (const dirent *entry = readdir(dir)) {
            std::string path = std::string("/sys/class/hidraw/") + entry->d_name + "/device/uevent";
            if (FILE *file = std::fopen(path.c_str(), "r")) {
                char line[256];
                while (std::fgets(line, sizeof(line), file) != nullptr) {
                    count += std::strncmp(line, id, std::strlen(id)) == 0 ? 1 : 0;
                }
                std::fclose(file);
            }
        }
        closedir(dir);
    }
    return count;
}

// The kernel adds a device after UHID_CREATE2 returns: wait (up to 2 s) until its node is there,
// so that the reader finds it as soon as the one it replaces is gone.
void AwaitNodes(int count) {
    for (int i = 0; i < 200 && SensorNodes() < count; ++i) {
        ::usleep(10000);
    }
}

std::unique_ptr<Device> NewDevice(World &world, Pattern pattern) {
    auto device = std::make_unique<Device>();
    device->pattern = pattern;
    device->fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (device->fd < 0) {
        std::fprintf(stderr, "uhid-sensor: cannot open /dev/uhid: %s\n", std::strerror(errno));
        return nullptr;
    }
    if (!Create(world, *device)) {
        ::close(device->fd);
        return nullptr;
    }
    return device;
}

void Summarise(const Device &device) {
    char text[256];
    double seconds = device.inputs == 0 || device.firstOpen == Clock::time_point{}
                         ? 0.0
                         : std::chrono::duration<double>(device.lastInput - device.firstOpen).count();
    std::snprintf(text, sizeof(text), "done %s: %llu inputs in %.1f s, %llu requests (%llu unanswered), %llu cycles",
                  NameOf(device.pattern), static_cast<unsigned long long>(device.inputs), seconds,
                  static_cast<unsigned long long>(device.requests), static_cast<unsigned long long>(device.unanswered),
                  static_cast<unsigned long long>(device.cycles));
    std::string line = text;
    if (device.pattern == Pattern::flood) {
        line += ", " + std::to_string(device.floodBehind) + " skipped behind schedule";
    }
    Say(line);
}

void Close(std::unique_ptr<Device> &device) {
    if (device) {
        Destroy(*device);
        Summarise(*device);
        ::close(device->fd);
        device.reset();
    }
}

bool DropsAt(World &world, const Device &device, int step) {
    return device.pattern == Pattern::drop && kDropOrder[world.dropIndex % kDropSteps] == step;
}

void Drop(World &world, Device &device) {
    Say("drop " + DropStepName(kDropOrder[world.dropIndex % kDropSteps]));
    ++world.dropIndex;
    ++device.cycles;
    Destroy(device);
    device.nextChange = Clock::now() + milliseconds(100);
}

void ReplyToSetReport(Device &device, uint32_t id) {
    uhid_event reply{};
    reply.type = UHID_SET_REPORT_REPLY;
    reply.u.set_report_reply.id = id;
    reply.u.set_report_reply.err = 0;
    Send(device.fd, reply);
}

// A block answer as a "badflash" device gives it: one of five shapes, changing with the block
// and with every new device.
void BadBlockAnswer(World &world, Device &device, unsigned block) {
    std::vector<uint8_t> answer(kReportSize, 0);
    answer[0] = 'U';
    answer[1] = 32;
    std::memcpy(&answer[2], &world.badFlash[32u * block], 32);
    switch ((block + device.instance) % 5) {
    case 0:
        break;
    case 1: // claims 32 bytes, carries fewer
        answer.resize(2 + block % 30);
        break;
    case 2:
        answer[1] = 0;
        break;
    case 3:
        answer[1] = 255;
        break;
    default: // the code and the length byte alone
        answer.resize(2);
        break;
    }
    Input(device, answer);
}

// A feature report from hidraw: the report ID (0), the command code and its arguments.
void HandleSetReport(World &world, Device &device, const uhid_set_report_req &request) {
    ++device.requests;
    const uint8_t *data = request.data;
    const bool command = request.rtype == UHID_FEATURE_REPORT && request.size >= 3;
    if (command && DropsAt(world, device, data[1] == kCmdSetRate ? kAtRateRequest : kAtBlock0 + data[2])) {
        ++device.unanswered;
        Drop(world, device);
        return;
    }
    if (device.pattern == Pattern::deaf) {
        ++device.unanswered;
        return;
    }
    ReplyToSetReport(device, request.id);
    if (!command || device.pattern == Pattern::mute) {
        device.unanswered += command ? 1 : 0;
        return;
    }
    std::vector<uint8_t> answer(kReportSize, 0);
    if (data[1] == kCmdSetRate && request.size >= 4) {
        if (DropsAt(world, device, kAtRateAnswer)) {
            Drop(world, device);
            return;
        }
        unsigned rate = static_cast<unsigned>(data[2]) << 8 | data[3];
        if (rate == 0) {
            answer[0] = 'E';
        } else {
            world.rateMs = rate;
            answer[0] = '$';
            Say("rate " + std::to_string(rate));
        }
    } else if (data[1] == kCmdReadBlock && data[2] < 16) {
        Say("block " + std::to_string(data[2]));
        if (device.pattern == Pattern::badflash) {
            BadBlockAnswer(world, device, data[2]);
            return;
        }
        answer[0] = 'U';
        answer[1] = 32;
        std::memcpy(&answer[2], &world.flash[32u * data[2]], 32);
    } else {
        answer[0] = 'E';
    }
    Input(device, answer);
}

void HandleUhid(World &world, Device &device) {
    uhid_event event{};
    ssize_t n = ::read(device.fd, &event, sizeof(event));
    if (n <= 0) {
        return;
    }
    switch (event.type) {
    case UHID_OPEN:
        device.opened = true;
        device.measuredSinceOpen = false;
        if (device.firstOpen == Clock::time_point{}) {
            device.firstOpen = Clock::now();
        }
        device.nextMeasurement = Clock::now() + milliseconds(world.rateMs);
        device.nextExtra = Clock::now();
        if (device.pattern == Pattern::badflash) {
            // Long enough for the reader to take measurements, so that it comes back at once.
            device.nextChange = Clock::now() + milliseconds(2000);
        }
        Say("opened");
        if (DropsAt(world, device, kAtOpen)) {
            Drop(world, device);
        }
        break;
    case UHID_CLOSE:
        device.opened = false;
        Say("closed");
        break;
    case UHID_SET_REPORT:
        HandleSetReport(world, device, event.u.set_report);
        break;
    case UHID_GET_REPORT: {
        uhid_event reply{};
        reply.type = UHID_GET_REPORT_REPLY;
        reply.u.get_report_reply.id = event.u.get_report.id;
        reply.u.get_report_reply.err = EIO;
        Send(device.fd, reply);
        break;
    }
    default:
        break;
    }
}

bool Measures(const Device &device) {
    return device.pattern != Pattern::mute && device.pattern != Pattern::deaf;
}

// Reports that are due now, other than the answers; returns when the next one is due.
Clock::time_point Tick(World &world, std::unique_ptr<Device> &current) {
    Device &device = *current;
    auto now = Clock::now();
    if (device.created && device.opened && Measures(device) && device.pattern != Pattern::flood &&
        now >= device.nextMeasurement) {
        Input(device, Measurement(world.value));
        device.nextMeasurement = now + milliseconds(world.rateMs);
        if (!device.measuredSinceOpen && DropsAt(world, device, kAtMeasurement)) {
            Drop(world, device);
        }
        device.measuredSinceOpen = true;
    }
    if (device.created && device.opened && now >= device.nextExtra) {
        if (device.pattern == Pattern::lengths) {
            uint8_t garbage[kReportSize];
            std::memset(garbage, 0xAB, sizeof(garbage));
            size_t length = device.counter % (kReportSize + 1);
            garbage[0] = static_cast<uint8_t>(device.counter % 256);
            if (garbage[0] == '#' && length >= 6) {
                garbage[0] = '#' + 1; // a real measurement is not garbage
            }
            ++device.counter;
            Input(device, garbage, length);
            device.nextExtra = now + milliseconds(2);
        } else if (device.pattern == Pattern::numbered) {
            uhid_event event{};
            event.type = UHID_INPUT2;
            event.u.input2.data[0] = static_cast<uint8_t>(2 + device.counter++ % 254);
            event.u.input2.data[1] = '#';
            event.u.input2.size = kReportSize;
            Send(device.fd, event);
            device.nextExtra = now + milliseconds(10);
        } else if (device.pattern == Pattern::flood) {
            // 10 a millisecond; a device that fell behind (the guest was busy) skips ahead.
            auto due = std::chrono::duration_cast<std::chrono::microseconds>(now - device.nextExtra).count() / 100 + 1;
            if (due > 100) {
                device.floodBehind += static_cast<uint64_t>(due - 100);
                due = 100;
            }
            for (long i = 0; i < due; ++i) {
                Input(device, Measurement(world.value));
            }
            device.nextExtra = now + std::chrono::microseconds(100);
        }
    }
    if (device.nextChange != Clock::time_point{} && now >= device.nextChange) {
        device.nextChange = {};
        if (device.pattern == Pattern::drop && !device.created) {
            Create(world, device);
        } else if (device.pattern == Pattern::blink) {
            ++device.cycles;
            if (device.created) {
                Destroy(device);
                device.nextChange = now + milliseconds(kBlinkMs[(world.blinkIndex / 5) % 5]);
                ++world.blinkIndex;
            } else {
                Create(world, device);
            }
        } else if (device.pattern == Pattern::badflash && device.created) {
            // The new one first, so the reader finds a device at once when the old one goes.
            auto next = NewDevice(world, Pattern::badflash);
            if (next) {
                AwaitNodes(2);
                next->cycles = device.cycles + 1;
                next->inputs = device.inputs;
                next->requests = device.requests;
                next->firstOpen = device.firstOpen;
                next->lastInput = device.lastInput;
                Destroy(device);
                ::close(device.fd);
                current = std::move(next);
            }
        }
    }
    Device &after = *current;
    Clock::time_point next = Clock::time_point::max();
    if (after.created && after.opened) {
        if (Measures(after) && after.pattern != Pattern::flood) {
            next = std::min(next, after.nextMeasurement);
        }
        if (after.pattern == Pattern::lengths || after.pattern == Pattern::numbered ||
            after.pattern == Pattern::flood) {
            next = std::min(next, after.nextExtra);
        }
    }
    if (after.nextChange != Clock::time_point{}) {
        next = std::min(next, after.nextChange);
    }
    return next;
}

// False on "quit" or the end of the commands.
bool HandleCommand(World &world, std::unique_ptr<Device> &device, const std::string &line) {
    Pattern pattern = Pattern::polite;
    if (line.rfind("value ", 0) == 0) {
        world.value = static_cast<uint16_t>(std::strtoul(line.c_str() + 6, nullptr, 10));
    } else if (line == "unplug") {
        Destroy(*device);
        device->nextChange = {};
    } else if (line == "plug") {
        if (!device->created) {
            Create(world, *device);
        }
    } else if (line.rfind("swap ", 0) == 0 && ParsePattern(line.substr(5), pattern)) {
        if (world.swapApart) {
            Destroy(*device);
        }
        const bool present = device->created;
        auto next = NewDevice(world, pattern);
        if (next) {
            AwaitNodes(present ? 2 : 1);
            Close(device);
            device = std::move(next);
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
    World world;
    Pattern pattern = Pattern::polite;
    bool usage = false;
    for (int i = 1; i < argc && !usage; ++i) {
        const std::string option = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (option == "--plain-descriptor") {
            world.plainDescriptor = true;
            continue;
        }
        if (option == "--swap-apart") {
            world.swapApart = true;
            continue;
        }
        ++i;
        if (value == nullptr) {
            usage = true;
        } else if (option == "--flash-serial") {
            hmdSerial = value;
        } else if (option == "--tracking-serial") {
            trackingSerial = value;
        } else if (option == "--value") {
            world.value = static_cast<uint16_t>(std::strtoul(value, nullptr, 10));
        } else if (option != "--pattern" || !ParsePattern(value, pattern)) {
            usage = true;
        }
    }
    if (usage) {
        std::fprintf(
            stderr,
            "usage: %s [--flash-serial TEXT] [--tracking-serial TEXT] [--value N] [--pattern "
            "polite|lengths|numbered|flood|badflash|mute|deaf|drop|blink] [--plain-descriptor] [--swap-apart]\n",
            argv[0]);
        return 2;
    }
    world.flash = orvane::sim::FlashImage().Text(0x08, hmdSerial).Text(0x09, trackingSerial).Bytes();
    // Records a parser must not apply, and one whose length runs far past the records after it.
    world.badFlash = orvane::sim::FlashImage()
                         .BadCrc(0x0B, {0x40, 0x06})
                         .BadCrc(0x0C, {0x50, 0x00})
                         .BadCrc(0x09, {'L', 'H', 'R', '-', 'B', 'A', 'D', 'C', 'R', 'C'})
                         .Text(0x08, hmdSerial)
                         .BadCrc(0x0E, {0xEC, 0xFF})
                         .Raw({0x0B, 0xF0})
                         .Bytes();
    std::unique_ptr<Device> device = NewDevice(world, pattern);
    if (!device) {
        return 1;
    }
    std::string line;
    bool running = true;
    while (running) {
        Clock::time_point next = Tick(world, device);
        int waitMs = -1;
        if (next != Clock::time_point::max()) {
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now()).count();
            waitMs = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
        }
        pollfd fds[2] = {{device->fd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(fds, 2, waitMs) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents & POLLIN) {
            HandleUhid(world, *device);
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char buffer[256];
            ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
            if (n <= 0) {
                break;
            }
            for (ssize_t i = 0; i < n && running; ++i) {
                if (buffer[i] == '\n') {
                    running = HandleCommand(world, device, line);
                    line.clear();
                } else {
                    line += buffer[i];
                }
            }
        }
    }
    Close(device);
    return 0;
}
