#include "platform/serial_enumeration.h"

#include <cstdio>
#include <cstring>
#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include "platform/locale_free_text.h"

namespace orvane::platform {

namespace {
// GUID_DEVINTERFACE_COMPORT.
const GUID kComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// The port's own node is the USB device for a device with one function; for one function of a
// composite device (the ESP32's serial and JTAG) the USB device is its parent.
std::string UsbSerialOf(DEVINST node, uint16_t vendor, uint16_t product) {
    for (int level = 0; level < 2; ++level) {
        char id[MAX_DEVICE_ID_LEN + 1] = {};
        if (CM_Get_Device_IDA(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) {
            return std::string();
        }
        if (std::optional<std::string> serial = UsbSerialFromInstanceId(id, vendor, product)) {
            return *serial;
        }
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            return std::string();
        }
        node = parent;
    }
    return std::string();
}
} // namespace

std::vector<UsbSerialPort> ListUsbSerialPorts(uint16_t vendor, uint16_t product, const std::string &) {
    std::vector<UsbSerialPort> ports;
    HDEVINFO devices =
        SetupDiGetClassDevsA(&kComPortInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (devices == INVALID_HANDLE_VALUE) {
        return ports;
    }
    char pattern[32];
    std::snprintf(pattern, sizeof(pattern), "VID_%04X&PID_%04X", static_cast<unsigned>(vendor),
                  static_cast<unsigned>(product));
    SP_DEVINFO_DATA info;
    for (DWORD index = 0;; ++index) {
        std::memset(&info, 0, sizeof(info));
        info.cbSize = sizeof(info);
        if (!SetupDiEnumDeviceInfo(devices, index, &info)) {
            break;
        }
        char hardwareId[256] = {};
        // One byte kept back, so the first string of the list always ends inside the buffer.
        if (!SetupDiGetDeviceRegistryPropertyA(devices, &info, SPDRP_HARDWAREID, nullptr,
                                               reinterpret_cast<PBYTE>(hardwareId), sizeof(hardwareId) - 1, nullptr)) {
            continue;
        }
        // Only a to z: under a Turkish locale toupper('i') is not 'I'.
        for (char *c = hardwareId; *c != '\0'; ++c) {
            *c = AsciiUpper(*c);
        }
        if (std::strstr(hardwareId, pattern) == nullptr) {
            continue;
        }
        HKEY key = SetupDiOpenDevRegKey(devices, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE) {
            continue;
        }
        char portName[16] = {};
        DWORD size = sizeof(portName) - 1;
        LONG result = RegQueryValueExA(key, "PortName", nullptr, nullptr, reinterpret_cast<LPBYTE>(portName), &size);
        RegCloseKey(key);
        if (result == ERROR_SUCCESS && portName[0] != '\0') {
            ports.push_back({portName, UsbSerialOf(info.DevInst, vendor, product)});
        }
    }
    SetupDiDestroyDeviceInfoList(devices);
    return ports;
}

} // namespace orvane::platform
