// Picture times from a stream's own stamps: the PTS first, then VOP time steps (a stall
// keeps its length, rounding never adds up), then 40 ms on; a VOP time that goes back,
// stands still, leaps beyond a minute or is missing is passed over for 40 ms.
#include "timeline/PictureClock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using timeline::PictureClock;
using timeline::PictureMark;

struct Picture {
    int64_t vopUs; // -1: no VOP time
    int64_t ptsMs; // -1: no PTS time
};

TEST(PictureClock, TimesFromPtsThenVopStepsThenFortyMilliseconds)
{
    struct Case {
        const char* what;
        std::vector<Picture> pictures;
        std::vector<int64_t> times; // from the first picture's, which is 1000
    } cases[] = {
        {"VOP times 40 ms apart", {{0, -1}, {40000, -1}, {80000, -1}}, {0, 40, 80}},
        {"a stall of 3 s keeps its length", {{0, -1}, {40000, -1}, {3040000, -1}, {3080000, -1}}, {0, 40, 3040, 3080}},
        {"33.37 ms steps never add up their rounding",
         {{0, -1}, {33366, -1}, {66733, -1}, {100100, -1}, {33366666, -1}},
         {0, 33, 66, 100, 33366}},
        {"the PTS comes first", {{0, -1}, {40000, 500}, {80000, -1}, {9999999, 620}}, {0, 500, 540, 620}},
        {"a time going back: 40 ms on, then on from there",
         {{0, -1}, {40000, -1}, {10000, -1}, {50000, -1}},
         {0, 40, 80, 120}},
        {"standing still", {{0, -1}, {40000, -1}, {40000, -1}, {80000, -1}}, {0, 40, 80, 120}},
        {"a leap beyond a minute", {{0, -1}, {40000, -1}, {61040000, -1}, {61080000, -1}}, {0, 40, 80, 120}},
        {"a leap of a minute is a stall", {{0, -1}, {40000, -1}, {60040000, -1}}, {0, 40, 60040}},
        {"no VOP time", {{0, -1}, {-1, -1}, {80000, -1}, {120000, -1}}, {0, 40, 80, 120}},
        {"no stamps at all", {{-1, -1}, {-1, -1}, {-1, -1}}, {0, 40, 80}},
    };
    for (const Case& c : cases) {
        PictureClock clock;
        EXPECT_FALSE(clock.Known());
        ASSERT_EQ(c.pictures.size(), c.times.size()) << c.what;
        for (size_t i = 0; i < c.pictures.size(); ++i) {
            PictureMark mark;
            mark.ordinal = static_cast<int64_t>(i);
            mark.hasVopTime = c.pictures[i].vopUs >= 0;
            mark.vopTimeUs = mark.hasVopTime ? c.pictures[i].vopUs : 0;
            const bool ptsKnown = c.pictures[i].ptsMs >= 0;
            int64_t t = 0;
            if (i == 0) {
                clock.Set(mark, 1000);
                t = 1000;
            } else {
                t = clock.Next(mark, ptsKnown, 1000 + c.pictures[i].ptsMs);
            }
            EXPECT_EQ(t - 1000, c.times[i]) << c.what << " " << i;
            EXPECT_TRUE(clock.Known());
        }
    }
}

// Pictures the scan passed over before a time was known count 40 ms each.
TEST(PictureClock, PicturesNotTimedInBetweenCountFortyMillisecondsEach)
{
    PictureClock clock;
    PictureMark mark;
    clock.Set(mark, 0);
    mark.ordinal = 5;
    EXPECT_EQ(clock.Next(mark, false, 0), 200);
    clock.Reset();
    EXPECT_FALSE(clock.Known());
}

} // namespace
