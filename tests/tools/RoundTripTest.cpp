// A generated recording through the player's own file intake: the elementary stream
// and the speech come back exactly as they were multiplexed.
#include "ToolsTestSupport.h"

#include "stream/StreamDecoder.h"
#include "tests/support/QueueDrain.h"
#include "tests/support/SpeechDecoding.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using test_support::DecodeSpeech;
using test_support::Drain;

struct Case {
    const char* name;
    bool header;
    bool audio;
    int quant;
};

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, IntakeGivesBackWhatWasMultiplexed)
{
    const Case c = GetParam();
    streamgen::StreamSettings settings;
    settings.durationMs = 3000;
    settings.blockHeader = c.header;
    settings.audio = c.audio;
    settings.video.quant = c.quant;
    streamtest::WrittenStream w(settings);
    ASSERT_EQ(w.result, streamgen::kWriterOk);
    const std::vector<uint8_t>& file = w.sink.bytes;

    // The file thread hands the intake 1024 bytes at a time.
    auto intake = std::make_unique<StreamDecoder>();
    intake->Init();
    for (size_t at = 0; at < file.size(); at += 1024)
        ASSERT_EQ(intake->IntakeFile(file.data() + at, 1024), 0) << at;

    // Everything but the last window's worth (which waits for more data) is out already.
    EXPECT_LE(intake->BlockQueue().GetUsed(), 8192);
    std::vector<uint8_t> video = Drain(intake->VideoQueue());
    std::vector<uint8_t> audio = Drain(intake->AudioQueue());
    const std::vector<uint8_t>& es = w.capture.es;
    ASSERT_LE(video.size(), es.size());
    EXPECT_TRUE(std::equal(video.begin(), video.end(), es.begin())) << "video is a prefix of what was written";
    EXPECT_LE(es.size() - video.size(), 2u * 8192) << "held back: one window queued plus one unfinished";
    const std::vector<uint8_t> speech = DecodeSpeech(w.capture.speech);
    ASSERT_LE(audio.size(), speech.size());
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(), speech.begin()));

    // At the end of the recording the rest comes out, to the last byte.
    intake->DemultiplexRemaining(true);
    const std::vector<uint8_t> restVideo = Drain(intake->VideoQueue());
    const std::vector<uint8_t> restAudio = Drain(intake->AudioQueue());
    video.insert(video.end(), restVideo.begin(), restVideo.end());
    audio.insert(audio.end(), restAudio.begin(), restAudio.end());
    EXPECT_EQ(video, es);
    EXPECT_EQ(audio, speech);
    // One queued picture per VOP start code.
    size_t vops = 0;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        vops += es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6;
    EXPECT_EQ(vops, w.writer.Pictures());
    EXPECT_EQ(static_cast<uint64_t>(intake->GetFrameCount()), w.writer.Pictures());
}

INSTANTIATE_TEST_SUITE_P(Streams, RoundTrip,
                         ::testing::Values(Case{"Default", true, true, 4}, Case{"NoHeader", false, true, 4},
                                           Case{"NoSpeech", true, false, 4}, Case{"FineQuantiser", true, true, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
