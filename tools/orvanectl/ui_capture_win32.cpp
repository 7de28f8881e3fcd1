#include "tools/orvanectl/ui_capture.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <string>

#include "platform/user_paths.h"
#include "platform/wide_text_win32.h"

namespace orvane::ctl {

// The runtime's tmpfile() makes its files in the drive's root, where a user may not write: the
// user's own temporary folder instead, by its wide name (of any length: GetTempFileNameW is bound
// to MAX_PATH), deleted when closed.
FILE *OpenScratchFile(std::string &problem) {
    std::string folder;
    if (!platform::TemporaryFolder(folder)) {
        problem = "no temporary folder is set (TMP, TEMP)";
        return nullptr;
    }
    static std::atomic<unsigned> made{0};
    DWORD error = 0;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string path =
            folder + "ovc" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(made.fetch_add(1)) + ".tmp";
        HANDLE handle = CreateFileW(platform::WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error == ERROR_FILE_EXISTS) {
                continue;
            }
            break;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
        if (fd < 0) {
            CloseHandle(handle);
            error = ERROR_TOO_MANY_OPEN_FILES;
            break;
        }
        FILE *file = _fdopen(fd, "w+b");
        if (file == nullptr) {
            _close(fd);
            error = ERROR_TOO_MANY_OPEN_FILES;
            break;
        }
        return file;
    }
    problem = "in " + folder + " (error " + std::to_string(error) + ")";
    return nullptr;
}

} // namespace orvane::ctl
