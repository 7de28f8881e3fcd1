#include "tests/support/handle_table.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace orvane::test {

std::vector<OpenHandle> ListOpenHandles() {
    std::vector<OpenHandle> open;
#if defined(_WIN32)
    // Handle values are multiples of 4, handed out lowest free first. The probe goes on to at
    // least four times the highest value it found, so that holes left by closed handles do not
    // end it early.
    uintptr_t limit = 4096;
    uintptr_t highest = 0;
    uintptr_t value = 4;
    for (;;) {
        for (; value < limit; value += 4) {
            DWORD flags = 0;
            if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
                open.push_back({value, (flags & HANDLE_FLAG_INHERIT) != 0});
                highest = value;
            }
        }
        if (highest * 4 < limit) {
            break;
        }
        limit *= 2;
    }
#endif
    return open;
}

long CountOpenHandles() {
#if defined(_WIN32)
    return static_cast<long>(ListOpenHandles().size());
#else
    return -1;
#endif
}

} // namespace orvane::test
