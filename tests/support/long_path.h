// Folders of a test that may lie deeper than MAX_PATH. MinGW's std::filesystem cannot list such a
// folder (it lists the working directory instead, with or without the "\\?\" prefix), so these
// go through the wide calls on Windows, with the prefix the product's conversion adds.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "platform/utf8_path.h"
#if defined(_WIN32)
#include <windows.h>

#include "platform/wide_text_win32.h"
#endif

namespace orvane::test {

#if defined(_WIN32)
namespace long_path_detail {

inline std::wstring Prefixed(const std::filesystem::path &path) {
    std::error_code error;
    std::wstring absolute = std::filesystem::absolute(path, error).make_preferred().wstring();
    return absolute.rfind(L"\\\\?\\", 0) == 0 ? absolute : L"\\\\?\\" + absolute;
}

inline std::vector<std::wstring> Entries(const std::wstring &folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

inline bool Remove(const std::wstring &path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    }
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(path.c_str()) != FALSE
                                                            : DeleteFileW(path.c_str()) != FALSE;
    }
    bool all = true;
    for (const std::wstring &name : Entries(path)) {
        all = Remove(path + L"\\" + name) && all;
    }
    return RemoveDirectoryW(path.c_str()) != FALSE && all;
}

} // namespace long_path_detail
#endif

// The names in a folder, as UTF-8; none when it cannot be listed.
inline std::vector<std::string> FolderEntries(const std::string &folder) {
    std::vector<std::string> names;
#if defined(_WIN32)
    for (const std::wstring &name : long_path_detail::Entries(long_path_detail::Prefixed(platform::Utf8Path(folder)))) {
        names.push_back(platform::Utf8FromWide(name));
    }
#else
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
#endif
    return names;
}

// Removes a tree however deep; `error` is set when something stayed.
inline void RemoveTree(const std::filesystem::path &path, std::error_code &error) {
#if defined(_WIN32)
    error.clear();
    if (!long_path_detail::Remove(long_path_detail::Prefixed(path))) {
        error = std::make_error_code(std::errc::directory_not_empty);
    }
#else
    std::filesystem::remove_all(path, error);
#endif
}

} // namespace orvane::test
