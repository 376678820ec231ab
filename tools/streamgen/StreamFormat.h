// Fixed figures of the stream the player takes: picture size, blocks, program-stream codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace streamgen {

inline constexpr int kPictureWidth = 352;
inline constexpr int kPictureHeight = 288;

// Blocks as the server sends them and recordings hold them.
inline constexpr size_t kBlockSize = 1024;
inline constexpr size_t kBlockHeaderSize = 16;
inline constexpr char kBlockMagic[5] = {'q', 'o', 'm', 'e', 't'};

// The intake's parse window is 8192 bytes, so no PES packet may be longer than that.
inline constexpr size_t kMaxPesPacketLength = 8186;

inline constexpr uint8_t kPackStartCode = 0xBA;
inline constexpr uint8_t kProgramEndCode = 0xB9;
inline constexpr uint8_t kPaddingStreamId = 0xBE;
inline constexpr uint8_t kAudioStreamId = 0xC0;
inline constexpr uint8_t kVideoStreamId = 0xE0;

// G.723.1 at 6.3 kbit/s: 24 bytes carry 240 samples, 30 ms of 8 kHz speech.
inline constexpr size_t kSpeechFrameBytes = 24;
inline constexpr int kSpeechFrameSamples = 240;
inline constexpr int kSpeechSampleRate = 8000;

// Program-stream time stamps count a 90 kHz clock.
inline constexpr uint64_t kClock90k = 90000;
inline constexpr uint64_t kSpeechFrame90k = kClock90k * kSpeechFrameSamples / kSpeechSampleRate; // 2700

inline bool HasBlockHeader(const uint8_t* block)
{
    for (size_t i = 0; i < sizeof kBlockMagic; ++i)
        if (block[i] != static_cast<uint8_t>(kBlockMagic[i]))
            return false;
    return true;
}

} // namespace streamgen
