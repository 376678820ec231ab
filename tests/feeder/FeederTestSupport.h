// Test helpers for the frame feeder: stamped pictures encoded as a camera does, a few
// hand-made VOPs, queueing elementary-stream bytes through the real demultiplexer, and
// generated recordings held in memory.
#pragma once

#include "stream/StreamDecoder.h"
#include "tests/support/PatternStream.h"
#include "tests/support/QueueDrain.h"
#include "tests/support/SpeechDecoding.h"
#include "tools/streamgen/StreamWriter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace feedertest {

using Bytes = std::vector<uint8_t>;

inline constexpr int kWidth = 352;
inline constexpr int kHeight = 288;
inline constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 4;

// One coded picture as the encoder gave it (sequence headers included before I-VOPs).
using test_support::CodedPicture;
// `count` pictures of the test pattern (seed 1) with an I-VOP every `gop` pictures;
// picture n carries the frame stamp n.
std::vector<CodedPicture> EncodeStampedPictures(int count, int gop);

// A P-VOP header with vop_coded 0 (a picture repeated), then `filler` bytes that hold
// no start code.
Bytes NotCodedVop(size_t filler);
// A VOP header of the sprite type, which the decoder rejects, then `filler` bytes.
Bytes RejectedVop(size_t filler);

Bytes Cat(const std::vector<Bytes>& parts);

// Queues elementary-stream bytes as the intake does: in video PES packets through the
// demultiplexer, which counts their VOP start codes.
void QueueVideo(StreamDecoder& decoder, const Bytes& es);
// The bytes in a queue, left in it (Peek) or taken (Drain).
using test_support::Drain;
using test_support::Peek;

// The frame number stamped on a decoded picture, or -1 when no intact stamp is found.
int64_t StampOf(const uint8_t* picture);

// The player's SetColors, as it reaches the StreamDecoder.
void SetColors(StreamDecoder& decoder, int32_t brightness, int32_t contrast, int32_t hueArgument, int32_t saturation);

// A generated recording held in memory, with what went into it.
struct Recording {
    Bytes file;                     // whole 1024-byte blocks
    std::vector<Bytes> pictures;    // each coded picture as multiplexed
    std::vector<size_t> firstBlock; // block in which picture n was being written
    std::vector<bool> intra;
    Bytes speechFrames; // the 24-byte G.723.1 frames multiplexed
    std::string error;  // empty when the writer succeeded
};
Recording MakeRecording(const streamgen::StreamSettings& settings);

// Decodes G.723.1 frames with a fresh decoder, as the intake's was: the PCM it queues.
using test_support::DecodeSpeech;

} // namespace feedertest
