// This process's open handles on Windows, found by asking the handle table about each value in
// turn: Wine's GetProcessHandleCount answers 0, so a count from it could never show a leak.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::test {

struct OpenHandle {
    uintptr_t value = 0;
    bool inheritable = false;
};

// The kind of object behind a handle ("Event", "File", ...), or "?" when it cannot be told.
std::string HandleTypeName(uintptr_t value);

// Every open handle of this process (none on platforms without handles).
std::vector<OpenHandle> ListOpenHandles();

// Every open handle of another process, given a handle to it with PROCESS_DUP_HANDLE access
// (none on platforms without handles): each value is found by duplicating it into this process.
std::vector<OpenHandle> ListOpenHandlesOf(uintptr_t process);

// How many there are, or -1 where the platform has no handles.
long CountOpenHandles();

} // namespace orvane::test
