// The run-time choice between the scalar and the vector forms of a hot loop (the
// picture conversion, the stretching blit): the fastest form the processor runs, unless
// one is forced for every run that starts afterwards (tests, benchmarks).
#pragma once

#include <atomic>
#include <cstdint>

namespace core {

// The forms, narrowest first. kAuto: the fastest one this processor supports.
enum class SimdPath { kAuto, kScalar, kSse2, kAvx2 };

// Whether this processor can run the path (kAuto and kScalar always).
bool SimdPathSupported(SimdPath path);
// Whether this processor executes 256-bit vector operations as two 128-bit halves
// (AMD before Zen 2, Hygon): there the AVX2 form does the SSE2 form's work with more
// instructions, so kAuto prefers SSE2.
bool ProcessorSplitsWideVectors();
// The same decision from a 12-character CPUID vendor string and the processor
// signature (CPUID leaf 1, eax).
bool SignatureSplitsWideVectors(const char* vendor, uint32_t signature);
// The fastest path for a loop whose widest form is `widest`: AVX2 where it runs at full
// width, else SSE2, else scalar, never wider than `widest`. Never kAuto.
SimdPath BestSimdPath(SimdPath widest);

// One loop's choice. Any thread: a single atomic word, read at the start of each run.
class SimdPathChoice {
public:
    explicit constexpr SimdPathChoice(SimdPath widest) : m_widest(widest) {}
    SimdPathChoice(const SimdPathChoice&) = delete;
    SimdPathChoice& operator=(const SimdPathChoice&) = delete;

    // Forces `path` (kAuto: the fastest again). False, changing nothing, when the
    // processor cannot run it or the loop has no such form.
    bool Force(SimdPath path);
    // The path a run that starts now takes; never kAuto.
    SimdPath Active() const;

private:
    const SimdPath m_widest;
    std::atomic<SimdPath> m_forced{SimdPath::kAuto};
};

} // namespace core
