// Creating a decoder: its initial reference picture.
#include <gtest/gtest.h>

#include "video/VideoDecoder.h"

TEST(VideoDecoderCreate, StartsFromLumaZeroAndNeutralChroma)
{
    InitVideoDecoderLibrary();
    VideoDecoderCreate create{352, 288, nullptr};
    ASSERT_EQ(VideoDecoderCall(nullptr, kVideoDecoderCreate, &create), 0);
    ASSERT_NE(create.handle, nullptr);
    const VideoDecoderPlanes ref = GetVideoDecoderReference(create.handle);
    // Mismatches are counted and checked once after the loops, so a wrong plane gives one failure
    // with its count instead of up to 101376.
    int badLuma = 0, badChroma = 0;
    for (int i = 0; i < 352 * 288; ++i)
        badLuma += ref.y[i] != 0;
    // Chroma is halved both ways, 352x288 to 176x144, and a sample pair wrong in both planes
    // counts twice.
    for (int i = 0; i < 176 * 144; ++i)
        badChroma += (ref.u[i] != 128) + (ref.v[i] != 128);
    EXPECT_EQ(badLuma, 0);
    EXPECT_EQ(badChroma, 0);
    EXPECT_EQ(VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr), 0);
}
