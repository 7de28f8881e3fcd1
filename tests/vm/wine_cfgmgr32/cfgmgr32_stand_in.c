// A stand-in for cfgmgr32.dll, loaded only by the Windows programs of the virtual-machine pass:
// Wine 8.0's cfgmgr32 has no CM_Get_Device_Interface_PropertyW (so hidapi's hid_init fails) and
// its CM_Get_Device_Interface_List_SizeW is a stub (so hidapi's hid_enumerate finds nothing).
// The two interface lists are built from SetupAPI, which Wine implements; the property answers as
// Windows does for one the interface lacks, which hidapi takes as "no bus details". The rest is
// forwarded to Wine's own functions. Nothing of the shipped driver changes.
#include <windows.h>
#include <setupapi.h>

#define CR_SUCCESS 0x00000000
#define CR_BUFFER_SMALL 0x0000001A
#define CR_NO_SUCH_VALUE 0x00000025
#define CR_INVALID_POINTER 0x00000003
#define CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES 0x00000001

// Writes the double-null list of interface paths of the class into buffer (when it is not null)
// and returns its length in characters.
static ULONG InterfaceList(const GUID *guid, ULONG flags, WCHAR *buffer, ULONG capacity, BOOL *fits) {
    DWORD setFlags = DIGCF_DEVICEINTERFACE;
    if ((flags & CM_GET_DEVICE_INTERFACE_LIST_ALL_DEVICES) == 0) {
        setFlags |= DIGCF_PRESENT;
    }
    ULONG length = 0;
    *fits = TRUE;
    HDEVINFO set = SetupDiGetClassDevsW(guid, NULL, NULL, setFlags);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVICE_INTERFACE_DATA item;
        for (DWORD index = 0;; ++index) {
            item.cbSize = sizeof(item);
            if (!SetupDiEnumDeviceInterfaces(set, NULL, guid, index, &item)) {
                break;
            }
            union {
                SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
                BYTE bytes[2048];
            } data;
            data.detail.cbSize = sizeof(data.detail);
            if (!SetupDiGetDeviceInterfaceDetailW(set, &item, &data.detail, sizeof(data), NULL, NULL)) {
                continue;
            }
            ULONG size = (ULONG)lstrlenW(data.detail.DevicePath) + 1;
            if (buffer != NULL && length + size < capacity) {
                CopyMemory(buffer + length, data.detail.DevicePath, size * sizeof(WCHAR));
            } else if (buffer != NULL) {
                *fits = FALSE;
            }
            length += size;
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    if (buffer != NULL && length < capacity) {
        buffer[length] = L'\0';
    } else if (buffer != NULL) {
        *fits = FALSE;
    }
    return length + 1;
}

__declspec(dllexport) DWORD WINAPI
    CM_Get_Device_Interface_List_SizeW(ULONG *size, GUID *guid, WCHAR *device, ULONG flags) {
    (void)device;
    if (size == NULL || guid == NULL) {
        return CR_INVALID_POINTER;
    }
    BOOL fits;
    *size = InterfaceList(guid, flags, NULL, 0, &fits);
    return CR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    CM_Get_Device_Interface_ListW(GUID *guid, WCHAR *device, WCHAR *buffer, ULONG capacity, ULONG flags) {
    (void)device;
    if (guid == NULL || buffer == NULL || capacity == 0) {
        return CR_INVALID_POINTER;
    }
    BOOL fits;
    InterfaceList(guid, flags, buffer, capacity, &fits);
    return fits ? CR_SUCCESS : CR_BUFFER_SMALL;
}

__declspec(dllexport) DWORD WINAPI CM_Get_Device_Interface_PropertyW(const WCHAR *path, const void *key, ULONG *type,
                                                                     BYTE *buffer, ULONG *size, ULONG flags) {
    (void)path;
    (void)key;
    (void)type;
    (void)buffer;
    (void)size;
    (void)flags;
    return CR_NO_SUCH_VALUE;
}
