// The machine-readable stamp every generated picture carries: frame number and a
// millisecond time as a block barcode in the top-left corner, and its reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace streamgen {

struct FrameStamp {
    uint32_t frameNumber = 0;
    uint64_t timestampMs = 0; // 48 bits are carried; higher bits are dropped
};

// Barcode geometry: 8 x 8-pixel cells (one DCT block each, so quantisation only moves
// their level), 16 columns by 8 rows, placed on macroblock boundaries. Rows 0 and 7 are
// fixed alternating references; rows 1 to 6 carry 96 bits: frame number (32),
// time (48) and a CRC-16 of both (16), most significant bit first.
inline constexpr int kStampCell = 8;
inline constexpr int kStampColumns = 16;
inline constexpr int kStampRows = 8;
inline constexpr int kStampLeft = 16;
inline constexpr int kStampTop = 16;
inline constexpr int kStampWidth = kStampCell * kStampColumns; // 128
inline constexpr int kStampHeight = kStampCell * kStampRows;   // 64

// Draws the stamp into a 4:2:0 planar 352 x 288 picture; the chroma under it is made
// neutral so that the cells decode as grey levels.
void DrawFrameStamp(const FrameStamp& stamp, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride);

// Reads the stamp back from a decoded 32-bit picture (blue, green, red, unused; top row
// first). strideBytes is the distance between rows (352 * 4 for the player's picture).
// Returns false when no intact stamp is found (low contrast, bad check bits).
bool ReadFrameStamp(const uint8_t* bgrx, size_t strideBytes, FrameStamp& out);
inline bool ReadFrameStamp(const uint8_t* bgrx, FrameStamp& out) { return ReadFrameStamp(bgrx, 352 * 4, out); }

// CRC-16 (polynomial 0x1021, initial value 0xFFFF) over the stamp's ten data bytes.
uint16_t StampCrc16(const uint8_t* data, size_t size);

} // namespace streamgen
