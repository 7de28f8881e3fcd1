/*
 * Finds the user's configuration and temp folders and opens, tests and deletes files through the
 * ANSI Win32 calls and the C runtime. Lookups and opens report failure as false or a null pointer;
 * deletion reports nothing.
 */
#include "platform/user_paths.h"

#include <windows.h>

namespace orvane::platform {

bool UserConfigDirectory(std::string &directory) {
    char buffer[260];
    DWORD length = GetEnvironmentVariableA("LOCALAPPDATA", buffer, sizeof(buffer));
    // At most 259 characters fit beside the terminator. A larger result is the size the call
    // wanted, and the buffer then holds no usable text.
    if (length == 0 || length > 259) {
        return false;
    }
    directory.assign(buffer, length);
    return true;
}

PrivateTempDirectory::~PrivateTempDirectory() = default;

bool PrivateTempDirectory::Open() {
    char buffer[260];
    DWORD length = GetTempPathA(sizeof(buffer), buffer);
    if (length == 0 || length > 259) {
        return false;
    }
    path_.assign(buffer, length);
    return true;
}

std::FILE *OpenTextForRead(const std::string &path, bool) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return nullptr;
    }
    // The C runtime's text mode with sharing allowed; its handles are not inheritable ("N").
    return std::fopen(path.c_str(), "rN");
}

std::FILE *CreateTextForWrite(const std::string &path) {
    return std::fopen(path.c_str(), "wN");
}

bool FileExists(const std::string &path) {
    // A directory counts as existing too.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void DeleteFileQuietly(const std::string &path) {
    DeleteFileA(path.c_str());
}

} // namespace orvane::platform
