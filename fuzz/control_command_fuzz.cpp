// The control pipe's command text, sent by a local client through the socket and run by the
// dispatcher against a provider wired to the fake host. For every message:
//   - exactly one reply comes back; it starts with "OK", "ERR", "proximity=" (status) or is the
//     LED status block, has no line ending (but for the block's own) and no zero byte, and fits
//     the 1024-byte reply buffer;
//   - over 511 bytes it is "ERR command too long"; otherwise it is what the dispatcher formats
//     for the same text, and the dispatcher cuts it to any smaller buffer as snprintf would,
//     never writing past it;
//   - text that is no command changes nothing in the host and logs nothing;
//   - no descriptor is left behind.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/command_dispatcher.h"
#include "control/control_pipe.h"
#include "driver/device_provider.h"
#include "host/log.h"
#include "fuzz/fuzz_check.h"
#include "platform/local_endpoint_path.h"
#include "sim/fake_host.h"

namespace {

std::string g_socketPath;

int CountDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) {
            ++count;
        }
        closedir(dir);
    }
    return count;
}

bool StartsWith(const std::string &text, const char *prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// The reply as the client receives it, or "<none>".
std::string SendThroughPipe(orvane::DeviceProvider &provider, const uint8_t *data, size_t size) {
    int client = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(client >= 0, "no client socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, g_socketPath.c_str(), g_socketPath.size() + 1);
    FUZZ_CHECK(connect(client, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0,
               "connect to %s failed", g_socketPath.c_str());
    FUZZ_CHECK(send(client, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size), "send failed");
    std::string reply = "<none>";
    // The frame loop serves one step per frame; a few frames are plenty for a waiting message.
    for (int frame = 0; frame < 8; ++frame) {
        orvane::ServiceControlPipe(provider);
        char buffer[2048];
        ssize_t n = recv(client, buffer, sizeof(buffer), MSG_DONTWAIT | MSG_TRUNC);
        if (n >= 0) {
            FUZZ_CHECK(n < static_cast<ssize_t>(orvane::kReplyBufferSize), "reply of %zd bytes", n);
            reply.assign(buffer, static_cast<size_t>(n));
            break;
        }
    }
    close(client);
    orvane::ServiceControlPipe(provider);
    return reply;
}

void CheckCut(orvane::DeviceProvider &provider, const std::string &text, const std::string &full) {
    const size_t sizes[] = {1, 2, 5, full.size(), full.size() + 1};
    for (size_t size : sizes) {
        char buffer[orvane::kReplyBufferSize + 16];
        std::memset(buffer, 0x5A, sizeof(buffer));
        orvane::RunCommand(provider, text.c_str(), text.size(), buffer, size);
        for (size_t i = size; i < sizeof(buffer); ++i) {
            FUZZ_CHECK(static_cast<unsigned char>(buffer[i]) == 0x5A, "byte %zu written past a buffer of %zu", i, size);
        }
        FUZZ_CHECK(std::memchr(buffer, '\0', size) != nullptr, "reply not terminated in %zu bytes", size);
        FUZZ_CHECK(full.compare(0, size - 1, buffer) == 0 && std::strlen(buffer) == std::min(size - 1, full.size()),
                   "cut to %zu: \"%s\" is not the start of \"%s\"", size, buffer, full.c_str());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A private endpoint directory of this process, removed at exit.
    static std::string dir = [] {
        char pattern[] = "/tmp/orvane-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern) != nullptr, "no temporary directory");
        setenv("XDG_RUNTIME_DIR", pattern, 1);
        setenv("XDG_STATE_HOME", pattern, 1);
        // An empty runtime configuration: the IPD commands find no path registry of the user's.
        setenv("XDG_CONFIG_HOME", pattern, 1);
        return std::string(pattern);
    }();
    std::atexit([] {
        rmdir((dir + "/orvane-proximity").c_str());
        rmdir(dir.c_str());
    });
    unsigned long error = 0;
    g_socketPath = orvane::platform::LocalEndpointPath(orvane::kControlPipeName, true, error);
    FUZZ_CHECK(!g_socketPath.empty(), "no endpoint path (%lu)", error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A run leaves no descriptor behind (counted around every 16th run and the first, so that a
    // replayed input is always checked; a directory scan costs about as much as a run).
    static unsigned runs = 0;
    const bool count = runs++ % 16 == 0;
    const int descriptorsBefore = count ? CountDescriptors() : 0;
    {
        orvane::test::FakeHost host;
        orvane::DeviceProvider provider;
        FUZZ_CHECK(provider.host.Setup(host.Context()) == vr::VRInitError_None, "host setup failed");
        orvane::host::AttachLog(provider.host.DriverLog());
        provider.controlPipe.Create();
        FUZZ_CHECK(provider.controlPipe.IsOpen(), "the control pipe did not open");
        host.ClearLog();

        const std::string reply = SendThroughPipe(provider, data, size);
        FUZZ_CHECK(reply != "<none>", "no reply within 8 frames");
        FUZZ_CHECK(reply.find('\0') == std::string::npos, "zero byte in the reply");
        // The LED status block is the one reply of several lines, each ended.
        const bool block = StartsWith(reply, "transport: ");
        FUZZ_CHECK(block ? reply.back() == '\n' && size >= 10 && std::memcmp(data, "halolight ", 10) == 0
                         : reply.find_first_of("\r\n") == std::string::npos,
                   "line ending in the reply: %s", reply.c_str());
        FUZZ_CHECK(StartsWith(reply, "OK") || StartsWith(reply, "ERR") || StartsWith(reply, "proximity=") || block,
                   "reply \"%s\"", reply.c_str());
        if (size > orvane::kCommandBufferSize - 1) {
            FUZZ_CHECK(reply == orvane::kCommandTooLongReply, "over-long message answered \"%s\"", reply.c_str());
        } else {
            const bool nothing = reply == "ERR unknown command";
            if (nothing) {
                FUZZ_CHECK(host.propertyWrites.empty() && host.booleanUpdates.empty() && host.scalarUpdates.empty() &&
                               host.eyeToHead.empty() && host.settingWrites.empty() && host.LogLines().empty(),
                           "an unknown command had an effect");
            }
            const std::string text(reinterpret_cast<const char *>(data), size);
            char direct[orvane::kReplyBufferSize];
            orvane::RunCommand(provider, text.c_str(), text.size(), direct, sizeof(direct));
            FUZZ_CHECK(reply == direct, "the pipe answered \"%s\", the dispatcher \"%s\"", reply.c_str(), direct);
            CheckCut(provider, text, reply);
        }
        provider.controlPipe.Destroy();
        orvane::host::DetachLog();
    }
    if (count) {
        int after = CountDescriptors();
        FUZZ_CHECK(after == descriptorsBefore, "%d descriptors open after the run, %d before", after,
                   descriptorsBefore);
    }
    return 0;
}
