// A GoogleTest fixture that owns one 352 x 288 decoder adapter instance for each test,
// created in SetUp and destroyed in TearDown.
#pragma once

#include "video/VideoDecoder.h"

#include <gtest/gtest.h>

namespace test_support {

class DecoderFixture : public ::testing::Test {
protected:
    static constexpr int kDecoderWidth = 352;
    static constexpr int kDecoderHeight = 288;

    void SetUp() override
    {
        InitVideoDecoderLibrary();
        VideoDecoderCreate create{kDecoderWidth, kDecoderHeight, nullptr};
        ASSERT_EQ(VideoDecoderCall(nullptr, kVideoDecoderCreate, &create), 0);
        m_decoder = create.handle;
    }
    void TearDown() override { VideoDecoderCall(m_decoder, kVideoDecoderDestroy, nullptr); }

    VideoDecoder* m_decoder = nullptr;
};

} // namespace test_support
