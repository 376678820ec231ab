// MPEG-4 Visual header layer of the decoder: the start-code search, the visual object,
// video object layer and VOP headers, and the VOL header the decoder writes for xvidcore.
#pragma once

#include <cstdint>

#include "core/PictureFormat.h"
#include "video/BitReader.h"

class BitWriter;

// The stream parameters every VOP is decoded with, whatever a VOL header says.
struct FixedStreamParameters {
    static constexpr int kWidth = core::kPictureWidth;
    static constexpr int kHeight = core::kPictureHeight;
    static constexpr int kShape = 0; // rectangular
    // Bits of vop_time_increment in the copies xvidcore reads (the VOL it is given says
    // 65535), and in a stream before any VOL; a stream's own VOL sets its width.
    static constexpr int kTimeIncrementBits = 16;
    static constexpr uint32_t kTimeResolution = 65535; // what that width stands for
    static constexpr int kQuantBits = 5;               // bits of vop_quant
    static constexpr int kQuantType = 0;               // H.263 quantisation
    static constexpr int kInterlaced = 0;
    static constexpr int kQuarterSample = 0;
    static constexpr int kScalability = 0;
    static constexpr int kMacroblocksWide = kWidth / 16;
    static constexpr int kMacroblocksHigh = kHeight / 16;
    static constexpr int kMacroblocks = kMacroblocksWide * kMacroblocksHigh;
    // Bits of macroblock_number in a video packet header: enough for 0..395.
    static constexpr int kMacroblockNumberBits = 9;
    // The most bytes one VOP may take: the stream feeder hands the decoder at most this
    // many in one call.
    static constexpr int32_t kMaxVopBytes = 307200;
};

// vop_coding_type values, plus the decoder's own code for a VOP with vop_coded 0.
enum VopCodingType : int {
    kVopI = 0,
    kVopP = 1,
    kVopB = 2,
    kVopS = 3,
    kVopNotCoded = 4,
};

// Start codes (the 32 bits 0x000001xx).
namespace start_code {
inline constexpr uint32_t kVideoObjectFirst = 0x100, kVideoObjectLast = 0x11F;
inline constexpr uint32_t kVolFirst = 0x120, kVolLast = 0x12F;
inline constexpr uint32_t kVisualObjectSequence = 0x1B0;
inline constexpr uint32_t kVisualObjectSequenceEnd = 0x1B1;
inline constexpr uint32_t kUserData = 0x1B2;
inline constexpr uint32_t kGroupOfVop = 0x1B3;
inline constexpr uint32_t kVisualObject = 0x1B5;
inline constexpr uint32_t kVop = 0x1B6;
inline constexpr bool IsStartCode(uint32_t bits) { return bits >= 0x100 && bits <= 0x1FF; }
} // namespace start_code

// What a VOP header told, and where its fields lie, for the macroblock pass.
struct VopHeader {
    int codingType = kVopI; // VopCodingType
    int roundingType = 0;
    int intraDcVlcThr = 0; // the 3-bit code
    int quant = 1;         // vop_quant, 0 taken as 1
    int fcodeForward = 0;  // as coded (0 is allowed and decoded as 1)
    int fcodeBackward = 0;
    int64_t startLinear = 0;  // linear bit position of the vop_start_code
    int64_t quantLinear = -1; // linear bit position of vop_quant
    int64_t fcodeLinear = -1; // linear bit position of vop_fcode_forward, -1 if none
    // vop_time_increment: its width in this stream, its value and its linear bit position
    int timeIncrementBits = FixedStreamParameters::kTimeIncrementBits;
    uint32_t timeIncrement = 0;
    int64_t timeIncrementLinear = -1;
};

// Bits of vop_time_increment for a vop_time_increment_resolution: enough for
// 0..resolution-1, at least 1 (16 for the largest, 65535).
int TimeIncrementBits(uint32_t resolution);

// The running quantiser must be below this for the intra DC to come in its own code.
int IntraDcThreshold(int intraDcVlcThr);

// The fields of a VOL header up to and including its timing: what the decoder needs
// before the rest of the header, and all that a picture's time needs.
struct VolHead {
    uint32_t verid = 1;
    uint32_t shape = 0;
    uint32_t timeResolution = 0; // vop_time_increment_resolution
    bool fixedRate = false;      // fixed_vop_rate
    uint32_t fixedIncrement = 0; // fixed_vop_time_increment, when fixedRate
};
// Reads a VOL header after its start code up to fixed_vop_time_increment. False (and
// the timing not reached) for an object type this decoder does not take.
bool ParseVolHead(BitReader& reader, VolHead& head);

// A VOP's coding type and time, read from the first bits after its start code.
struct VopTime {
    int codingType = kVopI;
    uint32_t seconds = 0;   // the 1-bits of modulo_time_base
    uint32_t increment = 0; // vop_time_increment
};
enum class VopTimeRead {
    kRead,     // every field there and sound
    kNeedMore, // `availableBits` end before the fields do
    kInvalid,  // a marker bit 0, an increment not below the resolution, more seconds than maxSeconds
};
// Reads the time fields of a VOP header after its start code from `availableBits` bits,
// with the VOL's resolution (0: none known, which is kInvalid).
VopTimeRead ReadVopTime(BitReader& reader, int64_t availableBits, uint32_t timeResolution, uint32_t maxSeconds,
                        VopTime& time);

// The header search of one Decode call: passes over everything up to the first VOP
// header and parses it. Returns true with `vop` filled when a VOP header was read;
// false means a frame abort at the reader's position. `rememberedTimeResolution` is
// the decoder's and is updated by every VOL header that reaches that field.
bool SearchHeaders(BitReader& reader, int64_t length, uint32_t& rememberedTimeResolution, VopHeader& vop);

// The single headers, after their start code. Each returns false when the header
// makes the call fail.
bool ParseVisualObjectHeader(BitReader& reader);
bool ParseVolHeader(BitReader& reader, uint32_t& rememberedTimeResolution);
bool ParseVopHeader(BitReader& reader, uint32_t rememberedTimeResolution, VopHeader& vop);

// A modulo_time_base: 1-bits up to and including a 0-bit. False when it runs past the
// caller's bytes (the repeated last word could otherwise keep it going for ever).
bool SkipModuloTimeBase(BitReader& reader);

// Writes a VOL header (with its start code) that describes exactly the fixed stream
// parameters, low delay and no B-VOPs: the one xvidcore is given after its creation.
void WriteFixedVolHeader(BitWriter& writer);
