// Counts the program's heap allocations, so that a test can show a path makes none.
#pragma once

#include <cstdint>

namespace test_support {

// Allocations through operator new so far, on every thread.
int64_t AllocationCount();

} // namespace test_support
