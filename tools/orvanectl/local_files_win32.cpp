/*
 * Carries out the same operations with the Win32 wide-character calls, converting UTF-8 on the way
 * in and out. An edit finds the file behind any link, writes and flushes a temporary file next to
 * it, compares the original with the text the edit started from, and moves the new file over it.
 * The cleanup of leftovers relies on the same prefix and on the process ID in the temporary name.
 * Path comparison and absolute paths both pass through one textual normaliser. The questions about
 * links, peers, file trees, node access and library loading get fixed answers here.
 */
#include "tools/orvanectl/local_files.h"

#include <windows.h>

#include <atomic>
#include <cwchar>

#include "platform/user_paths.h"
#include "platform/wide_text_win32.h"

namespace orvane::ctl {

namespace {

// For paths handed to file calls. Where plain text is wanted, as in AbsolutePath, the code uses
// platform::WideFromUtf8 instead.
std::wstring Wide(const std::string &text) {
    return platform::WidePath(text);
}

std::string Utf8(const std::wstring &wide) {
    return platform::Utf8FromWide(wide);
}

std::string SystemError(DWORD code) {
    wchar_t *buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast; LocalFree releases it.
    DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    // System messages end in a full stop and a line break. These are cut so that the number can
    // follow on the same line, as in "Access is denied (error 5)".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.')) {
        text.pop_back();
    }
    return (text.empty() ? std::string("error") : Utf8(text)) + " (error " + std::to_string(code) + ")";
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Backslashes, no doubled separators, "." and ".." taken out (never above the root), no trailing
// separator but that of a drive's root. The root is "X:\", "X:" (relative to that drive's folder),
// a network path's "\\server\share", or "\".
std::string Normalised(const std::string &path) {
    std::string text = path;
    // Settling on one separator first lets the rest of the function search for backslashes alone.
    for (char &c : text) {
        c = IsSeparator(c) ? '\\' : c;
    }
    std::string root;
    size_t at = 0;
    // "C:\x" has the root "C:\" and its parts start at 3; "C:x" has the root "C:" and its parts
    // start at 2.
    if (text.size() >= 2 && text[1] == ':') {
        root = text.substr(0, 2);
        at = 2;
        if (text.size() > 2 && text[2] == '\\') {
            root += '\\';
            at = 3;
        }
    } else if (text.rfind("\\\\", 0) == 0) {
        // For "\\srv\share\x" the search finds the backslashes at 5 and 11, so the root is
        // "\\srv\share\" and the parts start at 12. Without a third separator the whole text is
        // the root.
        size_t server = text.find('\\', 2);
        size_t share = server == std::string::npos ? std::string::npos : text.find('\\', server + 1);
        root = text.substr(0, share) + "\\";
        at = share == std::string::npos ? text.size() : share + 1;
    } else if (!text.empty() && text[0] == '\\') {
        root = "\\";
        at = 1;
    }
    std::vector<std::string> parts;
    // The bound includes the text's size, where find reports no further separator and the empty
    // last part is dropped. "C:\a\..\b\" yields a, removes it at "..", then adds b, and comes out
    // as "C:\b".
    while (at <= text.size()) {
        size_t end = text.find('\\', at);
        std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                // A leading ".." is kept only in a path without a root, where it still has a
                // meaning: "..\x" stays as it is, while "C:\..\x" becomes "C:\x".
                parts.pop_back();
            } else if (root.empty()) {
                parts.push_back(part);
            }
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    std::string out = root;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : "\\") + parts[i];
    }
    // The root of a network path was given a final backslash, which goes again when no parts
    // follow. "C:\" keeps its own, since "C:" would mean that drive's current folder.
    if (out.size() > 1 && out.back() == '\\' && !(out.size() == 3 && out[1] == ':') && out != "\\") {
        out.pop_back();
    }
    return out;
}

// The file a path leads to, links followed; the path itself when that cannot be told.
std::wstring FinalPath(const std::wstring &path) {
    // Access 0 asks for no right to the contents, and the sharing flags let other programs keep
    // the file open. FILE_FLAG_BACKUP_SEMANTICS is needed to open a folder.
    HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    std::wstring buffer(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    // When the buffer is too small the call returns the size it needs; on success it returns the
    // length without the terminator. A second misfit, for instance after a rename in between,
    // falls back to the given path.
    if (length >= buffer.size()) {
        buffer.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
    }
    CloseHandle(file);
    if (length == 0 || length >= buffer.size()) {
        return path;
    }
    buffer.resize(length);
    // "\\?\C:\..." or "\\?\UNC\server\...": the prefix stays only where the path needs it.
    if (buffer.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        // The eight characters of "\\?\UNC\" give way to "\\", so "\\?\UNC\srv\share" becomes
        // "\\srv\share".
        buffer = L"\\\\" + buffer.substr(8);
    } else if (buffer.rfind(L"\\\\?\\", 0) == 0) {
        buffer = buffer.substr(4);
    }
    return Wide(Utf8(buffer));
}

// Opening with access 0 follows links, so info describes the target. It is meaningful only when
// the result is true.
bool FileId(const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
    HANDLE file = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = GetFileInformationByHandle(file, &info) != FALSE;
    CloseHandle(file);
    return ok;
}

// The separator is cut off as well, so a file directly under a drive's root gives "C:"; callers
// append a backslash before using the result as a folder.
std::wstring FolderOf(const std::wstring &path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

// Must match the names ReplaceFileContents creates, as RemoveLeftoverEdits picks its candidates by
// this text.
std::wstring EditPrefix(const std::wstring &target) {
    size_t slash = target.find_last_of(L"\\/");
    return target.substr(slash == std::wstring::npos ? 0 : slash + 1) + L".orvanectl-";
}

bool ProcessRuns(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // ERROR_INVALID_PARAMETER is what OpenProcess reports for an ID that no process has.
    if (process == nullptr) {
        // Access denied: it runs, as someone else.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    // A process can be opened after it has ended while someone still holds a handle to it, so the
    // exit code decides. If the code cannot be read the process counts as running, which keeps its
    // file.
    bool runs = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

} // namespace

// Any failure to read the attributes gives missing, and whatever is not a folder gives file;
// PathKind::other is not returned here.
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
    // The attributes are read first because CreateFileW, called as below, would refuse a folder
    // with a plain access error, and the caller could not tell the two cases apart.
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
    // Sharing read, write and delete lets the file be read while another program has it open, and
    // does not stop that program from writing or replacing it.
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
        // The size was checked before the loop, but a program may add to the file during it. The
        // limit is inclusive here too.
        if (text.size() > maxBytes) {
            CloseHandle(file);
            error = "larger than " + std::to_string(maxBytes) + " bytes";
            return ReadOutcome::too_large;
        }
    }
    CloseHandle(file);
    return ReadOutcome::ok;
}

// The home parameter has no name because ownership is not compared here. Until the move the target
// is only read, and each exit after the temporary file's creation deletes that file.
ReplaceOutcome ReplaceFileContents(const std::string &path, const std::string &before, const std::string &text,
                                   const std::string &, std::string &error) {
    // A renamed file would replace a link itself: the edit goes to where it leads.
    std::wstring target = FinalPath(Wide(path));
    DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        error = SystemError(GetLastError());
        return ReplaceOutcome::refused;
    }
    // The attribute is tested up front so that the user gets this message before anything is
    // written to the folder.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = "the file is read-only";
        return ReplaceOutcome::refused;
    }
    // Shared by all calls in the process, so two edits of one file get different names. Process
    // 4321 first writes "openvrpaths.vrpath.orvanectl-4321-0.tmp", then one with "-1".
    static std::atomic<unsigned> counter{0};
    std::wstring temp = FolderOf(target) + L"\\" + EditPrefix(target) + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.fetch_add(1)) + L".tmp";
    // CREATE_NEW fails if the name exists, so no file is overwritten. Share mode 0 keeps others
    // from opening it while it is written.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create a file beside it: " + SystemError(GetLastError());
        return ReplaceOutcome::refused;
    }
    bool ok = true;
    DWORD code = 0;
    size_t done = 0;
    while (ok && done < text.size()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so the text goes out in pieces of at most 1 MiB: 2.5 MiB
        // takes pieces of 1, 1 and 0.5. A write that reports success but no bytes ends the loop
        // instead of repeating forever.
        DWORD chunk = static_cast<DWORD>(text.size() - done > 1u << 20 ? 1u << 20 : text.size() - done);
        ok = WriteFile(file, text.data() + done, chunk, &written, nullptr) && written > 0;
        done += written;
    }
    if (ok) {
        // The contents are flushed before the move, so that the target's name does not reach the
        // disk ahead of its data.
        ok = FlushFileBuffers(file);
    }
    if (!ok) {
        // Read before CloseHandle, which may change the last error.
        code = GetLastError();
    }
    // The handle must be closed before the move: it was opened without sharing, so the rename
    // would fail while it is open.
    CloseHandle(file);
    if (ok) {
        // SteamVR rewrites the file in place while it runs: a change made since it was read
        // would be lost by the rename.
        std::string now;
        std::string problem;
        // The limit is one byte over the old size: a longer file either reads as different text or
        // comes back as too_large, and both count as changed.
        if (ReadWholeFile(Utf8(target), before.size() + 1, now, problem) != ReadOutcome::ok || now != before) {
            DeleteFileW(temp.c_str());
            return ReplaceOutcome::changed_meanwhile;
        }
    }
    // MOVEFILE_WRITE_THROUGH makes the call wait until the move is on disk, so no separate flush
    // of the folder follows.
    if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        code = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        error = "cannot write it: " + SystemError(code);
        return ReplaceOutcome::refused;
    }
    return ReplaceOutcome::replaced;
}

void RemoveLeftoverEdits(const std::string &path) {
    std::wstring target = FinalPath(Wide(path));
    std::wstring folder = FolderOf(target);
    std::wstring prefix = EditPrefix(target);
    for (const std::string &entry : ListFolder(Utf8(folder))) {
        std::wstring name = platform::WideFromUtf8(entry);
        // The length test comes before the suffix test so that ".tmp" must lie wholly after the
        // prefix.
        if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 4 ||
            name.compare(name.size() - 4, 4, L".tmp") != 0) {
            continue;
        }
        // "<pid>-<n>.tmp": the writer is gone once its process is.
        std::wstring rest = name.substr(prefix.size());
        size_t dash = rest.find(L'-');
        // Demands at least one digit and then a dash: "4321-0.tmp" passes with its dash at 4,
        // while "-0.tmp" and "12a-0.tmp" are skipped.
        if (dash == 0 || dash == std::wstring::npos || rest.find_first_not_of(L"0123456789") != dash) {
            continue;
        }
        unsigned long pid = std::wcstoul(rest.substr(0, dash).c_str(), nullptr, 10);
        // This process's own files are kept, since an edit in another thread may still be using
        // one.
        if (pid != GetCurrentProcessId() && !ProcessRuns(static_cast<DWORD>(pid))) {
            DeleteFileW((folder + L"\\" + name).c_str());
        }
    }
}

std::string AbsolutePath(const std::string &path) {
    // A string operation, however long the path: no prefix, which would keep "." and "..".
    std::wstring wide = platform::WideFromUtf8(path);
    // With no buffer the call returns the size needed including the terminator; the second call
    // returns the length without it, and the resize drops the spare character.
    DWORD length = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return Normalised(path);
    }
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(wide.c_str(), length, full.data(), nullptr);
    full.resize(length);
    return Normalised(Utf8(full));
}

bool SameFolder(const std::string &a, const std::string &b) {
    BY_HANDLE_FILE_INFORMATION left{};
    BY_HANDLE_FILE_INFORMATION right{};
    // The file index is unique only within a volume, so the serial number must match along with
    // both halves of the index.
    if (FileId(a, left) && FileId(b, right)) {
        return left.dwVolumeSerialNumber == right.dwVolumeSerialNumber && left.nFileIndexHigh == right.nFileIndexHigh &&
               left.nFileIndexLow == right.nFileIndexLow;
    }
    return SamePath(a, b);
}

std::string HomeFolder() {
    return {};
}

std::string RegistryOverride() {
    std::string file;
    // The output is used only when the call reports success; otherwise the result is empty.
    return platform::PathRegistryOverride(file) ? file : std::string();
}

bool SamePath(const std::string &a, const std::string &b) {
    // Both sides are normalised first, so "C:/Steam/" and "c:\steam" compare equal. If the
    // comparison itself fails it does not return CSTR_EQUAL, and the paths count as different.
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
        // A result equal to the buffer's size means the path was cut off, so the buffer doubles
        // (260, then 520) until there is room to spare.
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

std::string UserRegistryBase() {
    std::string directory;
    return platform::UserConfigDirectory(directory) ? directory : std::string();
}

std::vector<std::string> ListFolder(const std::string &path) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    // The search needs a pattern, so "\*" is added to the folder. The first entry arrives with the
    // opening call, which is why the loop tests at its end.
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

// Nothing is examined here: the answer is true for any path, so it says nothing about the node's
// permissions.
bool CanReadWrite(const std::string &) {
    return true;
}

// Callers must look at checked before the result: true comes back together with checked false,
// which means that no load was tried. problem is left as it was.
bool LibraryLoads(const std::string &, std::string &, bool &checked) {
    // The DLL imports system DLLs only.
    checked = false;
    return true;
}

long PeerProcessId(intptr_t) {
    return 0;
}

// unknown is the answer for any process here, and hasRunHost is still cleared so that the caller
// does not read an old value.
TreeOfProcess FileTreeOf(long, bool &hasRunHost) {
    hasRunHost = false;
    return TreeOfProcess::unknown;
}

} // namespace orvane::ctl
