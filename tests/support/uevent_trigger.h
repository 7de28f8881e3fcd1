// A real kernel uevent for tests (Linux, root): writing an action such as "add" to a device's
// uevent file makes the kernel announce that device again.
#pragma once

#include <cstdio>

namespace orvane::test {

inline bool TriggerUevent(const char *path, const char *action) {
    FILE *file = std::fopen(path, "w");
    if (file == nullptr) {
        return false;
    }
    bool ok = std::fputs(action, file) >= 0;
    return std::fclose(file) == 0 && ok;
}

} // namespace orvane::test
