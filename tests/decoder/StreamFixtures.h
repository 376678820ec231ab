// Test helpers for the decoder: MPEG-4 streams made with the ffmpeg command-line tool,
// a feeder that hands the decoder its bytes the way the stream feeder does, and the
// reference decode by FFmpeg's own MPEG-4 decoder.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace decoder_test {

inline constexpr int kWidth = 352;
inline constexpr int kHeight = 288;
inline constexpr int kPictureBytes = kWidth * kHeight * 3 / 2; // I420

using Picture = std::vector<uint8_t>;

// True when the ffmpeg tool can be run.
bool HaveFfmpeg();

// Runs `ffmpeg <arguments> -f m4v <file>` once per test process and returns the
// stream's bytes (empty when ffmpeg failed).
std::vector<uint8_t> MakeStream(const std::string& name, const std::string& arguments);

// Offsets of every vop_start_code in the stream.
std::vector<size_t> VopOffsets(const std::vector<uint8_t>& stream);

// FFmpeg's decode of the stream with its IDCT set to xvidcore's, picture per VOP index
// (the n-th VOP of the stream), only for the VOPs FFmpeg output a picture for.
std::map<int, Picture> ReferenceDecode(const std::vector<uint8_t>& stream);

// 10 log10(255^2 / MSE) over the three planes; 999 for equal pictures.
double Psnr(const Picture& a, const Picture& b);

// One call of our decoder.
struct DecodedVop {
    int result;
    int codingType;
    int vopIndex; // index of the VOP the call decoded (by its start code), -1 if none found
    Picture picture;
};

// Feeds the whole stream to a fresh decoder the way the stream feeder does: each call
// gets everything from the current position to the end (at most 307,200 bytes, with
// readable slack behind), and the next call starts where the decoder said it stopped.
// With `headersApart`, the bytes in front of a VOP that hold headers are given in a
// call of their own first (and skipped whatever it answers).
std::vector<DecodedVop> DecodeStream(const std::vector<uint8_t>& stream, bool headersApart,
                                     int64_t* disagreements = nullptr);

} // namespace decoder_test
