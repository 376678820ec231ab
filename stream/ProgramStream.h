// The program-stream and MPEG-4 start codes the intake, the low-latency watch, the
// frame feeder and the timeline's picture scan look for, the prefix search they share,
// and the structure rules (ProgramStream.cpp) that the intake and the scan both follow,
// so that they take the same stream apart alike.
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

// The most 0xFF stuffing bytes an MPEG-1 packet header is searched for.
inline constexpr int32_t kMaxMpeg1Stuffing = 16;

// The bytes of the pack header at `p`, of which at least 14 are readable: the MPEG-2
// layout with its stuffing, the MPEG-1 layout, or its start code alone when neither
// layout gives it a length.
int32_t PackHeaderBytes(const uint8_t* p);

// Where the payload of the whole video packet at `packet` begins (MPEG-2 or MPEG-1
// header), or -1 when it has none. The PTS its header carries goes to *pts (90 kHz, 33
// bits) with *hasPts true; both may be null.
int32_t VideoPayloadStart(const uint8_t* packet, int32_t packetBytes, bool* hasPts = nullptr, uint64_t* pts = nullptr);

// A packet that no structure follows at once lost bytes inside (a short answer recorded
// as it came): its length reaches into what follows, and it ends where the next
// structure begins within it. Its whole length when none does.
int32_t DamagedPacketBytes(const uint8_t* packet, int32_t packetBytes);

} // namespace program_stream
