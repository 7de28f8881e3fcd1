#include "tools/orvanectl/local_files.h"

#include <windows.h>

#include <atomic>

#include "platform/user_paths.h"

namespace orvane::ctl {

namespace {

std::wstring Wide(const std::string &text, UINT codePage = CP_UTF8) {
    if (text.empty()) {
        return {};
    }
    int length = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) {
        MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    }
    return wide;
}

std::string Utf8(const std::wstring &wide) {
    if (wide.empty()) {
        return {};
    }
    int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length > 0 ? length : 0), '\0');
    if (length > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                            nullptr);
    }
    return text;
}

std::string SystemError(DWORD code) {
    wchar_t *buffer = nullptr;
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
        text.pop_back();
    }
    return (text.empty() ? std::string("error") : Utf8(text)) + " (error " + std::to_string(code) + ")";
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Backslashes, no doubled separators (but the leading pair of a network path), no trailing
// separator but that of a drive's root.
std::string Normalised(const std::string &path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = IsSeparator(path[i]) ? '\\' : path[i];
        if (c == '\\' && !out.empty() && out.back() == '\\' && out.size() > 1) {
            continue;
        }
        out += c;
    }
    while (out.size() > 1 && out.back() == '\\' && !(out.size() == 3 && out[1] == ':')) {
        out.pop_back();
    }
    return out;
}

} // namespace

PathKind KindOf(const std::string &path) {
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return PathKind::missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::file;
}

ReadOutcome ReadWholeFile(const std::string &path, size_t maxBytes, std::string &text, std::string &error) {
    text.clear();
    std::wstring wide = Wide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD code = GetLastError();
        error = SystemError(code);
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? ReadOutcome::missing
                                                                            : ReadOutcome::failed;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        error = "a folder, not a file";
        return ReadOutcome::not_a_file;
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemError(GetLastError());
        return ReadOutcome::failed;
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        CloseHandle(file);
        error = "larger than " + std::to_string(maxBytes) + " bytes";
        return ReadOutcome::too_large;
    }
    char chunk[8192];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, chunk, sizeof(chunk), &got, nullptr)) {
            error = SystemError(GetLastError());
            CloseHandle(file);
            return ReadOutcome::failed;
        }
        if (got == 0) {
            break;
        }
        text.append(chunk, got);
        if (text.size() > maxBytes) {
            CloseHandle(file);
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            return ReadOutcome::too_large;
        }
    }
    CloseHandle(file);
    return ReadOutcome::ok;
}

bool ReplaceFileContents(const std::string &path, const std::string &text, std::string &error) {
    std::wstring target = Wide(path);
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = SystemError(GetLastError());
        return false;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = "the file is read-only";
        return false;
    }
    static std::atomic<unsigned> counter{0};
    std::wstring temp = target + L".orvanectl-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1)) + L".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file beside it: " + SystemError(GetLastError());
        return false;
    }
    bool ok = true;
    DWORD code = 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(text.size() - done > 1u << 20 ? 1u << 20 : text.size() - done);
        ok = WriteFile(file, text.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    if (ok) {
        ok = FlushFileBuffers(file);
    }
    if (!ok) {
        code = GetLastError();
    }
    CloseHandle(file);
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        error = "cannot write it: " + SystemError(code);
        return false;
    }
    return true;
}

std::string AbsolutePath(const std::string &path) {
    std::wstring wide = Wide(path);
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return Normalised(path);
    }
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    full.resize(length);
    return Normalised(Utf8(full));
}

bool SamePath(const std::string &a, const std::string &b) {
    std::wstring left = Wide(Normalised(a));
    std::wstring right = Wide(Normalised(b));
    // The file system's own case folding, independent of the user's locale.
    return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

std::string ExecutableFolder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return ".";
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string path = Utf8(buffer);
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ArgumentText(const std::string &argument) {
    return Utf8(Wide(argument, CP_ACP));
}

std::string UserRegistryBase() {
    std::string directory;
    return platform::UserConfigDirectory(directory) ? Utf8(Wide(directory, CP_ACP)) : std::string();
}

std::vector<std::string> ListFolder(const std::string &path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(Wide(path + "\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(Utf8(name));
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return names;
}

std::string LinkTarget(const std::string &) {
    return {};
}

bool CanReadWrite(const std::string &) {
    return true;
}

bool LibraryLoads(const std::string &, std::string &, bool &checked) {
    // The DLL imports system DLLs only.
    checked = false;
    return true;
}

long PeerProcessId(intptr_t) {
    return 0;
}

TreeOfProcess FileTreeOf(long, bool &hasRunHost) {
    hasRunHost = false;
    return TreeOfProcess::unknown;
}

} // namespace orvane::ctl
