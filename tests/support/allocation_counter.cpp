/*
 * Replaces the global operator new and delete so that each request adds one to a process-wide
 * total and to a total of the calling thread before memory is taken from malloc or aligned_alloc.
 * The delete forms all end in std::free, which takes memory from either. Deleting lowers neither
 * total, so a caller measures a stretch of code by the difference between two readings.
 */
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Constant-initialized, so allocations made by other files' static initializers already count.
// Relaxed order is enough because no other data is published through the total.
std::atomic<uint64_t> g_allocations{0};
thread_local uint64_t t_allocations = 0;

void *Allocate(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    // malloc(0) may return null, which would be taken for exhausted memory below, while operator
    // new must return a non-null pointer even for size 0.
    if (size == 0) {
        size = 1;
    }
    void *p = std::malloc(size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

#if !defined(_WIN32)
// MinGW has no aligned_alloc; the aligned forms stay with the runtime there.
void *AllocateAligned(std::size_t size, std::align_val_t alignment) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    ++t_allocations;
    std::size_t align = static_cast<std::size_t>(alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc traditionally requires: size 20
    // at alignment 16 gives 35 / 16 * 16 = 32. Size 0 stays 0 and is replaced by one full
    // alignment below.
    std::size_t rounded = (size + align - 1) / align * align;
    void *p = std::aligned_alloc(align, rounded == 0 ? align : rounded);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}
#endif
} // namespace

void *operator new(std::size_t size) {
    return Allocate(size);
}
void *operator new[](std::size_t size) {
    return Allocate(size);
}
void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    // Allocate reports failure by throwing; an exception leaving this noexcept function would end
    // the process, so it becomes null here.
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return Allocate(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete[](void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

#if !defined(_WIN32)
void *operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAligned(size, alignment);
}
void operator delete(void *p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
#endif

namespace orvane::test {

uint64_t AllocationCount() {
    return g_allocations.load(std::memory_order_relaxed);
}

uint64_t ThreadAllocationCount() {
    return t_allocations;
}

bool AllocationsInLoadedLibrariesAreCounted() {
#if defined(_WIN32)
    return false;
#else
    return true;
#endif
}

} // namespace orvane::test
