// Drawing and reading of the frame stamp barcode.
#include "tools/streamgen/FrameStamp.h"

#include <cstring>
#include <initializer_list>

namespace streamgen {

namespace {

// Luma of the two cell colours, at the ends of the nominal 8-bit video range.
constexpr uint8_t kBlackLevel = 16;
constexpr uint8_t kWhiteLevel = 235;
constexpr int kDataBytes = 12; // 4 frame + 6 time + 2 check
// The reader needs at least this difference between the white and black references.
constexpr int kMinContrast = 48;

// Lays the stamp out big-endian: bytes 0 to 3 hold the frame number, 4 to 9 the time, 10 and 11
// the CRC. The time's first shift is 40, so bits 48 and up never reach a byte. ReadFrameStamp
// undoes exactly this order; change both together.
void PackStamp(const FrameStamp& stamp, uint8_t bytes[kDataBytes])
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<uint8_t>(stamp.frameNumber >> (24 - 8 * i));
    for (int i = 0; i < 6; ++i)
        bytes[4 + i] = static_cast<uint8_t>(stamp.timestampMs >> (40 - 8 * i));
    const uint16_t crc = StampCrc16(bytes, 10);
    bytes[10] = static_cast<uint8_t>(crc >> 8);
    bytes[11] = static_cast<uint8_t>(crc);
}

// Reference rows: row 0 starts white, row 7 starts black, alternating along the row.
bool ReferenceCellIsWhite(int row, int column) { return ((column & 1) == 0) == (row == 0); }

// Bit 0 is the top bit of byte 0. Index 10, for example, is byte 1 shifted right by 5.
bool DataBit(const uint8_t bytes[kDataBytes], int index) { return (bytes[index >> 3] >> (7 - (index & 7))) & 1; }

// Mean level of the 4 x 4 centre of one cell, as (R + 2G + B) / 4; the centre keeps away
// from the ringing quantisation leaves at cell edges.
int CellLevel(const uint8_t* bgrx, size_t stride, int row, int column)
{
    // The offset of 2 leaves a two-pixel margin on each side of the 8-pixel cell.
    const int x0 = kStampLeft + column * kStampCell + 2;
    const int y0 = kStampTop + row * kStampCell + 2;
    int sum = 0;
    for (int y = y0; y < y0 + 4; ++y) {
        const uint8_t* p = bgrx + static_cast<size_t>(y) * stride + static_cast<size_t>(x0) * 4;
        for (int x = 0; x < 4; ++x, p += 4)
            sum += p[0] + 2 * p[1] + p[2];
    }
    // 16 pixels with a total weight of 4 each make 64, so the result stays within 0 to 255.
    return sum / 64;
}

} // namespace

uint16_t StampCrc16(const uint8_t* data, size_t size)
{
    // Works from the most significant bit: each byte enters at the top of the register, and the
    // casts drop the bit shifted out.
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// Nothing is checked here: the luma plane must reach row 79 and column 143, the chroma planes row
// 39 and column 71.
void DrawFrameStamp(const FrameStamp& stamp, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride)
{
    uint8_t bytes[kDataBytes];
    PackStamp(stamp, bytes);
    for (int row = 0; row < kStampRows; ++row) {
        for (int column = 0; column < kStampColumns; ++column) {
            bool white;
            // Rows 1 to 6 map to bits 0 to 95: row 1, column 0 is bit 0 and row 6, column 15 is 5
            // * 16 + 15 = 95.
            if (row == 0 || row == kStampRows - 1)
                white = ReferenceCellIsWhite(row, column);
            else
                white = DataBit(bytes, (row - 1) * kStampColumns + column);
            const uint8_t level = white ? kWhiteLevel : kBlackLevel;
            uint8_t* p =
                y + static_cast<ptrdiff_t>(kStampTop + row * kStampCell) * yStride + kStampLeft + column * kStampCell;
            for (int line = 0; line < kStampCell; ++line, p += yStride)
                std::memset(p, level, kStampCell);
        }
    }
    for (int line = 0; line < kStampHeight / 2; ++line) {
        const ptrdiff_t offset = static_cast<ptrdiff_t>(kStampTop / 2 + line) * uvStride + kStampLeft / 2;
        std::memset(u + offset, 128, kStampWidth / 2);
        std::memset(v + offset, 128, kStampWidth / 2);
    }
}

// Only the pointer and the stride are checked, so the caller must supply at least 80 rows. out is
// written only after the CRC matches; on failure it keeps its old value.
bool ReadFrameStamp(const uint8_t* bgrx, size_t strideBytes, FrameStamp& out)
{
    if (bgrx == nullptr || strideBytes < static_cast<size_t>(kStampLeft + kStampWidth) * 4)
        return false;
    // whiteMin starts above any possible level, so the first white cell always replaces it.
    int whiteSum = 0, blackSum = 0, whiteMin = 255 * 4, blackMax = 0;
    for (int row : {0, kStampRows - 1}) {
        for (int column = 0; column < kStampColumns; ++column) {
            const int level = CellLevel(bgrx, strideBytes, row, column);
            if (ReferenceCellIsWhite(row, column)) {
                whiteSum += level;
                whiteMin = level < whiteMin ? level : whiteMin;
            } else {
                blackSum += level;
                blackMax = level > blackMax ? level : blackMax;
            }
        }
    }
    // Every white reference must stand clear of every black one, or this is no stamp.
    if (whiteMin - blackMax < kMinContrast)
        return false;
    // The two reference rows hold 16 white and 16 black cells, so dividing by 32 gives the
    // midpoint of the two means. Whites at 220 and blacks at 20 give (3520 + 320) / 32 = 120.
    const int threshold = (whiteSum + blackSum) / (2 * kStampColumns);

    uint8_t bytes[kDataBytes] = {};
    for (int index = 0; index < kDataBytes * 8; ++index) {
        const int row = 1 + index / kStampColumns;
        const int column = index % kStampColumns;
        if (CellLevel(bgrx, strideBytes, row, column) > threshold)
            bytes[index >> 3] = static_cast<uint8_t>(bytes[index >> 3] | (0x80 >> (index & 7)));
    }
    const uint16_t crc = static_cast<uint16_t>((bytes[10] << 8) | bytes[11]);
    if (StampCrc16(bytes, 10) != crc)
        return false;
    out.frameNumber = 0;
    for (int i = 0; i < 4; ++i)
        out.frameNumber = (out.frameNumber << 8) | bytes[i];
    out.timestampMs = 0;
    for (int i = 0; i < 6; ++i)
        out.timestampMs = (out.timestampMs << 8) | bytes[4 + i];
    return true;
}

} // namespace streamgen
