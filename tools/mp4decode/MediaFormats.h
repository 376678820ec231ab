// The WAV layout mp4decode writes its 16-bit mono speech in, and the picture it
// decodes into (its BMP files are the player's own, render/BmpImage.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mediafile {

inline constexpr int kPictureWidth = 352;
inline constexpr int kPictureHeight = 288;
// The player's picture: 4 bytes per pixel (blue, green, red, unused), top row first.
inline constexpr size_t kPictureBytes = size_t(kPictureWidth) * kPictureHeight * 4;

inline constexpr uint32_t kSpeechRate = 8000;
inline constexpr size_t kWavHeaderBytes = 44;
// The most sample bytes a WAV file's 32-bit size fields can describe.
inline constexpr uint64_t kMaxWavDataBytes = 0xFFFFFFFFull - (kWavHeaderBytes - 8);

// The canonical 44-byte header of 8 kHz, 16-bit, mono PCM with `dataBytes` of samples.
void BuildWavHeader(uint32_t dataBytes, uint8_t* out);

} // namespace mediafile
