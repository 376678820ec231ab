// The processor's vector features and the choice of a loop's form by them.
#include "core/SimdPath.h"

#include <cpuid.h>

#include <cstring>

namespace core {

bool SignatureSplitsWideVectors(const char* vendor, uint32_t signature)
{
    const bool amd = std::memcmp(vendor, "AuthenticAMD", 12) == 0;
    const bool hygon = std::memcmp(vendor, "HygonGenuine", 12) == 0;
    if (!amd && !hygon)
        return false;
    const uint32_t baseFamily = (signature >> 8) & 0xFu;
    const uint32_t family = baseFamily == 0xFu ? baseFamily + ((signature >> 20) & 0xFFu) : baseFamily;
    const uint32_t model = ((signature >> 4) & 0xFu) | (baseFamily == 0xFu ? ((signature >> 12) & 0xF0u) : 0u);
    // Family 17h models below 30h (Zen, Zen+) and Hygon's 18h run every 256-bit
    // operation as two 128-bit halves, as do Bulldozer's 15h and the small cores of
    // 14h and 16h.
    return (family == 0x17 && model < 0x30) || family == 0x18 || (family >= 0x14 && family <= 0x16);
}

bool ProcessorSplitsWideVectors()
{
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    if (__get_cpuid(0, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    char vendor[12]; // the vendor string comes in ebx, edx, ecx
    std::memcpy(vendor, &ebx, 4);
    std::memcpy(vendor + 4, &edx, 4);
    std::memcpy(vendor + 8, &ecx, 4);
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0)
        return false;
    return SignatureSplitsWideVectors(vendor, eax);
}

bool SimdPathSupported(SimdPath path)
{
    switch (path) {
    case SimdPath::kAuto:
    case SimdPath::kScalar:
        return true;
    case SimdPath::kSse2:
        return __builtin_cpu_supports("sse2");
    case SimdPath::kAvx2:
        return __builtin_cpu_supports("avx2");
    }
    return false;
}

SimdPath BestSimdPath(SimdPath widest)
{
    // The processor does not change while the process runs: asked once.
    static const SimdPath best = [] {
        if (SimdPathSupported(SimdPath::kAvx2) && !ProcessorSplitsWideVectors())
            return SimdPath::kAvx2;
        if (SimdPathSupported(SimdPath::kSse2))
            return SimdPath::kSse2;
        return SimdPath::kScalar;
    }();
    if (widest == SimdPath::kAuto || best <= widest)
        return best;
    // The loop lacks the best form: its widest one, when the processor runs that.
    return SimdPathSupported(widest) ? widest : SimdPath::kScalar;
}

bool SimdPathChoice::Force(SimdPath path)
{
    if (!SimdPathSupported(path) || (path != SimdPath::kAuto && path > m_widest))
        return false;
    m_forced.store(path, std::memory_order_relaxed);
    return true;
}

SimdPath SimdPathChoice::Active() const
{
    const SimdPath forced = m_forced.load(std::memory_order_relaxed);
    return forced == SimdPath::kAuto ? BestSimdPath(m_widest) : forced;
}

} // namespace core
