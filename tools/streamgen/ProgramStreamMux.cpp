// Pack and PES packet layout, and the system clock reference of each pack.
#include "tools/streamgen/ProgramStreamMux.h"

#include <algorithm>
#include <cstring>

namespace streamgen {

namespace {
constexpr size_t kPackHeaderBytes = 14;
constexpr size_t kPesTimedHeaderBytes = 14; // start code, length, flags, header length, PTS
constexpr size_t kPesUntimedHeaderBytes = 9;
// Time fields hold 33 bits, so times are taken modulo 2^33 on writing; the running values in the
// class stay 64-bit and do not wrap.
constexpr uint64_t kTime33 = (uint64_t{1} << 33) - 1;

void PutStartCode(uint8_t* out, uint8_t code)
{
    out[0] = 0;
    out[1] = 0;
    out[2] = 1;
    out[3] = code;
}
} // namespace

// The 33 bits go out as groups of 3, 15 and 15, each closed by a marker bit of 1. Prefix 2 with
// time 9000 gives 21 00 01 46 51 (hex).
void WriteTimeStamp(uint8_t* out, uint8_t prefix, uint64_t time90k)
{
    const uint64_t t = time90k & kTime33;
    out[0] = static_cast<uint8_t>((prefix << 4) | ((t >> 29) & 0x0E) | 1);
    out[1] = static_cast<uint8_t>(t >> 22);
    out[2] = static_cast<uint8_t>(((t >> 14) & 0xFE) | 1);
    out[3] = static_cast<uint8_t>(t >> 7);
    out[4] = static_cast<uint8_t>(((t << 1) & 0xFE) | 1);
}

void WritePackHeaderBytes(uint8_t* out, uint64_t scr90k, uint32_t muxRateBytesPerSecond)
{
    const uint64_t scr = scr90k & kTime33;
    // A rate under 50 bytes/s is written as 1, not 0; the default 5,000,000 becomes 100,000.
    const uint32_t rate = std::max<uint32_t>(1, muxRateBytesPerSecond / 50) & 0x3FFFFF; // units of 50 bytes/s
    PutStartCode(out, kPackStartCode);
    // The SCR is also split 3, 15, 15, but the marker bits (0x04) fall inside bytes 4, 6 and 8.
    // BlockTimer::ParseScr undoes this layout, so the two must change together.
    out[4] = static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03));
    out[5] = static_cast<uint8_t>(scr >> 20);
    out[6] = static_cast<uint8_t>(((scr >> 12) & 0xF8) | 0x04 | ((scr >> 13) & 0x03));
    out[7] = static_cast<uint8_t>(scr >> 5);
    out[8] = static_cast<uint8_t>(((scr << 3) & 0xF8) | 0x04); // SCR extension 0
    out[9] = 0x01;
    out[10] = static_cast<uint8_t>(rate >> 14);
    out[11] = static_cast<uint8_t>(rate >> 6);
    out[12] = static_cast<uint8_t>(((rate << 2) & 0xFC) | 0x03);
    out[13] = 0xF8; // reserved bits, no stuffing
}

ProgramStreamMux::ProgramStreamMux(BlockCutter& out, const MuxSettings& settings) : m_out(out), m_settings(settings) {}

// packBytes counts the whole pack, this header included, because it decides how soon the next pack
// may start. The caller must append exactly the remaining bytes.
int ProgramStreamMux::WritePackHeader(uint64_t contentTime90k, size_t packBytes)
{
    // A pack arrives when its content exists, but never earlier than the previous pack
    // has finished arriving at the mux rate.
    const uint64_t scr = std::max(contentTime90k, m_nextScr);
    // The floor of 50 keeps the division below from dividing by zero and matches the smallest rate
    // the header can state.
    const uint64_t rate = std::max<uint32_t>(50, m_settings.muxRateBytesPerSecond);
    // Rounded up so that packs never overlap: at 5,000,000 bytes/s, 1000 bytes take 18 ticks and
    // 1001 take 19.
    m_nextScr = scr + (packBytes * kClock90k + rate - 1) / rate;
    m_lastScr = scr;
    uint8_t header[kPackHeaderBytes];
    WritePackHeaderBytes(header, scr, m_settings.muxRateBytesPerSecond);
    // Must precede Append, which may fill and send the block and work out its due time at once.
    m_out.MarkPackStart(scr);
    return m_out.Append(header, sizeof header);
}

int ProgramStreamMux::WriteVideoFrame(const uint8_t* vop, size_t size, uint64_t time90k)
{
    const uint32_t every = m_settings.videoPtsInterval;
    // With an interval of 3, pictures 0, 3 and 6 are timed. Testing for 0 first avoids a modulo by
    // zero.
    const bool pictureTimed = m_settings.videoTimeStamps && every != 0 && m_videoFrames % every == 0;
    ++m_videoFrames;
    bool first = true;
    while (size > 0) {
        const bool timed = first && pictureTimed;
        const size_t headerBytes = timed ? kPesTimedHeaderBytes : kPesUntimedHeaderBytes;
        // The packet length leaves out the 6 bytes of start code and length field, so a timed
        // header uses 8 of it and an untimed one 3. The setting must therefore exceed 8.
        const size_t payload = std::min(size, m_settings.maxVideoPacketLength - (headerBytes - 6));
        uint8_t header[kPesTimedHeaderBytes];
        PutStartCode(header, kVideoStreamId);
        const size_t length = headerBytes - 6 + payload;
        header[4] = static_cast<uint8_t>(length >> 8);
        header[5] = static_cast<uint8_t>(length);
        // The first packet starts with the picture's start codes: data_alignment_indicator.
        header[6] = first ? 0x84 : 0x80;
        header[7] = timed ? 0x80 : 0x00;
        header[8] = timed ? 5 : 0;
        if (timed)
            WriteTimeStamp(header + 9, 0x2, time90k + m_settings.presentationDelay90k);
        // Every packet of a picture passes the same time; WritePackHeader spreads their SCRs at
        // the mux rate.
        int result = WritePackHeader(time90k, kPackHeaderBytes + headerBytes + payload);
        if (result == 0)
            result = m_out.Append(header, headerBytes);
        if (result == 0)
            result = m_out.Append(vop, payload);
        if (result != 0)
            return result;
        vop += payload;
        size -= payload;
        first = false;
    }
    return 0;
}

int ProgramStreamMux::WriteSpeechFrames(const uint8_t* frames, size_t count, uint64_t time90k)
{
    while (count > 0) {
        const size_t take = std::min(count, kMaxSpeechFramesPerPacket);
        const size_t payload = take * kSpeechFrameBytes;
        uint8_t header[kPesTimedHeaderBytes];
        PutStartCode(header, kAudioStreamId);
        const size_t length = kPesTimedHeaderBytes - 6 + payload;
        header[4] = static_cast<uint8_t>(length >> 8);
        header[5] = static_cast<uint8_t>(length);
        header[6] = 0x84;
        header[7] = 0x80;
        header[8] = 5;
        WriteTimeStamp(header + 9, 0x2, time90k + m_settings.presentationDelay90k);
        int result = WritePackHeader(time90k, kPackHeaderBytes + kPesTimedHeaderBytes + payload);
        if (result == 0)
            result = m_out.Append(header, sizeof header);
        if (result == 0)
            result = m_out.Append(frames, payload);
        if (result != 0)
            return result;
        frames += payload;
        count -= take;
        // Moves the time past the frames just sent, so a further packet's PTS belongs to its own
        // first frame.
        time90k += take * kSpeechFrame90k;
    }
    return 0;
}

int ProgramStreamMux::Finish()
{
    // The end code closes the last block; a padding packet fills what is left before it.
    const size_t block = m_out.PayloadSize();
    size_t room = (block - m_out.Pending()) % block;
    // Fewer than 4 bytes cannot hold the end code, and 5 to 9 leave no space for the 6-byte
    // padding header, so padding runs through one more block. With 1008-byte payloads and 1000
    // pending, room goes from 8 to 1016.
    if (room < 4 || (room > 4 && room < 4 + 6))
        room += block;
    uint8_t chunk[64];
    if (room > 4) {
        const size_t padding = room - 4;
        PutStartCode(chunk, kPaddingStreamId);
        chunk[4] = static_cast<uint8_t>((padding - 6) >> 8);
        chunk[5] = static_cast<uint8_t>(padding - 6);
        int result = m_out.Append(chunk, 6);
        // Reusing chunk is fine here because Append has already copied the header out.
        std::memset(chunk, 0xFF, sizeof chunk);
        for (size_t left = padding - 6; left > 0 && result == 0;) {
            const size_t take = std::min(left, sizeof chunk);
            result = m_out.Append(chunk, take);
            left -= take;
        }
        if (result != 0)
            return result;
    }
    PutStartCode(chunk, kProgramEndCode);
    // These 4 bytes exactly fill the block, which makes BlockCutter send it.
    return m_out.Append(chunk, 4);
}

} // namespace streamgen
