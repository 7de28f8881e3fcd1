/*
 * Converts between UTF-8 and UTF-16 and shapes paths to fit the length limits of the Windows file
 * functions. WidePath converts first and adds the long-path prefix where the resolved length calls
 * for it. ShortPathForm starts from that result and strips the prefix again, and StartablePath
 * picks between the forms by length. Conversion failures come back as empty strings, not as
 * errors.
 */
#include "platform/wide_text_win32.h"

#include <windows.h>

namespace orvane::platform {

std::wstring WideFromUtf8(const std::string &text) {
    if (text.empty()) {
        return {};
    }
    // The first call only measures and the second fills the buffer. The explicit size means no
    // terminator is counted and embedded nulls survive.
    int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

std::string Utf8FromWide(const std::wstring &text) {
    if (text.empty()) {
        return {};
    }
    int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                            nullptr);
    }
    return narrow;
}

std::wstring WidePath(const std::string &path) {
    std::wstring wide = WideFromUtf8(path);
    // A folder's limit is 12 below MAX_PATH (room for an 8.3 name in it).
    constexpr size_t kLimit = MAX_PATH - 12;
    // "C:name" is not absolute here: it depends on the current directory of that drive, so it
    // needs resolving.
    bool absolute =
        (wide.size() > 2 && wide[1] == L':' && (wide[2] == L'\\' || wide[2] == L'/')) || wide.rfind(L"\\\\", 0) == 0;
    if ((wide.size() < kLimit && absolute) || wide.rfind(L"\\\\?\\", 0) == 0) {
        return wide;
    }
    // The prefix turns off the system's own parsing: "." and "..", forward slashes and a relative
    // path are resolved here first, or the name would be wrong.
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    // The measuring call counts the terminator, the filling call does not. A second result that is
    // not below the buffer size means the path no longer fits, and the unresolved text is kept.
    if (length > 0) {
        std::wstring full(length, L'\0');
        length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
        if (length > 0 && length < full.size()) {
            full.resize(length);
            // A short relative path matters too: a 10-character name in a 240-character folder
            // resolves to 251, past the limit of 248, and gets the prefix.
            if (full.size() < kLimit) {
                return wide;
            }
            wide = full;
        }
    }
    for (wchar_t &c : wide) {
        c = c == L'/' ? L'\\' : c;
    }
    if (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') {
        return L"\\\\?\\" + wide;
    }
    // A network path \\server\share becomes \\?\UNC\server\share, so its two leading backslashes
    // are dropped first.
    if (wide.rfind(L"\\\\", 0) == 0) {
        return L"\\\\?\\UNC\\" + wide.substr(2);
    }
    return wide;
}

std::wstring ShortPathForm(const std::string &path) {
    std::wstring prefixed = WidePath(path);
    DWORD length = GetShortPathNameW(prefixed.c_str(), nullptr, 0);
    if (length == 0) {
        return {};
    }
    std::wstring buffer(length, L'\0');
    length = GetShortPathNameW(prefixed.c_str(), buffer.data(), length);
    if (length == 0 || length >= buffer.size()) {
        return {};
    }
    buffer.resize(length);
    // This test must precede the shorter prefix, which matches as well: cutting 4 characters here
    // would leave "UNC\server" instead of "\\server".
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        return L"\\\\" + buffer.substr(8);
    }
    if (buffer.rfind(L"\\\\?\\", 0) == 0) {
        return buffer.substr(4);
    }
    return buffer;
}

std::wstring StartablePath(const std::string &path) {
    std::wstring wide = WideFromUtf8(path);
    if (wide.size() < MAX_PATH) {
        return wide;
    }
    // A program is not started from a longer path, prefix or not: its short form may fit.
    std::wstring shortForm = ShortPathForm(path);
    return !shortForm.empty() && shortForm.size() < MAX_PATH ? shortForm : WidePath(path);
}

bool IsAscii(const std::string &text) {
    for (char c : text) {
        // char may be signed, in which case the byte 0xC3 reads as -61 and would pass for ASCII
        // without the cast.
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace orvane::platform
