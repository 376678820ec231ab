// Helpers for StreamDecoder tests: a settable test clock and queue draining.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Clock.h"
#include "core/RingBuffer.h"

namespace streamtest {

// A clock the test moves by hand.
struct FakeClock {
    uint32_t now = 0;
    platform::Clock Get() { return platform::Clock{[](void* c) { return static_cast<FakeClock*>(c)->now; }, this}; }
};

inline std::vector<uint8_t> Drain(RingBuffer& q)
{
    std::vector<uint8_t> out(size_t(q.GetUsed()));
    int32_t taken = 0;
    q.Read(out.data(), int32_t(out.size()), &taken);
    out.resize(size_t(taken));
    return out;
}

} // namespace streamtest
