// The program-stream and MPEG-4 start codes the intake, the low-latency watch and the
// frame feeder look for, and the prefix search they share.
#pragma once

#include <cstdint>
#include <cstring>

namespace program_stream {

inline constexpr uint8_t kProgramEnd = 0xB9;
inline constexpr uint8_t kPackHeader = 0xBA;
inline constexpr uint8_t kAudioStream = 0xC0;
inline constexpr uint8_t kVideoStream = 0xE0;
// vop_start_code, as it lies in the video elementary stream.
inline constexpr uint8_t kVopStart[4] = {0x00, 0x00, 0x01, 0xB6};

inline bool IsPrefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// First position in [from, last] where 00 00 01 begins; `last` + 2 must be readable.
// Returns last + 1 when there is none.
inline const uint8_t* FindPrefix(const uint8_t* from, const uint8_t* last)
{
    const uint8_t* p = from;
    while (p <= last) {
        // The prefix ends in the only 01 byte of the three; find that first.
        const void* one = std::memchr(p + 2, 1, static_cast<size_t>(last - p) + 1);
        if (!one)
            return last + 1;
        const uint8_t* q = static_cast<const uint8_t*>(one) - 2;
        if (q[0] == 0 && q[1] == 0)
            return q;
        p = q + 1;
    }
    return last + 1;
}

// The whole PES packet at `p`: its six header bytes and the length they give.
inline int32_t PesPacketBytes(const uint8_t* p) { return 6 + ((int32_t(p[4]) << 8) | p[5]); }

} // namespace program_stream
