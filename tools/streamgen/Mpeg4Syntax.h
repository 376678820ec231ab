// Just enough MPEG-4 Visual syntax for the stream tools: the VOL header's timing and
// coding fields, the coding type of a VOP, and the start-code search.
#pragma once

#include <cstddef>
#include <cstdint>

namespace streamgen {

inline constexpr uint8_t kVopStartCode = 0xB6;
inline constexpr uint8_t kVisualObjectSequenceStartCode = 0xB0;

struct VolInfo {
    int videoObjectTypeIndication = 0; // 1: Simple
    int verid = 1;
    bool lowDelay = false;
    int shape = 0; // 0: rectangular
    uint32_t timeIncrementResolution = 0;
    int timeIncrementBits = 0; // bits of vop_time_increment in each VOP header
    bool fixedVopRate = false;
    uint32_t fixedVopTimeIncrement = 0;
    int width = 0, height = 0;
    bool interlaced = false;
    int spriteEnable = 0;
    bool not8Bit = false;
    int quantType = 0; // 0: H.263 quantisation, 1: MPEG
};

// Parses the first VOL header (00 00 01 20..2F) in data, up to quant_type. Returns false
// when there is none or it is cut short.
bool ParseVolHeader(const uint8_t* data, size_t size, VolInfo& out);

// Bits of vop_time_increment for a resolution: enough for 0..resolution-1, at least 1.
int TimeIncrementBits(uint32_t resolution);

// vop_coding_type of the first VOP in data: 0 I, 1 P, 2 B, 3 S; -1 when there is no VOP.
int FirstVopCodingType(const uint8_t* data, size_t size);

// Position of the next start-code prefix 00 00 01 at or after `from`, or `size`.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from);

} // namespace streamgen
