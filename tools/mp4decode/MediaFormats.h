// The file layouts mp4decode writes: 24-bit BMP pictures and 16-bit mono WAV speech.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mediafile {

inline constexpr int kPictureWidth = 352;
inline constexpr int kPictureHeight = 288;
// The player's picture: 4 bytes per pixel (blue, green, red, unused), top row first.
inline constexpr size_t kPictureBytes = size_t(kPictureWidth) * kPictureHeight * 4;

// 54-byte header, then 288 rows of 1056 bytes (no filler needed), bottom row first.
inline constexpr size_t kBmpHeaderBytes = 54;
inline constexpr size_t kBmpRowBytes = size_t(kPictureWidth) * 3;
inline constexpr size_t kBmpBytes = kBmpHeaderBytes + kBmpRowBytes * kPictureHeight; // 304,182

// Builds the whole BMP file of one picture into `out` (kBmpBytes).
void BuildBmp(const uint8_t* bgrx, uint8_t* out);

inline constexpr uint32_t kSpeechRate = 8000;
inline constexpr size_t kWavHeaderBytes = 44;
// The most sample bytes a WAV file's 32-bit size fields can describe.
inline constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);

// The canonical 44-byte header of 8 kHz, 16-bit, mono PCM with `dataBytes` of samples.
void BuildWavHeader(uint32_t dataBytes, uint8_t* out);

} // namespace mediafile
