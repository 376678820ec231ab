// Replaces the global operator new and delete of a test program with ones that can
// fail the nth allocation of one thread (FailingAllocator.h).
#include "tests/platform/FailingAllocator.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-locals: no constructor runs on first use, so operator new may read them.
thread_local int t_failAt = 0; // 0: not armed
thread_local int t_seen = 0;
thread_local bool t_failed = false;

void* Take(std::size_t bytes)
{
    if (t_failAt > 0 && ++t_seen == t_failAt) {
        t_failed = true;
        return nullptr;
    }
    return std::malloc(bytes ? bytes : 1);
}

void* TakeOrThrow(std::size_t bytes)
{
    if (void* p = Take(bytes))
        return p;
    throw std::bad_alloc();
}

} // namespace

void test_support::FailNthAllocation(int nth)
{
    t_failAt = nth;
    t_seen = 0;
    t_failed = false;
}

int test_support::AllocationsSeen() { return t_seen; }

bool test_support::AllocationFailed() { return t_failed; }

void* operator new(std::size_t bytes) { return TakeOrThrow(bytes); }
void* operator new[](std::size_t bytes) { return TakeOrThrow(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept { return Take(bytes); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
