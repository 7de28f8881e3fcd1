#include "platform/user_paths.h"

#include <windows.h>

#include <sddl.h>

#include <string>

#include "platform/wide_text_win32.h"

namespace orvane::platform {

namespace {

// An environment variable as UTF-8, however long; false when unset or empty.
bool EnvironmentText(const wchar_t *name, std::string &value) {
    std::wstring buffer(256, L'\0');
    for (;;) {
        DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return false;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            value = Utf8FromWide(buffer);
            return true;
        }
        buffer.resize(length);
    }
}

bool TempPath(std::wstring &path) {
    std::wstring buffer(MAX_PATH + 1, L'\0');
    for (;;) {
        DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return false;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            path = buffer;
            return true;
        }
        buffer.resize(length + 1);
    }
}

// A new folder under ProgramData that only this user may open; its path is ASCII.
bool CreatePrivateAsciiFolder(std::string &folder) {
    std::string base;
    if (!EnvironmentText(L"ProgramData", base) || !IsAscii(base)) {
        return false;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    unsigned char user[256];
    DWORD size = 0;
    bool haveUser = GetTokenInformation(token, TokenUser, user, sizeof(user), &size) != FALSE;
    CloseHandle(token);
    wchar_t *sid = nullptr;
    if (!haveUser || !ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(user)->User.Sid, &sid)) {
        return false;
    }
    // Full access for this user alone, inherited by the files in it; nothing from the parent.
    std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
    LocalFree(sid);
    SECURITY_ATTRIBUTES security{sizeof(security), nullptr, FALSE};
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &security.lpSecurityDescriptor, nullptr)) {
        return false;
    }
    bool made = false;
    for (int attempt = 0; attempt < 16 && !made; ++attempt) {
        folder = base + "\\OrvaneProximity-" + std::to_string(GetCurrentProcessId()) + "-" +
                 std::to_string(GetTickCount64() + static_cast<ULONGLONG>(attempt));
        made = CreateDirectoryW(WideFromUtf8(folder).c_str(), &security) != FALSE;
    }
    LocalFree(security.lpSecurityDescriptor);
    return made;
}

} // namespace

bool TemporaryFolder(std::string &folder) {
    std::wstring temp;
    if (TempPath(temp)) {
        folder = Utf8FromWide(temp);
    } else if (!EnvironmentText(L"TMP", folder) && !EnvironmentText(L"TEMP", folder)) {
        // The system's own answer fails for a folder of MAX_PATH characters or more: the
        // variables it reads, as they are set.
        return false;
    }
    if (folder.back() != '\\') {
        folder += '\\';
    }
    return true;
}

bool UserConfigDirectory(std::string &directory) {
    return EnvironmentText(L"LOCALAPPDATA", directory);
}

bool PathRegistryOverride(std::string &file) {
    return EnvironmentText(L"VR_PATHREG_OVERRIDE", file);
}

bool PathRegistryFile(std::string &file) {
    if (PathRegistryOverride(file)) {
        return true;
    }
    std::string directory;
    if (!UserConfigDirectory(directory)) {
        return false;
    }
    file = directory + "\\openvr\\openvrpaths.vrpath";
    return true;
}

PrivateTempDirectory::~PrivateTempDirectory() {
    if (!created_.empty()) {
        RemoveDirectoryW(WideFromUtf8(created_).c_str());
    }
}

bool PrivateTempDirectory::Open() {
    // The paths go to a tool that reads them in a code page we cannot know, and that may not take
    // a path of MAX_PATH characters or more: ASCII, with room for the names of our files.
    constexpr size_t kNameRoom = 32;
    auto usable = [](const std::string &path) {
        return !path.empty() && IsAscii(path) && path.size() + kNameRoom < MAX_PATH;
    };
    std::string path;
    std::wstring temp;
    if (TempPath(temp)) {
        path = Utf8FromWide(temp);
        if (!usable(path)) {
            path = Utf8FromWide(ShortPathForm(path));
        }
    }
    if (!usable(path)) {
        // No temporary folder that fits (none, or no short names on this volume).
        if (!CreatePrivateAsciiFolder(created_)) {
            created_.clear();
            return false;
        }
        path = created_;
    }
    if (path.back() != '\\') {
        path += '\\';
    }
    path_ = path;
    return true;
}

std::FILE *OpenTextForRead(const std::string &path, bool) {
    std::wstring wide = WidePath(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return nullptr;
    }
    // The C runtime's text mode with sharing allowed; its handles are not inheritable ("N").
    return _wfopen(wide.c_str(), L"rN");
}

std::FILE *CreateTextForWrite(const std::string &path) {
    return _wfopen(WidePath(path).c_str(), L"wN");
}

bool TooLongToStartFrom(const std::string &path) {
    return WideFromUtf8(path).size() >= MAX_PATH;
}

bool FileExists(const std::string &path) {
    return GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteFileQuietly(const std::string &path) {
    DeleteFileW(WidePath(path).c_str());
}

} // namespace orvane::platform
