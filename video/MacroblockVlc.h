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

// The head of a P-VOP macroblock at once, indexed by the next 10 bits: not_coded,
// MCBPC, ac_pred_flag for an intra one, CBPY. length 0 when the head is not all within
// the 10 bits, or holds stuffing or a pattern of no code: it is then read piece by piece.
inline constexpr int kInterHeadBits = 10;
inline constexpr int8_t kNotCoded = -2; // in place of MCBPC: the macroblock is not coded
struct InterHead {
    uint8_t length;
    int8_t mcbpc; // as in kMcbpcInter, or kNotCoded
    uint8_t cbpy; // as the macroblock's type reads it (inter: 15 minus the code's value)
};
extern const std::array<InterHead, (1 << kInterHeadBits)> kInterHead;

// dct_dc_size_luminance (next 11 bits) and dct_dc_size_chrominance (next 12 bits).
inline constexpr int kDcSizeLumaBits = 11;
inline constexpr int kDcSizeChromaBits = 12;
extern const std::array<Entry, (1 << kDcSizeLumaBits)> kDcSizeLuma;
extern const std::array<Entry, (1 << kDcSizeChromaBits)> kDcSizeChroma;

// motion_code magnitude without its sign bit, indexed by the next 12 bits. A pattern
// whose first 11 bits are all zero begins no code (length 0).
inline constexpr int kMotionCodeBits = 12;
extern const std::array<Entry, (1 << kMotionCodeBits)> kMotionCode;

// Both components of a motion vector when vop_fcode_forward is 1 (a non-zero magnitude
// then has its sign bit and no motion_residual), indexed by the next 12 bits: the bits
// the two take, or 0 when they are not both whole codes within the 12 bits.
extern const std::array<uint8_t, (1 << kMotionCodeBits)> kMotionPairFcode1;

// DCT coefficient events, looked up by the next 12 bits: a code is at most 12 bits
// before its sign bit. Two bytes an entry keep each table at 8 KiB.
struct Coefficient {
    uint8_t bits;  // bits the event takes, code and sign; 0 for an escape or no code
    uint8_t event; // the run in the low 6 bits and kLastEvent; or kEscape, or 0
};
inline constexpr int kCoefficientBits = 12;
inline constexpr uint8_t kRunMask = 0x3F;
inline constexpr uint8_t kLastEvent = 0x40;
inline constexpr uint8_t kEscape = 0x80; // with bits 0: the escape code
inline constexpr int kEscapeLength = 7;  // 0000011

// As many events at once as the next 12 bits hold whole, looked up like a single one:
// the first event and, while the bits left within the 12 give room for the whole of the
// next one and the events so far did not end the block, that next one too. The bits
// taken have a byte of their own: the reader shifts by it straight from the load.
struct EventGroup {
    uint8_t bits; // bits taken; 0 for an escape or no code
    uint8_t step; // how far they move the coefficient index, and kGroupLast
};
inline constexpr uint8_t kGroupLast = 0x80; // the last event of the block is among them
inline constexpr uint8_t kGroupAdvanceMask = 0x7F;
inline constexpr uint8_t kGroupEscape = 1; // with bits 0: the escape code (else no code)

// One table (inter or intra).
struct alignas(64) CoefficientTable {
    EventGroup groups[1 << kCoefficientBits];
    Coefficient lookup[1 << kCoefficientBits];
    // For the code after escape type 2, which adds the largest run for its last and
    // level plus one: the run that results.
    uint8_t escapedRun[1 << kCoefficientBits];
};
extern const CoefficientTable kInterCoefficients;
extern const CoefficientTable kIntraCoefficients;

} // namespace mb_vlc
