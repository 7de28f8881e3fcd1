// A stand-in for the runtime's lighthouse console. It reads its commands from standard input,
// one a line, and answers on standard output. Its behaviour and records live in files next to
// it (see lighthouse_fixture.h): the mode (ok, hang, fail, chatty, nodownload, fdlist and, on
// Linux, undying, in any combination), the configuration text it downloads, the commands it
// received, the file it was asked to upload, its process id and, on Linux, the descriptors it
// holds. "hang" ignores "exit" until the release file appears; "undying" keeps the process from
// going, even when killed, until then.
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <dirent.h>
#include <unistd.h>

#include "sim/exit_hold.h"
#endif

#include "platform/dynamic_library.h"
#include "platform/utf8_path.h"
#include "sim/lighthouse_fixture.h"

namespace {

std::string g_dir;

int ProcessId() {
#if defined(_WIN32)
    return _getpid();
#else
    return static_cast<int>(getpid());
#endif
}

std::string ReadAll(const std::string &path, std::ios::openmode mode = std::ios::binary) {
    std::ifstream in(path, mode);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file of its own, beside it: its folder's name is UTF-8, as the driver's paths are.
std::filesystem::path Own(const char *name) {
    return orvane::platform::Utf8Path(g_dir + name);
}

std::string ReadOwn(const char *name) {
    std::ifstream in(Own(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HasMode(const std::string &modes, const std::string &mode) {
    std::istringstream words(modes);
    std::string word;
    while (words >> word) {
        if (word == mode) {
            return true;
        }
    }
    return false;
}

void Say(const std::string &text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void Chatter() {
    std::string line(127, 'x');
    line += '\n';
    for (int i = 0; i < 2048; ++i) { // 256 KiB, more than any pipe holds
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
    std::fflush(stdout);
}

bool Released() {
    return std::ifstream(Own(orvane::sim::kLighthouseSimReleaseFile)).good();
}

void ListDescriptors() {
#if !defined(_WIN32)
    // Listed before the record file is opened, which would be one more.
    std::string list;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) {
        return;
    }
    const int own = dirfd(dir);
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own) {
            continue;
        }
        list += entry->d_name;
        list += "\n";
    }
    closedir(dir);
    std::ofstream(Own(orvane::sim::kLighthouseSimFdsFile)) << list;
#endif
}

} // namespace

int main() {
    namespace sim = orvane::sim;
    g_dir = orvane::platform::ExecutableDirectory();
#if defined(_WIN32)
    // The commands' line ends are recorded as they arrive.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    const std::string modes = ReadOwn(sim::kLighthouseSimModeFile);
    std::ofstream(Own(sim::kLighthouseSimPidFile)) << ProcessId();
#if !defined(_WIN32)
    // Before the first output, which the driver waits for.
    if (HasMode(modes, "undying")) {
        const bool held = sim::HoldExitUntil(g_dir + sim::kLighthouseSimReleaseFile);
        std::ofstream(Own(sim::kLighthouseSimHeldFile)) << (held ? "1" : "0");
    }
#endif
    if (HasMode(modes, "fail")) {
        return 3;
    }
    if (HasMode(modes, "fdlist")) {
        ListDescriptors();
    }
    const bool chatty = HasMode(modes, "chatty");
    Say("Lighthouse console (simulated)\n");
    if (chatty) {
        Chatter();
    }

    std::string serial;
    std::string line;
    bool exitAsked = false;
    int c;
    while (!exitAsked && (c = std::getchar()) != EOF) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        {
            std::ofstream log(Own(sim::kLighthouseSimCommandsFile), std::ios::binary | std::ios::app);
            log << line << "\n";
        }
        std::string command = line;
        line.clear();
        if (!command.empty() && command.back() == '\r') {
            command.pop_back();
        }
        if (command.rfind("serial ", 0) == 0) {
            serial = command.substr(7);
            Say("Selected device " + serial + "\n");
        } else if (command.rfind("downloadconfig ", 0) == 0) {
            const std::string path = command.substr(15);
            if (serial.empty()) {
                Say("No device selected\n");
            } else if (!HasMode(modes, "nodownload")) {
                std::ofstream out(path); // text mode, as the runtime's tool writes it
                out << ReadOwn(sim::kLighthouseSimDownloadFile);
                Say("Downloaded config to " + path + "\n");
            }
        } else if (command.rfind("uploadconfig ", 0) == 0) {
            const std::string path = command.substr(13);
            std::ofstream out(Own(sim::kLighthouseSimUploadedFile), std::ios::binary);
            out << ReadAll(path);
            Say("Uploaded " + path + "\n");
        } else if (command == "exit") {
            exitAsked = true;
        } else {
            Say("Unknown command\n");
        }
        if (chatty) {
            Chatter();
        }
    }
    if (HasMode(modes, "hang")) {
        while (!Released()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return 0;
}
