/*
 * Turns COM-port arrival notices into return values of a blocking Wait. Open creates a
 * message-only window and registers it, the window procedure sets a flag and posts a message, and
 * Wait pumps the queue until it sees the flag, the stop request or WM_QUIT. Open, Wait and Close
 * belong on one thread, because the window, its queue and t_arrived are tied to it.
 */
#include "platform/hotplug_monitor.h"

#include <cstring>
#include <windows.h>
#include <dbt.h>

namespace orvane::platform {

const char *const HotplugMonitor::kCreateStep = "CreateWindowExA";
const char *const HotplugMonitor::kRegisterStep = "RegisterDeviceNotificationA";

namespace {

const char kClassName[] = "OrvaneHalolightHotplug";
// GUID_DEVINTERFACE_COMPORT.
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// Set by the window procedure for the one window of the waiting thread; read by Wait after
// each dispatched message.
thread_local bool t_arrived = false;
// Device changes arrive as sent messages, which GetMessageA dispatches without returning; this
// posted one makes it return, so the arrival is handled after the sender has had its answer.
constexpr UINT kArrivalPosted = WM_APP + 1;

LRESULT CALLBACK HotplugWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && wParam == DBT_DEVICEARRIVAL && lParam != 0) {
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
        // The header is common to several structures; only the interface kind is what Open
        // registered for.
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            t_arrived = true;
            PostMessageA(window, kArrivalPosted, 0, 0);
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

HotplugMonitor::HotplugMonitor() = default;

// Releases nothing, so Close must have run on the waiting thread: DestroyWindow works only on the
// thread that created the window.
HotplugMonitor::~HotplugMonitor() = default;

HotplugMonitor::OpenResult HotplugMonitor::Open() {
    OpenResult result;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass;
    std::memset(&windowClass, 0, sizeof(windowClass));
    windowClass.lpfnWndProc = HotplugWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kClassName;
    RegisterClassA(&windowClass);
    // A message-only window gets no broadcasts, which is why the registration below is needed.
    HWND window = CreateWindowExA(0, kClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (window == nullptr) {
        result.createError = GetLastError();
        UnregisterClassA(kClassName, instance);
        return result;
    }
    window_ = reinterpret_cast<intptr_t>(window);
    result.created = true;

    DEV_BROADCAST_DEVICEINTERFACE_A filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    HDEVNOTIFY notification = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    // The window is kept when registration fails, so Wait can still block and Wake can still end
    // it.
    if (notification == nullptr) {
        result.registerError = GetLastError();
    } else {
        notification_ = reinterpret_cast<intptr_t>(notification);
        result.registered = true;
    }
    return result;
}

HotplugMonitor::Event HotplugMonitor::Wait(const std::atomic<bool> &stop) {
    MSG message;
    t_arrived = false;
    while (!stop.load()) {
        // 0 is WM_QUIT and -1 an error; both end the wait.
        if (GetMessageA(&message, nullptr, 0, 0) <= 0) {
            return Event::Quit;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (stop.load()) {
            break;
        }
        // Two arrivals close together may be reported as one; the second posted message then just
        // takes another turn of the loop.
        if (t_arrived) {
            t_arrived = false;
            return Event::Arrival;
        }
    }
    return Event::Quit;
}

void HotplugMonitor::Wake() {
    HWND window = reinterpret_cast<HWND>(window_.load());
    if (window != nullptr) {
        PostMessageA(window, WM_QUIT, 0, 0);
    }
}

void HotplugMonitor::Close() {
    if (notification_ != 0) {
        UnregisterDeviceNotification(reinterpret_cast<HDEVNOTIFY>(notification_));
        notification_ = 0;
    }
    // The exchange hides the window from later Wake calls before it is destroyed, and makes a
    // second Close harmless.
    HWND window = reinterpret_cast<HWND>(window_.exchange(0));
    if (window != nullptr) {
        DestroyWindow(window);
        UnregisterClassA(kClassName, GetModuleHandleA(nullptr));
    }
}

} // namespace orvane::platform
