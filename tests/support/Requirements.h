// The one way a test gives up because the machine lacks something it needs (a tool,
// a display server, a processor feature). A run on a developer's machine skips the
// test; a run with MP4_REQUIRE_ALL set (scripts/test sets it, and so CI) fails it
// instead, so that a run which did less than the whole suite cannot pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

// Whether every test must run: MP4_REQUIRE_ALL set to anything but "" or "0".
inline bool RequireAll()
{
    const char* value = std::getenv("MP4_REQUIRE_ALL");
    return value && *value && std::strcmp(value, "0") != 0;
}

} // namespace test_support

// Ends the current test function here because `missing` (streamed text) is not
// available: a skip, or a failure under MP4_REQUIRE_ALL. Like GTEST_SKIP it returns
// from the function it is written in.
#define MP4_SKIP_FOR_MISSING(missing)                                                                                  \
    do {                                                                                                               \
        if (::test_support::RequireAll())                                                                              \
            GTEST_FAIL() << "MP4_REQUIRE_ALL is set and this test needs what is missing: " << missing;                 \
        else                                                                                                           \
            GTEST_SKIP() << missing;                                                                                   \
    } while (0)
