// Counts heap allocations made through the global operator new, in this process.
// On Linux a driver library loaded into the process is counted too (its operator new
// resolves to the executable's); a Windows DLL with its own static runtime is not.
#pragma once

#include <cstdint>

namespace orvane::test {

uint64_t AllocationCount();
// Only those the calling thread made (the frame's own, without the driver's worker threads).
uint64_t ThreadAllocationCount();

// True where allocations made inside a loaded driver library are visible to the counter.
bool AllocationsInLoadedLibrariesAreCounted();

} // namespace orvane::test
