// Where the driver's sockets live (Linux): in the user's state folder, which SteamVR's container
// shares with the host, reached whole however long the home is, and found by a client in the
// Flatpak app's state folder too.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/control_client.h"
#include "platform/control_endpoint.h"
#include "platform/local_endpoint_path.h"
#include "sim/lighthouse_fixture.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/event_wait.h"

namespace orvane::test {
namespace {

namespace fs = std::filesystem;

class LocalEndpointPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvane-endpoint-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        sim::UnsetProcessEnvironment("XDG_STATE_HOME");
        sim::SetProcessEnvironment("HOME", root_ + "/home");
        fs::create_directory(root_ + "/home");
    }
    void TearDown() override { fs::remove_all(root_); }

    // One command through a server made where the environment says and a client as orvanectl
    // makes it; the reply shows that they met.
    void ExpectExchange(const std::string &expectedPath) {
        platform::ControlEndpoint server;
        unsigned long error = 0;
        ASSERT_TRUE(server.Create("orvane_proximity_ctl", error)) << error;
        struct stat info {};
        ASSERT_EQ(lstat(expectedPath.c_str(), &info), 0) << expectedPath << " was not made";
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        platform::ControlClient client;
        ASSERT_EQ(client.Connect("orvane_proximity_ctl", error), platform::ClientConnect::connected) << error;
        ASSERT_TRUE(client.Send("status", 6));
        char buffer[64];
        size_t length = 0;
        bool read = PollUntil([] {},
                              [&] {
                                  return server.CheckConnect() &&
                                         server.Read(buffer, sizeof(buffer), length) == platform::EndpointRead::message;
                              });
        ASSERT_TRUE(read);
        EXPECT_EQ(std::string(buffer, length), "status");
        ASSERT_TRUE(server.Write("OK", 2));
        std::string reply;
        EXPECT_EQ(client.Receive(reply, kEventWaitMs), platform::ClientReceive::message);
        EXPECT_EQ(reply, "OK");
        server.Close();
        EXPECT_NE(lstat(expectedPath.c_str(), &info), 0) << "the socket file was left behind";
    }

    std::string root_;
    sim::EnvironmentRestorer restore_{{"XDG_STATE_HOME", "HOME"}};
};

TEST_F(LocalEndpointPathTest, UnderTheHomesStateFolderMadePrivate) {
    const std::string dir = root_ + "/home/.local/state/orvane-proximity";
    ExpectExchange(dir + "/orvane_proximity_ctl");
    struct stat info {};
    ASSERT_EQ(lstat(dir.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat((root_ + "/home/.local").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u) << "a folder it made is open to others";
}

// sun_path holds 108 bytes: a longer name would be bound cut short, somewhere else.
TEST_F(LocalEndpointPathTest, APathLongerThanSunPathIsReachedWhole) {
    const std::string state = root_ + "/" + std::string(120, 'h') + "/state";
    sim::SetProcessEnvironment("XDG_STATE_HOME", state);
    const std::string path = state + "/orvane-proximity/orvane_proximity_ctl";
    ASSERT_GT(path.size(), 108u);
    ExpectExchange(path);
    EXPECT_FALSE(fs::exists(path.substr(0, 107))) << "a cut-short name was bound";
}

// A folder that is a link, another user's or open to others is never used by the driver; a
// client run by root may reach another user's driver, as the driver lets root in.
TEST_F(LocalEndpointPathTest, OnlyAPrivateFolderOfTheUsersOwnServesTheDriver) {
    const std::string state = root_ + "/state";
    const std::string dir = state + "/orvane-proximity";
    sim::SetProcessEnvironment("XDG_STATE_HOME", state);
    fs::create_directories(root_ + "/elsewhere");
    struct Case {
        const char *what;
        bool link;
        mode_t mode;
        bool otherOwner;
    };
    for (const Case &c : {Case{"a link", true, 0700, false}, Case{"open to others", false, 0750, false},
                          Case{"another user's", false, 0700, true}}) {
        SCOPED_TRACE(c.what);
        fs::remove_all(state);
        fs::create_directories(state);
        if (c.link) {
            fs::create_directory_symlink(root_ + "/elsewhere", dir);
        } else {
            fs::create_directory(dir);
            ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        }
        if (c.otherOwner && (geteuid() != 0 || chown(dir.c_str(), 65534, 65534) != 0)) {
            continue; // only root can give it away
        }
        unsigned long error = 0;
        EXPECT_EQ(platform::LocalEndpointPath("orvane_proximity_ctl", true, error), "");
        EXPECT_EQ(error, static_cast<unsigned long>(EACCES));
        EXPECT_EQ(platform::LocalEndpointPath("orvane_proximity_ctl", false, error).empty(), !c.otherOwner)
            << "root as a client";
        EXPECT_TRUE(fs::is_empty(root_ + "/elsewhere"));
    }
}

// A driver in Steam's Flatpak app makes its endpoints in the app's own state folder, which is
// under the user's home too; a client outside finds it there with no setting.
TEST_F(LocalEndpointPathTest, AClientFindsADriverInTheFlatpakApp) {
    const std::string flatpak = root_ + "/home/.var/app/com.valvesoftware.Steam/.local/state";
    platform::ControlEndpoint server;
    unsigned long error = 0;
    sim::SetProcessEnvironment("XDG_STATE_HOME", flatpak);
    ASSERT_TRUE(server.Create("orvane_proximity_ctl", error)) << error;
    sim::UnsetProcessEnvironment("XDG_STATE_HOME");
    platform::ControlClient client;
    EXPECT_EQ(client.Connect("orvane_proximity_ctl", error), platform::ClientConnect::connected) << error;
    EXPECT_TRUE(PollUntil([] {}, [&] { return server.CheckConnect(); }));
}

} // namespace
} // namespace orvane::test
#endif
