// Waiting in a test on something another thread or process brings about: a condition
// looked at again and again up to a bound that is only a safety net against a hang.
#pragma once

#include <cstdint>
#include <functional>

namespace test_support {

// The bound of a wait for something that must happen: generous enough for a sanitizer
// build on two busy processors.
inline constexpr uint32_t kPatienceMs = 30000;

// Whether `condition` became true within `timeoutMs`, looking every millisecond.
bool WaitFor(const std::function<bool()>& condition, uint32_t timeoutMs = kPatienceMs);

} // namespace test_support
