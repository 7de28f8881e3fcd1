/*
 * Hands the address straight to the Windows shell; no process or file is kept, so the other two
 * calls have nothing to do.
 */
#include "tools/orvanectl/ui_browser.h"

#include <windows.h>
#include <shellapi.h>

namespace orvane::ctl {

bool OpenInBrowser(const std::string &address, std::string &problem) {
    // The address is ASCII: a port and a hexadecimal token.
    std::wstring wide(address.begin(), address.end());
    HINSTANCE result = ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // ShellExecuteW reports success as a value above 32.
    if (reinterpret_cast<INT_PTR>(result) <= 32) {
        problem = "the system has no default browser (error " + std::to_string(reinterpret_cast<INT_PTR>(result)) + ")";
        return false;
    }
    return true;
}

void ReapBrowserLaunch() {}

void EndBrowserLaunch() {}

} // namespace orvane::ctl
