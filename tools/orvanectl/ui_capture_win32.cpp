#include "tools/orvanectl/ui_capture.h"

#include <windows.h>

namespace orvane::ctl {

// The runtime's tmpfile() makes its files in the drive's root, where a user may not write: the
// user's own temporary folder instead, by its wide name, deleted when closed.
FILE *OpenScratchFile() {
    wchar_t folder[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) {
        return nullptr;
    }
    wchar_t path[MAX_PATH + 1];
    if (GetTempFileNameW(folder, L"ovc", 0, path) == 0) {
        return nullptr;
    }
    FILE *file = _wfopen(path, L"w+bTD");
    if (file == nullptr) {
        DeleteFileW(path);
    }
    return file;
}

} // namespace orvane::ctl
