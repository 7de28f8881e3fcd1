// orvane-vm-win-probe: what Windows (here Wine in the guest) reports of the devices the driver
// looks for, printed one fact a line so that the scenarios can judge it and the logs show it.
//   hid                 every HID interface: "hid VID PID PATH"
//   ports               every COM-port interface: "port NAME hwid=FIRST-HARDWARE-ID"
//   scan VID PID        the driver's own board scan: "scan NAME" per port it finds, then "scan end"
//   hidapi VID PID      hidapi's view: "enum PATH" per device hid_enumerate lists, then what
//                       hid_open gives ("open ok", or "open failed: HID_ERROR")
//   write COMn TEXT     TEXT and a line feed written to the port, plainly: "write N" or "write failed E"
//   handles EXE         the open handles of the one running process of that name, from its handle
//                       table: "handles N" and "kinds KIND=N ..."
//   watch SECONDS       a message-only window registered for COM-port arrivals (as the driver's
//                       hot-plug watcher is) and for every interface class: "arrival CLASS NAME"
//                       per arrival, "ready" once registered, "watch end" after SECONDS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <windows.h>
#include <dbt.h>
#include <tlhelp32.h>
// MinGW's header declares these without C linkage.
extern "C" {
#include <hidsdi.h>
}
#include <setupapi.h>

#include "hidapi.h"
#include "platform/serial_enumeration.h"
#include "tests/support/handle_table.h"

namespace {

// Answers one question per run about what Windows says of the devices: main picks a probe by the
// first argument, and the probe prints its facts to stdout and returns the exit status. Status 0
// means the probe ran to its end, 1 that a step it depends on failed, and 2 that the arguments fit
// no probe. The probes don't call one another; they share the two text helpers and this interface
// class, by which ListPorts finds ports and Watch registers for their arrivals.
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// The first two bytes of Data4 form the fourth group and the other six the last, so
// kComPortInterface prints as {86E0D1E0-8089-11D0-9CE4-08003E301F73}. That is 38 characters and a
// terminator, which fits the 40-byte buffer.
std::string GuidText(const GUID &guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1],
                  guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return text;
}

// The text must end in a null, since the length -1 makes the call look for it. The buffer starts
// zeroed and its last byte is withheld from the call, so the result is terminated even when the
// conversion fails for want of room.
std::string Narrow(const wchar_t *text) {
    char buffer[512] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, sizeof(buffer) - 1, nullptr, nullptr);
    return buffer;
}

// An interface whose path cannot be fetched is skipped, while one that cannot be opened is still
// listed, with zero ids. Only a failure to get the device set gives status 1.
int ListHid() {
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsW(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        std::printf("hid: SetupDiGetClassDevs failed (%lu)\n", GetLastError());
        return 1;
    }
    SP_DEVICE_INTERFACE_DATA item;
    // There is no count to ask for beforehand: the index rises until the enumeration call fails,
    // which is how the end of the set shows.
    for (DWORD index = 0;; ++index) {
        item.cbSize = sizeof(item);
        if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid, index, &item)) {
            break;
        }
        // The path runs on past the one-character array that ends the structure, so the structure
        // is laid over a larger buffer, aligned for it. cbSize must be the size of the fixed
        // structure, not of the buffer, or the call refuses it. After the 4-byte size field, 1020
        // bytes are left for the path: 510 wide characters with the terminator.
        alignas(8) unsigned char buffer[1024] = {};
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer);
        detail->cbSize = sizeof(*detail);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &item, detail, sizeof(buffer), nullptr, nullptr)) {
            continue;
        }
        // Asking for no access rights is enough to read the attributes, and lets devices be
        // queried that would refuse to be opened for reading or writing.
        HANDLE device =
            CreateFileW(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        HIDD_ATTRIBUTES attributes;
        // Zeroed so that a device that could not be opened prints as "hid 0000 0000 PATH" instead
        // of with stray values.
        std::memset(&attributes, 0, sizeof(attributes));
        attributes.Size = sizeof(attributes);
        if (device != INVALID_HANDLE_VALUE) {
            HidD_GetAttributes(device, &attributes);
            CloseHandle(device);
        }
        std::printf("hid %04X %04X %s\n", attributes.VendorID, attributes.ProductID,
                    Narrow(detail->DevicePath).c_str());
    }
    SetupDiDestroyDeviceInfoList(set);
    std::printf("hid end\n");
    return 0;
}

// The set is chosen by interface class but walked by device, because the hardware id and the port
// name both belong to the device.
int ListPorts() {
    HDEVINFO set = SetupDiGetClassDevsA(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) {
        std::printf("ports: SetupDiGetClassDevs failed (%lu)\n", GetLastError());
        return 1;
    }
    SP_DEVINFO_DATA info;
    for (DWORD index = 0;; ++index) {
        std::memset(&info, 0, sizeof(info));
        info.cbSize = sizeof(info);
        if (!SetupDiEnumDeviceInfo(set, index, &info)) {
            break;
        }
        char hardwareId[256] = {};
        // The property is a list of null-terminated strings, most specific first, so printing it
        // with %s shows the first alone. The whole list has to fit, though: one longer than 255
        // bytes fails with error 122 and prints as "(none: 122)".
        if (!SetupDiGetDeviceRegistryPropertyA(set, &info, SPDRP_HARDWAREID, nullptr,
                                               reinterpret_cast<PBYTE>(hardwareId), sizeof(hardwareId) - 1, nullptr)) {
            std::snprintf(hardwareId, sizeof(hardwareId), "(none: %lu)", GetLastError());
        }
        char portName[64] = {};
        // The port name is a value in the device's hardware key, which DIREG_DEV selects. Failure
        // comes back as INVALID_HANDLE_VALUE, not null; the name then stays empty and prints as
        // "(none)".
        HKEY key = SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key != INVALID_HANDLE_VALUE) {
            // One byte less than the buffer, because a registry string need not be stored with its
            // terminator.
            DWORD size = sizeof(portName) - 1;
            RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<LPBYTE>(portName), &size);
            RegCloseKey(key);
        }
        std::printf("port %s hwid=%s\n", portName[0] ? portName : "(none)", hardwareId);
    }
    SetupDiDestroyDeviceInfoList(set);
    std::printf("ports end\n");
    return 0;
}

// The ids are read as hexadecimal, with or without 0x, so "10" means 16; text that is no number
// gives 0. Each port found also gets a "serial" line. Finding no port is not an error: only "scan
// end" is printed and the status is 0.
int Scan(const char *vendor, const char *product) {
    for (const orvane::platform::UsbSerialPort &port : orvane::platform::ListUsbSerialPorts(
             static_cast<uint16_t>(std::strtoul(vendor, nullptr, 16)),
             static_cast<uint16_t>(std::strtoul(product, nullptr, 16)), std::string())) {
        std::printf("scan %s\n", port.port.c_str());
        std::printf("serial %s %s\n", port.port.c_str(), port.usbSerial.empty() ? "(none)" : port.usbSerial.c_str());
    }
    std::printf("scan end\n");
    return 0;
}

// Listing and opening are tried independently, so a device can be listed and still fail to open.
// The exit status follows the open alone.
int HidapiOpen(const char *vendorText, const char *productText) {
    const auto vendor = static_cast<unsigned short>(std::strtoul(vendorText, nullptr, 16));
    const auto product = static_cast<unsigned short>(std::strtoul(productText, nullptr, 16));
    if (hid_init() != 0) {
        std::printf("init failed: %s\n", Narrow(hid_error(nullptr)).c_str());
        return 1;
    }
    hid_device_info *list = hid_enumerate(vendor, product);
    for (hid_device_info *item = list; item != nullptr; item = item->next) {
        std::printf("enum %s\n", item->path);
    }
    hid_free_enumeration(list);
    hid_device *device = hid_open(vendor, product, nullptr);
    if (device == nullptr) {
        // The error text belongs to hidapi, so it is fetched and converted before hid_exit.
        std::printf("open failed: %s\n", Narrow(hid_error(nullptr)).c_str());
    } else {
        std::printf("open ok\n");
        hid_close(device);
    }
    hid_exit();
    return device == nullptr ? 1 : 0;
}

// The status is 1 only when the port cannot be opened; the result of the write itself is told by
// the printed line.
int WritePort(const char *port, const char *text) {
    const std::string path = std::string("\\\\.\\") + port;
    // Serial ports have to be opened with share mode 0, so this fails while another process holds
    // the port.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::printf("open failed %lu\n", GetLastError());
        return 1;
    }
    // The settings are read and printed but never set: the write goes out under whatever the port
    // already has.
    DCB dcb;
    std::memset(&dcb, 0, sizeof(dcb));
    dcb.DCBlength = sizeof(dcb);
    GetCommState(handle, &dcb);
    std::printf("dcb baud=%lu outx=%d inx=%d cts=%d dsr=%d dtr=%d rts=%d\n", dcb.BaudRate, dcb.fOutX, dcb.fInX,
                dcb.fOutxCtsFlow, dcb.fOutxDsrFlow, dcb.fDtrControl, dcb.fRtsControl);
    const std::string line = std::string(text) + "\n";
    DWORD written = 0;
    // The handle is not overlapped, so the call returns when the write is finished. The count
    // includes the line feed: "abc" written in full gives "write 4".
    if (WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        std::printf("write %lu\n", written);
    } else {
        std::printf("write failed %lu\n", GetLastError());
    }
    CloseHandle(handle);
    return 0;
}

int Handles(const char *exe) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        std::printf("handles: no process list (%lu)\n", GetLastError());
        return 1;
    }
    PROCESSENTRY32 entry;
    // Process32First fails unless the size is filled in first.
    entry.dwSize = sizeof(entry);
    DWORD found = 0;
    int matches = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry)) {
        // Case is ignored, and the name is compared without any path. The id kept is that of the
        // last match, which is used only when it was the sole one.
        if (_stricmp(entry.szExeFile, exe) == 0) {
            found = entry.th32ProcessID;
            ++matches;
        }
    }
    CloseHandle(snapshot);
    if (matches != 1) {
        std::printf("handles: %d processes named %s\n", matches, exe);
        return 1;
    }
    // DuplicateHandle needs this right on the process it copies from. OpenProcess reports failure
    // with null, unlike the snapshot call above.
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, found);
    if (process == nullptr) {
        std::printf("handles: cannot open process %lu (%lu)\n", found, GetLastError());
        return 1;
    }
    // Counted are the handles still open when their kind is asked: one the process opened and
    // closed while the table was read (a control-pipe instance) is not one it keeps.
    std::map<std::string, int> kinds;
    int kept = 0;
    for (const orvane::test::OpenHandle &handle :
         orvane::test::ListOpenHandlesOf(reinterpret_cast<uintptr_t>(process))) {
        HANDLE copy = nullptr;
        // A handle value means something only inside its own process, so each is copied into this
        // one before its kind is asked. With DUPLICATE_SAME_ACCESS the access argument 0 is
        // ignored. Of 120 listed handles with 3 that cannot be copied, 117 are reported, and the
        // kinds add up to 117.
        if (DuplicateHandle(process, reinterpret_cast<HANDLE>(handle.value), GetCurrentProcess(), &copy, 0, FALSE,
                            DUPLICATE_SAME_ACCESS)) {
            ++kinds[orvane::test::HandleTypeName(reinterpret_cast<uintptr_t>(copy))];
            ++kept;
            // Closed at once, since a copy would otherwise keep the object alive after the other
            // process lets go of it.
            CloseHandle(copy);
        }
    }
    CloseHandle(process);
    std::printf("handles %d\nkinds", kept);
    // The map is sorted by name, so the kinds come in the same order on every run and two outputs
    // can be compared.
    for (const auto &[kind, count] : kinds) {
        std::printf(" %s=%d", kind.c_str(), count);
    }
    std::printf("\n");
    return 0;
}

// Some device changes carry no data and have lParam 0; these are passed over. Events other than an
// arrival or a completed removal are printed as "change".
LRESULT CALLBACK WatchProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && lParam != 0) {
        const auto *header = reinterpret_cast<const DEV_BROADCAST_HDR *>(lParam);
        const char *what = wParam == DBT_DEVICEARRIVAL          ? "arrival"
                           : wParam == DBT_DEVICEREMOVECOMPLETE ? "removal"
                                                                : "change";
        // The common header has to be read first: its type tells which structure really lies
        // behind lParam, and only the interface one has a class and a name.
        if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
            const auto *item = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W *>(lParam);
            std::printf("%s %s %s\n", what, GuidText(item->dbcc_classguid).c_str(), Narrow(item->dbcc_name).c_str());
        } else {
            std::printf("%s type=%lu\n", what, static_cast<unsigned long>(header->dbch_devicetype));
        }
        std::fflush(stdout);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int Watch(const char *seconds) {
    WNDCLASSW windowClass;
    std::memset(&windowClass, 0, sizeof(windowClass));
    windowClass.lpfnWndProc = WatchProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"OrvaneVmProbe";
    RegisterClassW(&windowClass);
    // A message-only window gets no broadcast messages, so it hears of devices only through the
    // registrations below.
    HWND window =
        CreateWindowExW(0, L"OrvaneVmProbe", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr) {
        std::printf("watch: CreateWindowEx failed (%lu)\n", GetLastError());
        return 1;
    }
    DEV_BROADCAST_DEVICEINTERFACE_W filter;
    std::memset(&filter, 0, sizeof(filter));
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kComPortInterface;
    // A failed registration is printed but does not end the watch, so the other one can still
    // deliver.
    if (RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) == nullptr) {
        std::printf("watch: COM-port registration failed (%lu)\n", GetLastError());
    }
    // The added flag makes the system ignore the class in the filter, so the same filter serves
    // for every class.
    if (RegisterDeviceNotificationW(window, &filter,
                                    DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) == nullptr) {
        std::printf("watch: all-classes registration failed (%lu)\n", GetLastError());
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const DWORD end = GetTickCount() + static_cast<DWORD>(std::strtoul(seconds, nullptr, 10) * 1000);
    MSG message;
    // The signed difference stays right when the tick count wraps to 0: with end at 0x100 and the
    // count at 0xFFFFFF00 it is 512 ms. This holds for spans under 2^31 ms, about 24 days.
    while (static_cast<LONG>(end - GetTickCount()) > 0) {
        // Fetching messages on this thread is what lets WatchProc run; notifications sent to the
        // window are delivered inside the PeekMessageW call itself.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&message);
        }
        // Sleeps until a message comes, but for 100 ms at most, so that the deadline is checked
        // even when no device changes.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    std::printf("watch end\n");
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Unbuffered, so each line reaches a pipe or log as it is printed, even if the probe is killed
    // later.
    setvbuf(stdout, nullptr, _IONBF, 0);
    std::string what = argc > 1 ? argv[1] : "";
    if (what == "hid") {
        return ListHid();
    }
    if (what == "ports") {
        return ListPorts();
    }
    // Two arguments must follow the word; with fewer, no branch matches and the usage text is
    // printed.
    if (what == "scan" && argc > 3) {
        return Scan(argv[2], argv[3]);
    }
    if (what == "hidapi" && argc > 3) {
        return HidapiOpen(argv[2], argv[3]);
    }
    if (what == "write" && argc > 3) {
        return WritePort(argv[2], argv[3]);
    }
    if (what == "handles" && argc > 2) {
        return Handles(argv[2]);
    }
    if (what == "watch" && argc > 2) {
        return Watch(argv[2]);
    }
    std::fprintf(stderr, "usage: orvane-vm-win-probe hid | ports | scan VID PID | hidapi VID PID | write COMn TEXT | "
                         "handles EXE | watch SECONDS\n");
    return 2;
}
