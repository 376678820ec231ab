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

// DCT coefficient events. A code is at most 12 bits before its sign bit. The lookup is
// indexed by the next 12 bits in two levels so that it stays small enough for the first
// level cache: every code longer than 9 bits begins with four 0-bits, so a pattern that
// does not is looked up by its first 9 bits, and one that does by the 8 bits after them.
struct Coefficient {
    uint8_t bits;   // bits taken: the code and its sign bit (an escape: its 7 bits)
    uint8_t kind;   // kNoCode (no code starts so), kEvent, kLastEvent or kEscape
    uint8_t run;
    uint8_t level;
};
inline constexpr int kCoefficientBits = 12;
inline constexpr uint8_t kNoCode = 0, kEvent = 1, kLastEvent = 2, kEscape = 3;
inline constexpr int kEscapeLength = 7;  // 0000011
inline constexpr int kShortCodeBits = 9;
inline constexpr int kShortCodes = 1 << kShortCodeBits;   // indexed by the first 9 bits
inline constexpr int kLongCodes = 1 << (kCoefficientBits - 4);  // after four 0-bits

// The two coefficient tables (inter, intra) and their largest level per (last, run)
// and largest run per (last, level), which escape types 1 and 2 add.
struct CoefficientTable {
    Coefficient lookup[kShortCodes + kLongCodes];
    uint8_t maxLevel[2][64];  // [last][run]
    uint8_t maxRun[2][64];    // [last][level]
};

// The entry for the next 12 bits of the stream.
constexpr const Coefficient& LookupCoefficient(const CoefficientTable& table, uint32_t next12) {
    const uint32_t index = next12 >= (1u << (kCoefficientBits - 4)) ? next12 >> (kCoefficientBits - kShortCodeBits)
                                                                   : kShortCodes + next12;
    return table.lookup[index];
}

const CoefficientTable& InterCoefficients();
const CoefficientTable& IntraCoefficients();

}  // namespace mb_vlc
