// Live resynchronisation: at the first I-VOP more than 60 s after the last one, the
// video backlog is dropped and the queue restarts with that I-VOP. Never from files.
#include "stream/StreamDecoder.h"
#include "tests/stream/ProgramStreamBuilder.h"
#include "tests/stream/StreamTestSupport.h"

#include <gtest/gtest.h>

namespace {

using psbuild::Bytes;
using psbuild::Cat;
using streamtest::Drain;

// Feeds packets one by one, each pushed through the window by structure-free bytes.
class Resync : public testing::Test {
protected:
    void Feed(const Bytes& stream, bool live = true)
    {
        const Bytes blocks =
            psbuild::CutIntoBlocks(Cat({stream, psbuild::Filler(8192 + 1024, 0x44)}), live ? 1024 : 512, false);
        for (size_t off = 0; off + 1024 <= blocks.size(); off += 1024) {
            if (live)
                ASSERT_EQ(dec.IntakeLive(blocks.data() + off, 1024), 0);
            else
                ASSERT_EQ(dec.IntakeFile(blocks.data() + off, 1024), 0);
        }
    }
    static Bytes Pes(const Bytes& payload) { return psbuild::VideoPesMpeg2(payload); }

    streamtest::FakeClock clock;
    StreamDecoder dec{clock.Get()};
};

TEST_F(Resync, After61SecondsAtTheNextIntraVop)
{
    const Bytes i1 = psbuild::Vop(true, 400, 1), p1 = psbuild::Vop(false, 200, 2), p2 = psbuild::Vop(false, 200, 3);
    const Bytes i2 = psbuild::Vop(true, 400, 4), p3 = psbuild::Vop(false, 200, 5);
    Feed(Cat({Pes(i1), Pes(p1)}));
    EXPECT_EQ(dec.GetFrameCount(), 2);

    clock.now = 61000;
    Feed(Pes(p2)); // a P-VOP is only counted
    EXPECT_EQ(dec.GetFrameCount(), 3);
    EXPECT_EQ(dec.VideoQueue().GetUsed(), int32_t(i1.size() + p1.size() + p2.size()));

    const Bytes lead = psbuild::Filler(30, 9); // the end of the previous picture, same payload
    Feed(Pes(Cat({lead, i2})));
    EXPECT_EQ(dec.GetFrameCount(), 1);
    Feed(Pes(p3));
    EXPECT_EQ(dec.GetFrameCount(), 2);
    EXPECT_EQ(Drain(dec.VideoQueue()), Cat({i2, p3}));

    // The next one may come only 60 s after this one.
    clock.now = 61000 + 59000;
    Feed(Pes(psbuild::Vop(true, 100)));
    EXPECT_EQ(dec.GetFrameCount(), 3);
}

struct ClockCase {
    const char* name;
    uint32_t built, now;
    bool resync;
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

class ResyncClock : public testing::TestWithParam<ClockCase> {};

TEST_P(ResyncClock, ComparesTheUnsignedDifference)
{
    const ClockCase& c = GetParam();
    streamtest::FakeClock clock{c.built};
    StreamDecoder dec(clock.Get());
    const Bytes before = psbuild::Vop(false, 100), intra = psbuild::Vop(true, 100);
    clock.now = c.now;
    const Bytes blocks = psbuild::CutIntoBlocks(
        Cat({psbuild::VideoPesMpeg2(before), psbuild::VideoPesMpeg2(intra), psbuild::Filler(9300)}), 1024, false);
    for (size_t off = 0; off < blocks.size(); off += 1024)
        ASSERT_EQ(dec.IntakeLive(blocks.data() + off, 1024), 0);
    EXPECT_EQ(dec.GetFrameCount(), c.resync ? 1 : 2);
    EXPECT_EQ(Drain(dec.VideoQueue()), c.resync ? intra : Cat({before, intra}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResyncClock,
                         testing::Values(ClockCase{"Exactly60sIsNotEnough", 0, 60000, false},
                                         ClockCase{"JustOver60s", 0, 60001, true},
                                         ClockCase{"AcrossTheWrap", 0xFFFFF000u, 0xFFFFF000u + 61000u, true},
                                         ClockCase{"ShortlyAfterTheWrap", 0xFFFFF000u, 0x00000100u, false},
                                         ClockCase{"ClockBehindCountsAsLongAgo", 5000, 1000, true}),
                         [](const testing::TestParamInfo<ClockCase>& p) { return std::string(p.param.name); });

TEST_F(Resync, NeverFromFiles)
{
    const Bytes i1 = psbuild::Vop(true, 300), p1 = psbuild::Vop(false, 300), i2 = psbuild::Vop(true, 300);
    clock.now = 61000;
    Feed(Cat({Pes(i1), Pes(p1)}), false);
    clock.now = 500000;
    Feed(Pes(i2), false);
    EXPECT_EQ(dec.GetFrameCount(), 3);
    EXPECT_EQ(Drain(dec.VideoQueue()), Cat({i1, p1, i2}));
}

// A start code split across packets still resynchronises at its header byte.
TEST_F(Resync, AtAStartCodeSplitAcrossPackets)
{
    const Bytes p1 = psbuild::Vop(false, 300), intra = psbuild::Vop(true, 300);
    clock.now = 70000;
    Feed(Cat({Pes(p1), Pes(Bytes(intra.begin(), intra.begin() + 4)), Pes(Bytes(intra.begin() + 4, intra.end()))}));
    EXPECT_EQ(dec.GetFrameCount(), 1);
    EXPECT_EQ(Drain(dec.VideoQueue()), intra);
}

// VOPs behind the I-VOP in the same payload are still counted after the restart.
TEST_F(Resync, CountsVopsBehindTheIntraVopInItsPayload)
{
    const Bytes intra = psbuild::Vop(true, 200), p1 = psbuild::Vop(false, 100), p2 = psbuild::Vop(false, 100);
    Feed(Pes(psbuild::Vop(false, 100)));
    clock.now = 65000;
    Feed(Pes(Cat({intra, p1, p2})));
    EXPECT_EQ(dec.GetFrameCount(), 3);
    EXPECT_EQ(Drain(dec.VideoQueue()), Cat({intra, p1, p2}));
}

} // namespace
