// The shared choice of a loop's vector form (core/SimdPath.h): what may be forced, what
// kAuto resolves to for loops of different widths, and the stretching blit's use of it.
#include "core/SimdPath.h"
#include "platform/Stretch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using core::SimdPath;

const char* Name(SimdPath p)
{
    switch (p) {
    case SimdPath::kAuto:
        return "auto";
    case SimdPath::kScalar:
        return "scalar";
    case SimdPath::kSse2:
        return "sse2";
    case SimdPath::kAvx2:
        return "avx2";
    }
    return "?";
}

constexpr SimdPath kForms[] = {SimdPath::kScalar, SimdPath::kSse2, SimdPath::kAvx2};

TEST(SimdPath, TheBestPathOfALoopIsSupportedAndNoWiderThanItsWidestForm)
{
    for (SimdPath widest : kForms) {
        SCOPED_TRACE(std::string("widest ") + Name(widest));
        const SimdPath best = core::BestSimdPath(widest);
        EXPECT_NE(best, SimdPath::kAuto);
        EXPECT_LE(best, widest);
        EXPECT_TRUE(core::SimdPathSupported(best));
        // Nothing narrower is taken while a wider supported form exists within reach,
        // except AVX2 on a processor that splits it.
        for (SimdPath p : kForms) {
            if (p <= best || p > widest || !core::SimdPathSupported(p))
                continue;
            EXPECT_TRUE(p == SimdPath::kAvx2 && core::ProcessorSplitsWideVectors()) << Name(p) << " was passed over";
        }
    }
}

// Every (form forced, widest form of the loop) pair: refused when the processor or the
// loop lacks the form, then the loop keeps its choice; taken otherwise.
TEST(SimdPath, AForcedPathIsTakenOnlyWhereTheProcessorAndTheLoopHaveIt)
{
    for (SimdPath widest : kForms) {
        for (SimdPath forced : kForms) {
            SCOPED_TRACE(std::string("widest ") + Name(widest) + ", forced " + Name(forced));
            core::SimdPathChoice choice(widest);
            ASSERT_EQ(choice.Active(), core::BestSimdPath(widest));
            const bool runs = core::SimdPathSupported(forced) && forced <= widest;
            EXPECT_EQ(choice.Force(forced), runs);
            EXPECT_EQ(choice.Active(), runs ? forced : core::BestSimdPath(widest));
            EXPECT_TRUE(choice.Force(SimdPath::kAuto));
            EXPECT_EQ(choice.Active(), core::BestSimdPath(widest));
        }
    }
}

TEST(SimdPath, TheStretchingBlitChoosesItsBlendsByTheSharedChoice)
{
    const SimdPath best = core::BestSimdPath(platform::HaveSse2Blend() ? SimdPath::kSse2 : SimdPath::kScalar);
    EXPECT_EQ(platform::ActiveBlendPath(), best);
    platform::ForceScalarBlend(true);
    EXPECT_EQ(platform::ActiveBlendPath(), SimdPath::kScalar);
    platform::ForceScalarBlend(false);
    EXPECT_EQ(platform::ActiveBlendPath(), best);
    if (platform::HaveSse2Blend() && core::SimdPathSupported(SimdPath::kSse2)) {
        EXPECT_EQ(best, SimdPath::kSse2);
    }
}

} // namespace
