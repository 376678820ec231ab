// Helpers for StreamDecoder tests: a settable test clock and queue draining.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Clock.h"
#include "core/RingBuffer.h"
#include "tests/support/QueueDrain.h"

namespace streamtest {

// A clock the test moves by hand.
struct FakeClock {
    uint32_t now = 0;
    platform::Clock Get()
    {
        return platform::Clock{[](void* c) { return static_cast<FakeClock*>(c)->now; }, this};
    }
};

using test_support::Drain;

} // namespace streamtest
