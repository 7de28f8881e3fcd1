// Who may open the control endpoint. Wine does not enforce access lists, so on Windows the list
// the endpoint is built with is read back ACE by ACE; on Linux the socket file's mode is checked.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/control_endpoint.h"
#include "tests/support/control_test_endpoint.h"

#if defined(_WIN32)
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#endif

namespace orvane::test {
namespace {

#if defined(_WIN32)

std::string ProcessUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    alignas(TOKEN_USER) unsigned char buffer[256];
    DWORD size = 0;
    std::string text;
    char *sid = nullptr;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// The allowing ACEs of a DACL by trustee SID, with their access masks; false for any other ACE.
bool ReadAces(PACL dacl, std::map<std::string, ACCESS_MASK> &aces) {
    ACL_SIZE_INFORMATION info{};
    if (dacl == nullptr || !GetAclInformation(dacl, &info, sizeof(info), AclSizeInformation)) {
        return false;
    }
    for (DWORD i = 0; i < info.AceCount; ++i) {
        void *ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            return false;
        }
        auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || allowed->Header.AceFlags != 0) {
            return false;
        }
        char *sid = nullptr;
        if (!ConvertSidToStringSidA(&allowed->SidStart, &sid)) {
            return false;
        }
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
    EXPECT_EQ(aces, expected) << text;
    LocalFree(descriptor);

    // The endpoint is created with it and still serves its own user.
    platform::ControlEndpoint endpoint;
    unsigned long error = 0;
    ASSERT_TRUE(endpoint.Create(UniqueEndpointName().c_str(), error)) << error;
}

#else

TEST(ControlEndpointAccessTest, SocketFileIsPrivateToItsUser) {
    EXPECT_EQ(platform::ControlEndpointAccessList(), "");
    platform::ControlEndpoint endpoint;
    unsigned long error = 0;
    ASSERT_TRUE(endpoint.Create(UniqueEndpointName().c_str(), error)) << error;
    struct stat info {};
    ASSERT_EQ(stat(endpoint.Path().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

#endif

} // namespace
} // namespace orvane::test
