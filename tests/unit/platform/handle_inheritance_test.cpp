// No handle the driver creates reaches a child process (the companion daemon, the lighthouse
// tool): on Windows none is inheritable, on Linux every descriptor is close-on-exec.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/control_client.h"
#include "platform/control_endpoint.h"
#include "platform/inet_socket.h"
#include "platform/net_startup.h"
#include "platform/serial_port.h"
#include "tests/support/control_test_endpoint.h"
#include "tests/support/handle_table.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <unistd.h>
#endif

namespace orvane::test {
namespace {

using platform::SocketHandle;

// Every kind of handle the driver's seams make, kept open together.
struct OpenHandles {
    platform::ControlEndpoint endpoint;
    platform::ControlClient client;
    SocketHandle tcpListener = platform::kInvalidSocket;
    SocketHandle tcpClient = platform::kInvalidSocket;
    SocketHandle tcpAccepted = platform::kInvalidSocket;
    SocketHandle udp = platform::kInvalidSocket;

    // Each ASSERT here leaves only this method, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. What was opened before a failure stays in the
    // members, and the destructor still closes it.
    void Open() {
        unsigned long error = 0;
        const std::string name = UniqueEndpointName();
        ASSERT_TRUE(endpoint.Create(name.c_str(), error)) << error;
        ASSERT_EQ(client.Connect(name.c_str(), error), platform::ClientConnect::connected) << error;
        // The server side has to take the client before anything is examined, because the accepted
        // connection is one of the descriptors the Linux test counts.
        ASSERT_TRUE(PollUntil([] {}, [&] { return endpoint.CheckConnect(); }));

        tcpListener = platform::SocketOpen(platform::SocketKind::Tcp);
        ASSERT_NE(tcpListener, platform::kInvalidSocket) << platform::SocketLastError();
        // Port 0 lets the system pick a free port, so parallel runs do not collide;
        // SocketLocalEndpoint below reads back the port that was chosen.
        ASSERT_EQ(platform::SocketBind(tcpListener, {platform::LoopbackAddress(), 0}), 0u);
        ASSERT_EQ(platform::SocketListen(tcpListener), 0u);
        platform::Ipv4Endpoint at;
        ASSERT_TRUE(platform::SocketLocalEndpoint(tcpListener, at));
        tcpClient = platform::SocketOpen(platform::SocketKind::Tcp);
        ASSERT_NE(tcpClient, platform::kInvalidSocket);
        uint32_t connectError = 0;
        // On loopback the listening socket's backlog completes the connection before anyone
        // accepts it, so one thread can connect first and accept afterwards.
        ASSERT_EQ(platform::SocketConnectStart(tcpClient, at, connectError), platform::ConnectStart::Connected)
            << connectError;
        tcpAccepted = platform::SocketAccept(tcpListener);
        ASSERT_NE(tcpAccepted, platform::kInvalidSocket) << platform::SocketLastError();
        udp = platform::SocketOpen(platform::SocketKind::Udp);
        ASSERT_NE(udp, platform::kInvalidSocket);
    }
    ~OpenHandles() {
        // After an Open that stopped early some of these still hold kInvalidSocket and are passed
        // on as such. The endpoint and the client are members with their own cleanup, which runs
        // after this body.
        for (SocketHandle s : {tcpListener, tcpClient, tcpAccepted, udp}) {
            platform::SocketClose(s);
        }
    }
};

#if defined(_WIN32)

// If the query fails, flags stays 0 and the result reads as not inheritable; the EXPECT_TRUE is
// what keeps a bad handle from passing unnoticed.
bool Inheritable(intptr_t handle) {
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(handle), &flags)) << GetLastError();
    return (flags & HANDLE_FLAG_INHERIT) != 0;
}

TEST(HandleInheritanceTest, NoHandleIsInheritable) {
    int netError = 0;
    ASSERT_TRUE(platform::NetStartup(netError)) << netError;
    OpenHandles handles;
    ASSERT_NO_FATAL_FAILURE(handles.Open());
    const std::pair<const char *, intptr_t> cases[] = {
        {"control pipe", handles.endpoint.NativeHandle()},
        {"control client", handles.client.NativeHandle()},
        {"tcp listener", handles.tcpListener},
        {"tcp client", handles.tcpClient},
        {"tcp accepted", handles.tcpAccepted},
        {"udp", handles.udp},
    };
    for (const auto &[label, handle] : cases) {
        EXPECT_FALSE(Inheritable(handle)) << label;
    }
    platform::NetCleanup();
}

// Whatever the seams make behind the handles they hand out (events, a thread pool's waits) is
// not inheritable either.
TEST(HandleInheritanceTest, NoNewHandleInTheTableIsInheritable) {
    int netError = 0;
    ASSERT_TRUE(platform::NetStartup(netError)) << netError;
    // Taken after NetStartup, so handles that starting the network opened count as old. Old
    // handles are not judged: the test runner may have been given inheritable ones by its own
    // parent.
    std::set<uintptr_t> before;
    for (const OpenHandle &h : ListOpenHandles()) {
        before.insert(h.value);
    }
    {
        OpenHandles handles;
        ASSERT_NO_FATAL_FAILURE(handles.Open());
        size_t added = 0;
        for (const OpenHandle &h : ListOpenHandles()) {
            if (before.count(h.value) == 0) {
                ++added;
                EXPECT_FALSE(h.inheritable) << "handle " << h.value;
            }
        }
        // The endpoint, the client and four sockets make six; the seams may open more behind them.
        // Without this lower bound an empty listing would pass the loop above.
        EXPECT_GE(added, 6u) << "the probe missed handles the seams opened";
    }
    platform::NetCleanup();
}

TEST(HandleTableTest, CountRisesAndFallsWithOpenedHandles) {
    const long before = CountOpenHandles();
    ASSERT_GT(before, 0);
    std::vector<HANDLE> events;
    for (int i = 0; i < 100; ++i) {
        events.push_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_NE(events.back(), nullptr);
    }
    // The match is exact, so nothing else in the process may open or close a handle between the
    // counts: from 80 before, 180 is expected here and 80 again after the closing loop.
    EXPECT_EQ(CountOpenHandles(), before + 100);
    for (HANDLE event : events) {
        CloseHandle(event);
    }
    EXPECT_EQ(CountOpenHandles(), before);
}

// Another process's table, as the device pass reads a running devhost's: handles put into a
// suspended child and taken out again are seen coming and going, and nothing else changes.
TEST(HandleTableTest, AnotherProcessesTableFollowsWhatItHolds) {
    wchar_t self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    // The child is this test program itself, started suspended and without inheriting handles. Its
    // main thread never runs, so its table changes only through the duplications below.
    ASSERT_TRUE(
        CreateProcessW(self, nullptr, nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup, &child))
        << GetLastError();
    const auto process = reinterpret_cast<uintptr_t>(child.hProcess);
    const size_t before = ListOpenHandlesOf(process).size();
    std::set<uintptr_t> given;
    for (int i = 0; i < 50; ++i) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE remote = nullptr;
        // DUPLICATE_CLOSE_SOURCE makes this a move: the event leaves this process and lives only
        // in the child. The value in remote means something only in the child's table, so it is
        // kept as a number and never closed here.
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, child.hProcess, &remote, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
        given.insert(reinterpret_cast<uintptr_t>(remote));
    }
    std::set<uintptr_t> listed;
    for (const OpenHandle &h : ListOpenHandlesOf(process)) {
        listed.insert(h.value);
    }
    EXPECT_EQ(listed.size(), before + given.size());
    for (uintptr_t value : given) {
        EXPECT_EQ(listed.count(value), 1u) << "handle " << value;
        HANDLE back = nullptr;
        // The same move in the other direction. CloseHandle on the child's value would act on this
        // process's table, so the handle is first brought back and its local copy closed.
        EXPECT_TRUE(DuplicateHandle(child.hProcess, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &back, 0,
                                    FALSE, DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
        CloseHandle(back);
    }
    EXPECT_EQ(ListOpenHandlesOf(process).size(), before);
    // A suspended child would never exit by itself. Termination is only requested here, so the
    // wait makes sure the process is gone before its handles are released.
    TerminateProcess(child.hProcess, 0);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
}

#else

// Without the listing's own descriptor, which is closed once the listing ends.
std::set<int> OpenDescriptors() {
    std::vector<int> listed;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        listed.push_back(std::stoi(entry.path().filename().string()));
    }
    std::set<int> fds;
    // The check needs a second pass: inside the first loop the listing's descriptor is still open
    // and would be kept. If 0, 1, 2 and 3 were listed and 3 was the listing's own, F_GETFD now
    // fails on 3 and the result is 0, 1, 2.
    for (int fd : listed) {
        if (fcntl(fd, F_GETFD) >= 0) {
            fds.insert(fd);
        }
    }
    return fds;
}

TEST(HandleInheritanceTest, EveryDescriptorIsCloseOnExec) {
    const std::set<int> before = OpenDescriptors();
    OpenHandles handles;
    ASSERT_NO_FATAL_FAILURE(handles.Open());
    // A serial port on a pty of the test's own.
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    // The slave side can be opened only after grantpt and unlockpt, so both come before the serial
    // port opens the path from ptsname.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    platform::SerialPort serial;
    EXPECT_EQ(serial.Open(ptsname(master)), 0u);

    const std::set<int> after = OpenDescriptors();
    int checked = 0;
    for (int fd : after) {
        // The master was opened after the first snapshot, so it would look new; it is the test's
        // own and is left out by number.
        if (before.count(fd) != 0 || fd == master) {
            continue;
        }
        int flags = fcntl(fd, F_GETFD);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << "descriptor " << fd << " -> "
                                         << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
        ++checked;
    }
    // Listener, accepted client, client; four inet sockets; the serial port.
    EXPECT_GE(checked, 8);
    serial.Close();
    close(master);
}

#endif

} // namespace
} // namespace orvane::test
