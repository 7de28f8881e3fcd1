// Who may open the control and daemon endpoints. Wine does not enforce access lists, so on
// Windows the list the endpoints are built with is read back ACE by ACE, with the flags they and
// their clients hand the system; on Linux the socket file's mode is checked.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/control_endpoint.h"
#include "tests/support/control_test_endpoint.h"

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "platform/control_client.h"
#include "platform/daemon_endpoint.h"
#include "platform/named_pipe_win32.h"
#else
#include <sys/stat.h>
#endif

namespace orvane::test {
namespace {

#if defined(_WIN32)

// Gives the SID of the account running the test as text, or an empty string if the token cannot be
// read. Callers compare it with the SIDs in an access list.
std::string ProcessUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // The system writes a TOKEN_USER followed by the SID it points to, so the buffer needs the
    // alignment of the struct and room for both. A SID takes at most 68 bytes, which with the 16
    // of the struct on 64-bit Windows makes 84.
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    std::string text;
    char *sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
        text = sid;
        // The conversion allocates the text with LocalAlloc, so it is copied first and then freed
        // here.
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// The allowing ACEs of a DACL by trustee SID, with their access masks; false for any other ACE.
bool ReadAces(PACL dacl, std::map<std::string, ACCESS_MASK> &aces) {
    ACL_SIZE_INFORMATION info{};
    // A null DACL grants access to everyone, so it must not be read as an empty list.
    if (dacl == nullptr || !GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation)) {
        return false;
    }
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            return false;
        }
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        // Flags would mark an entry as inherited or as passed on to children. The endpoints' list
        // should have neither, so any flag makes the whole read fail, as does a denying entry.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Header.AceFlags != 0) {
            return false;
        }
        char *sid = nullptr;
        // The SID lies inside the ACE itself, and SidStart is merely its first four bytes, hence
        // the address.
        if (!ConvertSidToStringSidA(&allowed->SidStart, &sid)) {
            return false;
        }
        // Keyed by SID, so the order of the entries in the list plays no part in the comparison.
        aces[sid] = allowed->Mask;
        LocalFree(sid);
    }
    return true;
}

TEST(ControlEndpointAccessTest, OnlyTheUserTheSystemAndAdministratorsAreAdmitted) {
    const std::string user = ProcessUserSid();
    ASSERT_FALSE(user.empty());
    const std::string text = platform::ControlEndpointAccessList();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // Parses the text into a real descriptor, so the check is on what the system makes of it and
    // not on its spelling. The descriptor belongs to the caller and is freed with LocalFree.
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << text;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << "nothing inherited adds to the list";
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // The DACL returned is a pointer into the descriptor, which therefore has to live until the
    // entries have been read.
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr) << "a null DACL admits everyone";
    std::map<std::string, ACCESS_MASK> aces;
    EXPECT_TRUE(ReadAces(dacl, aces)) << text;
    const std::map<std::string, ACCESS_MASK> expected = {
        {user, GENERIC_ALL},
        {"S-1-5-18", GENERIC_ALL},     // the system
        {"S-1-5-32-544", GENERIC_ALL}, // administrators
    };
    // Whole maps are compared, so an additional trustee fails the test just like a missing one or
    // a different mask.
    EXPECT_EQ(aces, expected) << text;
    LocalFree(descriptor);

    // The endpoint is created with it and still serves its own user.
    platform::ControlEndpoint endpoint;
    unsigned long error = 0;
    ASSERT_TRUE(endpoint.Create(UniqueEndpointName().c_str(), error)) << error;
}

// What the pipe code asked of the system, as its observer saw it.
struct SeenServer {
    std::string path;
    DWORD openMode = 0;
    // Stays false unless a DACL was found and each of its entries could be read, so a pipe made
    // without a list cannot pass with an empty map.
    bool listRead = false;
    bool isProtected = false;
    std::map<std::string, ACCESS_MASK> aces;
};
struct SeenClient {
    std::string path;
    DWORD flags = 0;
};
// The two observer functions below have no other way to hand over what they saw. The test clears
// both lists before it installs them.
std::vector<SeenServer> g_servers;
std::vector<SeenClient> g_clients;

// Reads the descriptor during the call and keeps copies only, so the records do not depend on how
// long the request lives.
void SeeServer(const platform::PipeServerRequest &request) {
    SeenServer seen;
    seen.path = request.path;
    seen.openMode = request.openMode;
    // Without security attributes the pipe would get the system's default access. The descriptor
    // is then null and the record keeps its false flags, which the test reports.
    PSECURITY_DESCRIPTOR descriptor = request.security != nullptr ? request.security->lpSecurityDescriptor : nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (descriptor != nullptr && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present) {
        seen.isProtected = (control & SE_DACL_PROTECTED) != 0;
        seen.listRead = ReadAces(dacl, seen.aces);
    }
    g_servers.push_back(seen);
}

void SeeClient(const platform::PipeClientRequest &request) {
    g_clients.push_back(SeenClient{request.path, request.flags});
}

// Creates both endpoints, connects a client to each, and then judges the flags and lists that were
// passed to the system on the way.
TEST(ControlEndpointAccessTest, BothPipesAreFirstInstancesForTheUserAndClientsAllowOnlyIdentification) {
    const std::map<std::string, ACCESS_MASK> expected = {
        {ProcessUserSid(), GENERIC_ALL},
        {"S-1-5-18", GENERIC_ALL},
        {"S-1-5-32-544", GENERIC_ALL},
    };
    g_servers.clear();
    g_clients.clear();
    // Must be installed before the first Create, or the requests of the servers would be missed.
    platform::ObservePipeRequests(SeeServer, SeeClient);
    platform::ControlEndpoint control;
    platform::DaemonEndpoint daemon;
    const std::string controlName = UniqueEndpointName();
    const std::string daemonName = UniqueEndpointName();
    unsigned long error = 0;
    unsigned long accessListError = 0;
    const bool controlCreated = control.Create(controlName.c_str(), error);
    const bool daemonCreated = daemon.Create(daemonName.c_str(), accessListError, error);
    platform::ControlClient tool;
    platform::ControlClient companion;
    const auto toolConnect = tool.Connect(controlName.c_str(), error);
    const auto companionConnect = companion.Connect(daemonName.c_str(), error, true);
    // The observers are taken out before the first assertion, because a failing ASSERT leaves the
    // function at once and would keep them installed for later tests. That is why the results
    // above are only stored.
    platform::ObservePipeRequests(nullptr, nullptr);
    ASSERT_TRUE(controlCreated);
    ASSERT_TRUE(daemonCreated);
    EXPECT_EQ(accessListError, 0u);
    EXPECT_EQ(toolConnect, platform::ClientConnect::connected);
    EXPECT_EQ(companionConnect, platform::ClientConnect::connected);

    // Wine lets a second first instance through, so the refusal itself is the system's to test.
    for (const std::string &path : {control.Path(), daemon.Path()}) {
        SCOPED_TRACE(path);
        size_t created = 0;
        for (const SeenServer &server : g_servers) {
            // Both endpoints write to the same list, so each pass picks out the records of its own
            // path.
            if (server.path != path) {
                continue;
            }
            ++created;
            // With this flag the creation fails if a pipe of that name already exists, so the
            // endpoint cannot end up joined to a pipe that someone else made first.
            EXPECT_NE(server.openMode & FILE_FLAG_FIRST_PIPE_INSTANCE, 0u) << "never an instance of another's pipe";
            EXPECT_TRUE(server.listRead);
            EXPECT_TRUE(server.isProtected);
            EXPECT_EQ(server.aces, expected) << "the host's user, the system and administrators only";
        }
        // Exactly one record per path also proves that the checks in the loop ran at all.
        EXPECT_EQ(created, 1u);
        size_t opened = 0;
        for (const SeenClient &client : g_clients) {
            if (client.path == path) {
                ++opened;
                // Both flags are needed: without SECURITY_SQOS_PRESENT the system ignores the
                // level, and a pipe server may then impersonate the client by default.
                EXPECT_EQ(client.flags, static_cast<DWORD>(SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION))
                    << "a squatting server may identify the client, never act as it";
            }
        }
        EXPECT_EQ(opened, 1u);
    }
}

#else

TEST(ControlEndpointAccessTest, SocketFileIsPrivateToItsUser) {
    // There is no access list in text form here; the mode of the socket file takes its place.
    EXPECT_EQ(platform::ControlEndpointAccessList(), "");
    platform::ControlEndpoint endpoint;
    unsigned long error = 0;
    ASSERT_TRUE(endpoint.Create(UniqueEndpointName().c_str(), error)) << error;
    // The struct keyword is required because a function of the same name hides the type.
    struct stat info {};
    ASSERT_EQ(stat(endpoint.Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // The mask keeps just the permission bits. 0600 lets the owner read and write, and since
    // connecting to a socket file on Linux needs write permission, other ordinary users are kept
    // out.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

#endif

} // namespace
} // namespace orvane::test
