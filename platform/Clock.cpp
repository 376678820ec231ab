// Tick count from the monotonic clock, truncated to 32 bits: it wraps every 49.7 days,
// which every user survives by comparing ticks as unsigned 32-bit differences.
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {

namespace {
std::atomic<uint32_t> g_tickBias{0};
}

uint32_t TickCount()
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    return static_cast<uint32_t>(ms) + g_tickBias.load(std::memory_order_relaxed);
}

void SetTickBiasForTesting(uint32_t bias) { g_tickBias.store(bias, std::memory_order_relaxed); }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

} // namespace platform
