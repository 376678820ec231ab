// Variable-length code tables of the MPEG-4 macroblock layer (MCBPC, CBPY, DC sizes,
// motion codes, DCT coefficients) as lookup tables indexed by the next bits.
#pragma once

#include <array>
#include <cstdint>

namespace mb_vlc {

// One entry of a lookup table indexed by the next `kBits` of the stream. length 0
// marks bit patterns that begin no code of the table.
struct Entry {
    uint8_t length;
    int8_t value;
};

// MCBPC for I-VOPs, indexed by the next 9 bits; value = mbType * 4 + cbpc, or
// kStuffing. mbType 3 is intra, 4 intra with DQUANT.
inline constexpr int kMcbpcBits = 9;
inline constexpr int8_t kStuffing = -1;
extern const std::array<Entry, (1 << kMcbpcBits)> kMcbpcIntra;
// MCBPC for P-VOPs, indexed by the next 9 bits; mbType 0 inter, 1 inter with DQUANT,
// 2 four vectors, 3 intra, 4 intra with DQUANT.
extern const std::array<Entry, (1 << kMcbpcBits)> kMcbpcInter;

// CBPY as coded for intra macroblocks, indexed by the next 6 bits (inter macroblocks
// use 15 minus the value).
inline constexpr int kCbpyBits = 6;
extern const std::array<Entry, (1 << kCbpyBits)> kCbpy;

// dct_dc_size_luminance (next 11 bits) and dct_dc_size_chrominance (next 12 bits).
inline constexpr int kDcSizeLumaBits = 11;
inline constexpr int kDcSizeChromaBits = 12;
extern const std::array<Entry, (1 << kDcSizeLumaBits)> kDcSizeLuma;
extern const std::array<Entry, (1 << kDcSizeChromaBits)> kDcSizeChroma;

// motion_code magnitude without its sign bit, indexed by the next 12 bits. A pattern
// whose first 11 bits are all zero begins no code (length 0).
inline constexpr int kMotionCodeBits = 12;
extern const std::array<Entry, (1 << kMotionCodeBits)> kMotionCode;

// DCT coefficient events. A code is at most 12 bits before its sign bit; the lookup
// is indexed by the next 12 bits. kind: 0 none (no code starts so), 1 event, 2 escape.
struct Coefficient {
    uint8_t length;  // without the sign bit
    uint8_t kind;
    uint8_t last;
    uint8_t run;
    uint8_t level;
};
inline constexpr int kCoefficientBits = 12;
inline constexpr uint8_t kNoCode = 0, kEvent = 1, kEscape = 2;
inline constexpr int kEscapeLength = 7;  // 0000011

// The two coefficient tables (inter, intra) and their largest level per (last, run)
// and largest run per (last, level), which escape types 1 and 2 add.
struct CoefficientTable {
    Coefficient lookup[1 << kCoefficientBits];
    uint8_t maxLevel[2][64];  // [last][run]
    uint8_t maxRun[2][64];    // [last][level]
};
const CoefficientTable& InterCoefficients();
const CoefficientTable& IntraCoefficients();

}  // namespace mb_vlc
