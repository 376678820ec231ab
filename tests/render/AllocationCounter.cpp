// Replaces the global operator new and delete of a test program with counting ones.
#include "tests/render/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// Relaxed order is enough for this counter: it is a plain total, and no thread reads other data on
// the strength of it. It is constant-initialised, so it is ready even for allocations made by
// other files' static constructors.
std::atomic<int64_t> g_allocations{0};

void* Take(std::size_t bytes)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing forms would take for exhausted memory, so an
    // empty request asks for one byte.
    return std::malloc(bytes ? bytes : 1);
}
} // namespace

int64_t test_support::AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }

void* operator new(std::size_t bytes)
{
    if (void* p = Take(bytes))
        return p;
    throw std::bad_alloc();
}

void* operator new[](std::size_t bytes)
{
    if (void* p = Take(bytes))
        return p;
    throw std::bad_alloc();
}

void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
// Take uses malloc, so each form of delete must use free. Releasing memory does not lower the
// count.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
