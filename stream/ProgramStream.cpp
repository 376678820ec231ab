// The program-stream structure rules shared by the intake and the picture scan: pack
// header lengths, where a video packet's payload begins, and where a damaged packet ends.
#include "stream/ProgramStream.h"

namespace program_stream {
namespace {

uint64_t ReadPts(const uint8_t* p)
{
    return (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 |
           uint64_t(p[4] >> 1);
}

// Start codes that begin a program-stream structure and never occur in the MPEG-4
// video elementary stream (0xC0 and 0xBA only in still-texture and face-animation
// objects, which these streams do not carry).
bool BeginsStructure(const uint8_t* p)
{
    return IsPrefix(p) && (p[3] == kPackHeader || p[3] == kVideoStream || p[3] == kAudioStream || p[3] == kProgramEnd);
}

} // namespace

int32_t PackHeaderBytes(const uint8_t* p)
{
    if ((p[4] & 0xC0) == 0x40)
        return 14 + (p[13] & 7);
    if ((p[4] & 0xF0) == 0x20)
        return 12;
    return 4; // neither layout gives it a length: step over its start code only
}

int32_t VideoPayloadStart(const uint8_t* packet, int32_t packetBytes, bool* hasPts, uint64_t* pts)
{
    bool stamped = false;
    uint64_t stamp = 0;
    int32_t pos = 6;
    if (packetBytes > 6 && (packet[6] & 0xC0) == 0x80) {
        if (packetBytes <= 8)
            return -1;
        pos = 9 + packet[8];
        if ((packet[7] & 0x80) != 0 && packet[8] >= 5 && packetBytes >= 14) {
            stamped = true;
            stamp = ReadPts(packet + 9);
        }
    } else {
        // MPEG-1 layout. Any field that would lie past the packet's end means there is
        // no payload, so each byte is read only while inside the packet.
        const int32_t stuffingEnd = 6 + kMaxMpeg1Stuffing;
        while (pos < stuffingEnd && pos < packetBytes && packet[pos] == 0xFF)
            ++pos;
        if (pos >= packetBytes)
            return -1;
        if ((packet[pos] & 0xC0) == 0x40) {
            pos += 2; // STD buffer fields
            if (pos >= packetBytes)
                return -1;
        }
        switch (packet[pos] >> 4) {
        case 0x0:
            pos += 1; // no time stamps
            break;
        case 0x2: // PTS
        case 0x3: // PTS and DTS
            if (pos + 5 <= packetBytes) {
                stamped = true;
                stamp = ReadPts(packet + pos);
            }
            pos += (packet[pos] >> 4) == 0x2 ? 5 : 10;
            break;
        default:
            return -1; // unusable time-stamp field
        }
    }
    if (pos >= packetBytes)
        return -1;
    if (hasPts)
        *hasPts = stamped;
    if (pts)
        *pts = stamp;
    return pos;
}

int32_t DamagedPacketBytes(const uint8_t* packet, int32_t packetBytes)
{
    const uint8_t* last = packet + packetBytes - 4; // the code byte lies inside the packet
    for (const uint8_t* q = packet + 6; q <= last; ++q) {
        q = FindPrefix(q, last);
        if (q > last)
            break;
        if (BeginsStructure(q))
            return int32_t(q - packet);
    }
    return packetBytes;
}

} // namespace program_stream
