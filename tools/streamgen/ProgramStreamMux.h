// MPEG-2 program-stream multiplex of the stream's two elementary streams: one pack per
// PES packet, video PES 0xE0 with PTS (long VOPs split), speech PES 0xC0 with PTS.
#pragma once

#include "tools/streamgen/BlockCutter.h"

#include <cstddef>
#include <cstdint>

namespace streamgen {

struct MuxSettings {
    // program_mux_rate: far above any stream the encoder makes here, so packs are never
    // late for their presentation times.
    uint32_t muxRateBytesPerSecond = 5'000'000;
    // Presentation follows the capture time by this much (90 kHz units).
    uint64_t presentationDelay90k = 9000;
    // The longest video PES packet (PES_packet_length), kMaxPesPacketLength unless a
    // stream as other muxers write it is wanted: up to 65535, one packet per picture.
    size_t maxVideoPacketLength = kMaxPesPacketLength;
    // Video packets carry the PTS of their picture; false: none does (a stream timed by
    // its VOP headers alone).
    bool videoTimeStamps = true;
    // With them, the pictures whose first packet carries one: every n-th, from the first
    // (1: all; 0: none, as a camera that times its stream only by its rate writes it).
    uint32_t videoPtsInterval = 1;
};

class ProgramStreamMux {
public:
    explicit ProgramStreamMux(BlockCutter& out, const MuxSettings& settings = {});

    // One coded picture captured at time90k (from the stream's start). Every PES packet
    // is at most maxVideoPacketLength long; only the first of a picture carries the PTS
    // (none with videoTimeStamps false, or for a picture videoPtsInterval passes over).
    // Returns 0 or the block sink's error.
    int WriteVideoFrame(const uint8_t* vop, size_t size, uint64_t time90k);
    // `count` 24-byte speech frames, the first captured at time90k, in one PES packet.
    int WriteSpeechFrames(const uint8_t* frames, size_t count, uint64_t time90k);
    // Pads the last block and closes the stream with the program end code.
    int Finish();

    // Most speech frames one packet takes.
    static constexpr size_t kMaxSpeechFramesPerPacket = (kMaxPesPacketLength - 8) / kSpeechFrameBytes;

    uint64_t LastScr90k() const { return m_lastScr; }

private:
    int WritePackHeader(uint64_t contentTime90k, size_t packBytes);

    BlockCutter& m_out;
    const MuxSettings m_settings;
    uint64_t m_nextScr = 0; // earliest SCR the next pack can have at the mux rate
    uint64_t m_lastScr = 0;
    uint64_t m_videoFrames = 0;
};

// Writes the 5 bytes of a PTS or DTS field with the given 4-bit prefix (0010 for a PTS alone).
void WriteTimeStamp(uint8_t* out, uint8_t prefix, uint64_t time90k);
// Writes the 14-byte MPEG-2 pack header (no stuffing) with SCR base scr90k.
void WritePackHeaderBytes(uint8_t* out, uint64_t scr90k, uint32_t muxRateBytesPerSecond);

} // namespace streamgen
