// The 24-bit BMP file of one decoded picture: what the player's snapshots and the
// decoding tool write. The picture is the renderer's input (352 x 288, 4 bytes per
// pixel: blue, green, red, unused; top row first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/FrameRenderer.h"

namespace bmp {

// The 14-byte file header and the 40-byte information header.
inline constexpr uint32_t kHeaderBytes = 54;
// 352 x 3 bytes, a multiple of 4: the rows carry no filler bytes.
inline constexpr uint32_t kRowBytes = FrameRenderer::kPictureWidth * 3;
inline constexpr uint32_t kFileBytes = kHeaderBytes + kRowBytes * FrameRenderer::kPictureHeight; // 304,182

// The whole file of `picture` into `out` (kFileBytes), its rows stored bottom-up so
// that a standard reader shows the picture upright.
void BuildPictureFile(const uint8_t* picture, uint8_t* out);

} // namespace bmp
