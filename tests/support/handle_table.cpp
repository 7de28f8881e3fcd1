/*
 * Finds open handles on Windows by trying candidate values in turn: one shared loop walks the
 * values, and a callback decides whether each is open. For this process the callback reads the
 * handle's flags; for another it tries to duplicate the value. Elsewhere the lists are empty, the
 * type name is "?" and the count is -1. A list is no atomic snapshot, since handles may open or
 * close during the walk.
 */
#include "tests/support/handle_table.h"

#if defined(_WIN32)
#include <windows.h>
#include <winternl.h>
#endif

namespace orvane::test {

#if defined(_WIN32)
namespace {

// Handle values are multiples of 4, handed out lowest free first. The probe goes on to at least
// four times the highest value it found, so that holes left by closed handles do not end it early.
template <typename IsOpen> std::vector<OpenHandle> Probe(IsOpen isOpen) {
    std::vector<OpenHandle> open;
    uintptr_t limit = 4096;
    uintptr_t highest = 0;
    uintptr_t value = 4;
    for (;;) {
        for (; value < limit; value += 4) {
            bool inheritable = false;
            if (isOpen(value, inheritable)) {
                open.push_back({value, inheritable});
                highest = value;
            }
        }
        // With 1200 as the highest, 4800 is not below 4096, so the limit doubles to 8192 and the
        // walk resumes at 4096; then 4800 < 8192 ends it.
        if (highest * 4 < limit) {
            break;
        }
        limit *= 2;
    }
    return open;
}

} // namespace
#endif

std::vector<OpenHandle> ListOpenHandles() {
#if defined(_WIN32)
    return Probe([](uintptr_t value, bool &inheritable) {
        DWORD flags = 0;
        if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            return false;
        }
        inheritable = (flags & HANDLE_FLAG_INHERIT) != 0;
        return true;
    });
#else
    return {};
#endif
}

std::vector<OpenHandle> ListOpenHandlesOf(uintptr_t process) {
#if defined(_WIN32)
    // The flag is left alone, so entries of another process have `inheritable` false whatever the
    // handle's real setting.
    return Probe([process](uintptr_t value, bool &) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(reinterpret_cast<HANDLE>(process), reinterpret_cast<HANDLE>(value), GetCurrentProcess(),
                             &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            return false;
        }
        // Closed at once, or the probe would fill this process's own table with copies.
        CloseHandle(copy);
        return true;
    });
#else
    (void)process;
    return {};
#endif
}

std::string HandleTypeName(uintptr_t value) {
#if defined(_WIN32)
    using QueryObject = NTSTATUS(NTAPI *)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    static const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryObject")));
    constexpr ULONG kObjectTypeInformation = 2;
    alignas(8) unsigned char buffer[512];
    ULONG length = 0;
    if (query == nullptr ||
        query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, buffer, sizeof(buffer), &length) != 0) {
        return "?";
    }
    const auto *name = reinterpret_cast<const UNICODE_STRING *>(buffer);
    std::string text;
    // Length is in bytes, not characters: "Event" has 10, giving 5 turns.
    for (USHORT i = 0; i < name->Length / 2; ++i) {
        const wchar_t c = name->Buffer[i];
        text += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
#else
    (void)value;
    return "?";
#endif
}

long CountOpenHandles() {
#if defined(_WIN32)
    return static_cast<long>(ListOpenHandles().size());
#else
    return -1;
#endif
}

} // namespace orvane::test
