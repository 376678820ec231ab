// Bounded waits on a condition.
#include "tests/support/WaitFor.h"

#include <chrono>
#include <thread>

namespace test_support {

bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs)
{
    // The machine's steady clock, not the library's tick counter, which tests move to
    // run it through its wrap.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace test_support
