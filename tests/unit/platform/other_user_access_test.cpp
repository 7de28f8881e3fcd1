// Other users on the same machine (Linux): a client that runs as another user is refused by the
// control and daemon sockets even where the file's mode would let it in, and the endpoint
// directory in the user's state folder counts only when it is a real directory of the driver's
// user, closed to everyone else; otherwise the driver logs the failure and runs without the pipe,
// and nothing is created or removed through a link. Switching users needs root: as anyone else
// these tests are skipped.
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "control/control_pipe.h"
#include "driver/command_dispatcher.h"
#include "driver/device_provider.h"
#include "host/log.h"
#include "platform/daemon_endpoint.h"
#include "sim/fake_host.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/run_as_user.h"

namespace orvane::test {
namespace {

// The client as another user: 0 when it is refused (no connection, or closed without a reply),
// 1 when it got a reply, 2 when the socket could not be made.
int TryCommand(const std::string &path, const char *command) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        return 0;
    }
    send(fd, command, std::strlen(command), MSG_NOSIGNAL);
    char reply[1024];
    // The server closes a refused peer at once; a reply would come within a frame or two.
    timeval wait{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    ssize_t n = recv(fd, reply, sizeof(reply), 0);
    return n > 0 ? 1 : 0;
}

class OtherUserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "needs root, to run a client or a driver as another user";
        }
    }
};

TEST_F(OtherUserTest, ControlSocketRefusesAnotherUser) {
    const std::string dir = PrivateRuntimeDirectory() + "/orvane-proximity";
    const std::string name = UniqueEndpointName();
    for (bool openModes : {false, true}) {
        SCOPED_TRACE(openModes ? "directory and socket opened to everyone" : "modes as the driver sets them");
        FakeHost host;
        DeviceProvider provider;
        ASSERT_EQ(provider.host.Setup(host.Context()), vr::VRInitError_None);
        host::AttachLog(provider.host.DriverLog());
        provider.controlPipe.Create(name.c_str());
        ASSERT_TRUE(provider.controlPipe.IsOpen());
        const std::string path = dir + "/" + name;
        if (openModes) {
            // As if someone had loosened the modes: only the peer check is left to keep others out.
            ASSERT_EQ(chmod(PrivateRuntimeDirectory().c_str(), 0755), 0);
            ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
            ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        }
        int result = RunAs(
            kNobody, [&] { return TryCommand(path, "proximity on"); }, [&] { ServiceControlPipe(provider); });
        chmod(dir.c_str(), 0700);
        chmod(PrivateRuntimeDirectory().c_str(), 0700);
        EXPECT_EQ(result, 0) << "1: the other user got a reply";
        EXPECT_FALSE(provider.proximity.manualOverride) << "the other user's command ran";
        EXPECT_TRUE(host.booleanUpdates.empty() && host.propertyWrites.empty());
        provider.controlPipe.Destroy();
        host::DetachLog();
    }
}

TEST_F(OtherUserTest, DaemonSocketRefusesAnotherUser) {
    const std::string dir = PrivateRuntimeDirectory() + "/orvane-proximity";
    const std::string name = UniqueEndpointName();
    platform::DaemonEndpoint endpoint;
    unsigned long accessListError = 0;
    unsigned long error = 0;
    ASSERT_TRUE(endpoint.Create(name.c_str(), accessListError, error)) << error;
    const std::string path = dir + "/" + name;
    // Loosened modes: only the peer check is left to keep others out.
    ASSERT_EQ(chmod(PrivateRuntimeDirectory().c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    bool connected = false;
    std::string received;
    int result = RunAs(
        kNobody, [&] { return TryCommand(path, "halolight fill ff0000") == 2 ? 2 : 0; },
        [&] {
            if (endpoint.CheckConnect()) {
                connected = true;
                char buffer[512];
                size_t length = 0;
                if (endpoint.Read(buffer, sizeof(buffer), length) == platform::EndpointRead::message) {
                    received.assign(buffer, length);
                }
            }
        });
    chmod(dir.c_str(), 0700);
    chmod(PrivateRuntimeDirectory().c_str(), 0700);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(connected) << "the other user was taken as the daemon";
    EXPECT_EQ(received, "") << "the other user's message was read";
}

// What the endpoint directory is made to be before a driver that runs as `uid` starts.
enum class Fallback { absent, foreignOwner, link, wideMode };

struct FallbackCase {
    const char *name;
    Fallback fallback;
    bool pipeExpected;
};

class FallbackDirectoryTest : public OtherUserTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(FallbackDirectoryTest, OnlyAPrivateDirectoryOfTheUserIsUsed) {
    namespace fs = std::filesystem;
    // A user of its own with a state folder of its own, so that its endpoint directory is this
    // test's alone.
    const uid_t uid = 61000 + static_cast<uid_t>(getpid() % 4000);
    char statePattern[] = "/tmp/orvane-state-XXXXXX";
    ASSERT_NE(mkdtemp(statePattern), nullptr);
    const std::string state = statePattern;
    ASSERT_EQ(chown(state.c_str(), uid, uid), 0);
    const std::string fallback = state + "/orvane-proximity";
    char pattern[] = "/tmp/orvane-link-target-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string target = pattern;
    ASSERT_EQ(chown(target.c_str(), uid, uid), 0);
    const FallbackCase &c = GetParam();
    switch (c.fallback) {
    case Fallback::absent:
        break;
    case Fallback::foreignOwner:
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(chown(fallback.c_str(), kNobody, kNobody), 0);
        break;
    case Fallback::link:
        // Everything about the place it points to is right, except that it is reached by a link.
        ASSERT_EQ(symlink(target.c_str(), fallback.c_str()), 0);
        ASSERT_EQ(lchown(fallback.c_str(), uid, uid), 0);
        break;
    case Fallback::wideMode:
        ASSERT_EQ(mkdir(fallback.c_str(), 0700), 0);
        ASSERT_EQ(chmod(fallback.c_str(), 0755), 0);
        ASSERT_EQ(chown(fallback.c_str(), uid, uid), 0);
        break;
    }
    struct stat before {};
    ASSERT_EQ(lstat(fallback.c_str(), &before) == 0, c.fallback != Fallback::absent);

    // The driver, as that user with that state folder: exit code 0 when it behaved.
    int result = RunAs(
        uid,
        [&] {
            setenv("XDG_STATE_HOME", state.c_str(), 1);
            FakeHost host;
            int failures = 0;
            {
                DeviceProvider provider;
                if (provider.Init(host.Context()) != vr::VRInitError_None) {
                    return 10;
                }
                provider.RunFrame();
                const bool open = provider.controlPipe.IsOpen();
                failures |= open != c.pipeExpected ? 1 : 0;
                const bool logged = host.HasLogLine("Pipe: Failed to create named pipe (error 13)\n");
                failures |= logged == c.pipeExpected ? 2 : 0;
                failures |= host.HasLogLine("Orvane Proximity driver initialized successfully") ? 0 : 4;
                provider.Cleanup();
            }
            if (failures != 0) {
                for (const std::string &line : host.LogLines()) {
                    std::fprintf(stderr, "child log: %s", line.c_str());
                }
            }
            return failures;
        },
        [] {});
    EXPECT_EQ(result, 0) << "1: pipe open or not as expected, 2: failure logged or not, 4: driver did not start";

    // Nothing was created in or removed from a place the driver refused, or reached through the link.
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(target, error)) << "something was created through the link";
    struct stat after {};
    if (c.fallback == Fallback::absent) {
        ASSERT_EQ(lstat(fallback.c_str(), &after), 0);
        EXPECT_TRUE(S_ISDIR(after.st_mode));
        EXPECT_EQ(after.st_mode & 0777, 0700u);
        EXPECT_EQ(after.st_uid, uid);
        EXPECT_TRUE(fs::is_empty(fallback, error)) << "the socket file was left behind";
    } else {
        ASSERT_EQ(lstat(fallback.c_str(), &after), 0) << "the refused place was removed";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        if (c.fallback != Fallback::link) {
            EXPECT_TRUE(fs::is_empty(fallback, error)) << "something was created in a refused directory";
        }
    }
    if (c.fallback == Fallback::link) {
        unlink(fallback.c_str());
    } else {
        rmdir(fallback.c_str());
    }
    rmdir(target.c_str());
    rmdir(state.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, FallbackDirectoryTest,
                         ::testing::Values(FallbackCase{"Absent", Fallback::absent, true},
                                           FallbackCase{"OwnedByAnotherUser", Fallback::foreignOwner, false},
                                           FallbackCase{"SymbolicLink", Fallback::link, false},
                                           FallbackCase{"ModeWiderThan0700", Fallback::wideMode, false}),
                         [](const ::testing::TestParamInfo<FallbackCase> &info) { return info.param.name; });

} // namespace
} // namespace orvane::test

#endif
