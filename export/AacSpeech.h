// The clip's speech track: the recording's decoded speech (8 kHz, 16-bit, mono) as
// AAC-LC through libavcodec's own encoder, kept sample for sample in step with the
// pictures: what is missing is filled with silence, what overlaps is dropped.
#pragma once

#include "export/PacketSink.h"

#include <cstdint>
#include <string>

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;

namespace clip {

class AacSpeech {
public:
    static constexpr int kSampleRate = 8000;

    AacSpeech() = default;
    ~AacSpeech();
    AacSpeech(const AacSpeech&) = delete;
    AacSpeech& operator=(const AacSpeech&) = delete;

    bool Open(std::string& error);
    // The track's parameters for the container (after Open).
    const AVCodecParameters* Parameters() const { return m_parameters; }
    // Samples whose first one belongs at `atSample` of the clip's track (8 kHz samples
    // from the clip's start).
    bool Put(const int16_t* samples, int32_t count, int64_t atSample, PacketSink& sink);
    // The samples written so far: where the next one goes.
    int64_t End() const { return m_written + m_filled; }
    // Pads to `atSample` with silence (a span's end), then nothing.
    bool PadTo(int64_t atSample, PacketSink& sink);
    // The last partial frame and the encoder's delay.
    bool Flush(PacketSink& sink);
    void Close();

private:
    bool Append(const int16_t* samples, int32_t count, PacketSink& sink); // null: silence
    bool EncodeFrame(bool flush, PacketSink& sink);

    AVCodecContext* m_context = nullptr;
    AVCodecParameters* m_parameters = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_frameSamples = 1024;
    int m_filled = 0;      // samples in m_frame
    int64_t m_written = 0; // samples handed to the encoder
};

} // namespace clip
