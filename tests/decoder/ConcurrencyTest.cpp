// Decoders of different players decode on different threads at once, each thread also
// running the library initialisation before its Create: every thread must get exactly
// the pictures a lone decoder gives.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "StreamFixtures.h"
#include "tests/support/PatternStream.h"

namespace decoder_test {
namespace {

std::vector<uint8_t> Stream(uint32_t seed)
{
    streamgen::VideoSettings settings;
    settings.gop = 10;
    return test_support::EncodePatternStream(settings, seed, 20);
}

TEST(DecoderThreads, ParallelDecodersGiveTheSamePicturesAsALoneOne)
{
    constexpr int kThreads = 4;
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::vector<DecodedVop>> alone;
    for (int t = 0; t < kThreads; ++t) {
        streams.push_back(Stream(uint32_t(t + 1)));
        ASSERT_FALSE(streams.back().empty());
        alone.push_back(DecodeStream(streams.back(), false));
    }
    std::vector<std::vector<DecodedVop>> parallel(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { parallel[size_t(t)] = DecodeStream(streams[size_t(t)], false); });
    for (std::thread& th : threads)
        th.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(parallel[size_t(t)].size(), alone[size_t(t)].size());
        for (size_t k = 0; k < alone[size_t(t)].size(); ++k) {
            EXPECT_EQ(parallel[size_t(t)][k].result, 0);
            EXPECT_EQ(parallel[size_t(t)][k].picture, alone[size_t(t)][k].picture) << "thread " << t << " VOP " << k;
        }
    }
}

} // namespace
} // namespace decoder_test
