// Reading what a byte queue (the intake's ring buffers) holds, for checks on what an
// intake queued. A template on the queue so that it follows the queue wherever it lives.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// Takes every byte the queue holds.
template <class Queue> std::vector<uint8_t> Drain(Queue& queue)
{
    std::vector<uint8_t> out(static_cast<size_t>(queue.GetUsed()));
    int32_t taken = 0;
    queue.Read(out.data(), static_cast<int32_t>(out.size()), &taken);
    out.resize(static_cast<size_t>(taken));
    return out;
}

// Every byte the queue holds, left in it.
template <class Queue> std::vector<uint8_t> Peek(Queue& queue)
{
    std::vector<uint8_t> out = Drain(queue);
    queue.Unread(static_cast<int32_t>(out.size()));
    return out;
}

} // namespace test_support
