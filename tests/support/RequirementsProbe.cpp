// A test that always lacks what it needs, run by CTest with and without
// MP4_REQUIRE_ALL: it must skip on a developer's run and fail on CI's.
#include "tests/support/Requirements.h"

#include <gtest/gtest.h>

namespace {

TEST(RequirementsProbe, LacksWhatItNeeds)
{
    MP4_SKIP_FOR_MISSING("a tool that never exists, on purpose");
    ADD_FAILURE() << "the test went on past its skip";
}

} // namespace
