// Finds the pictures of a recording's bytes without decoding them: the block headers
// removed as the stream decoder's intake removes them (BlockHeaderRemover, wherever
// they lie), the program-stream structures taken apart by the intake's rules
// (stream/ProgramStream.h), and in the video payload each VOP start code, with whether
// it is an I-VOP, the PTS of the packet it starts in, its own VOP time and where in the
// files it lies. Fed the bytes a player hands its intake, it counts the very VOPs the
// decoder will count.
#pragma once

#include "stream/BlockHeaderRemover.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace timeline {

// One VOP start code in the stream.
struct PictureMark {
    int64_t ordinal = 0; // VOP start codes counted since the scanner's Reset
    // Where an intake starts to decode the picture: the file offset of the first byte of
    // the PES packet in which its headers begin (the sequence headers that come right
    // before it, or else its VOP start code), in the file called `packetFile`.
    int64_t packetOffset = 0;
    int32_t packetFile = 0; // the tag given by Reset or SetFile
    int64_t vopOffset = 0;  // file offset of the first byte after its start code
    int32_t vopFile = 0;    // the file that byte is in
    bool intra = false;     // an I-VOP
    bool hasPts = false;    // the first VOP begun in a packet that carries a PTS
    uint64_t pts = 0;       // that PTS, 90 kHz, 33 bits
    // The VOP's own time, when its header gave one and a VOL before it the resolution:
    // microseconds on the stream's clock since the scanner's Reset (the seconds of
    // modulo_time_base and of GOV time codes, plus vop_time_increment / resolution).
    bool hasVopTime = false;
    int64_t vopTimeUs = 0;
};

class MarkSink {
public:
    virtual ~MarkSink() = default;
    // Called on the feeding thread for each VOP start code, in stream order, once the
    // fields of its header that tell its time have come (or cannot come).
    virtual void OnPicture(const PictureMark& mark) = 0;
};

class StreamScanner {
public:
    // The longest structure, a PES packet of 65,535 bytes behind its six-byte start, is
    // kept whole as the intake keeps it.
    static constexpr int32_t kMaxPacketBytes = 6 + 65535;
    // The most seconds one VOP's modulo_time_base is taken to step; more is damage.
    static constexpr uint32_t kMaxVopSeconds = 60;
    // A stream the intake can play has a pack header or a speech or video packet in any
    // stretch of this many bytes (its longest packet, block headers and all, with room):
    // as many without one hold no program stream.
    static constexpr int64_t kStreamSpanBytes = 128 * 1024;

    StreamScanner(); // takes its buffers
    ~StreamScanner();
    StreamScanner(const StreamScanner&) = delete;
    StreamScanner& operator=(const StreamScanner&) = delete;

    // Starts afresh; the next byte fed lies at `fileOffset` of the file the caller calls
    // `file`.
    void Reset(int64_t fileOffset, int32_t file = 0);
    // Takes `count` bytes (any number) and reports the VOPs whose start code and time
    // fields are complete in them. The bytes continue the ones fed before; across a file
    // join, call SetFile first.
    void Feed(const uint8_t* bytes, size_t count, MarkSink& sink);
    // The end of the stream as it is now (the intake's end of a recording): bytes held
    // back as a possible block header are stream bytes, structures shorter than the
    // usual minimum are examined, and a VOP whose time fields have not all come is
    // reported without a time. Bytes fed afterwards go on from here.
    void End(MarkSink& sink);
    // The next byte fed lies at `fileOffset` of another file (a join): what is held
    // back stays and continues with it.
    void SetFile(int32_t file, int64_t fileOffset)
    {
        m_nextFile = file;
        m_nextOffset = fileOffset;
    }
    // VOP start codes counted since Reset.
    int64_t Pictures() const { return m_ordinal; }
    // Pack headers and speech and video packets taken apart since Reset.
    int64_t StreamStructures() const { return m_structures; }
    // The VOL's time resolution the scan goes by (0: none yet). A scan begun after the
    // stream's VOL (at a seek) is given the one a scan from the start found, so that its
    // VOPs have their times too (a VOL met later replaces it).
    uint32_t TimeResolution() const { return m_timeResolution; }
    void SetTimeResolution(uint32_t resolution) { m_timeResolution = resolution; }

private:
    void Append(const uint8_t* bytes, uint32_t count, uint64_t inputPosition, MarkSink& sink);
    void Parse(int32_t minBytes, MarkSink& sink);
    bool ParseStructure(MarkSink& sink); // false: the structure at m_cur waits for bytes
    void ScanVideoPayload(const uint8_t* payload, int32_t n, int64_t packetAt, bool hasPts, uint64_t pts,
                          MarkSink& sink);
    void OnStartCode(uint8_t code, int64_t firstBytePayload);
    void CollectHeaderByte(uint8_t b, bool prefixEnds, MarkSink& sink);
    void TakeVol();
    void TakeGov();
    bool TryVopTime(bool last); // true once the pending VOP's time is settled
    void EmitPending(MarkSink& sink);
    // The file and offset of the stream byte at stripped position `position`.
    void Locate(int64_t position, int32_t* file, int64_t* offset) const;
    // The stripped position of the packet holding payload byte number `payloadByte`.
    int64_t PacketOfPayloadByte(int64_t payloadByte) const;

    static constexpr int32_t kBufferBytes = 2 * kMaxPacketBytes;
    static constexpr int kRunRecords = 4096;    // header removals within two packets' span
    static constexpr int kPieceRecords = 256;   // file joins within that span
    static constexpr int kPacketRecords = 8;    // packets a start code may be split over
    static constexpr int32_t kHeaderBytes = 24; // VOL bytes taken, up to its timing

    BlockHeaderRemover m_headers;
    std::unique_ptr<uint8_t[]> m_buffer; // stream bytes not parsed yet, from m_cur to m_end
    int32_t m_cur = 0, m_end = 0;
    int64_t m_bufferPosition = 0; // stripped position of m_buffer[0]
    int64_t m_strippedTotal = 0;  // stream bytes taken since Reset
    uint64_t m_inputTotal = 0;    // bytes fed since Reset, headers included
    int64_t m_nextOffset = 0;
    int32_t m_nextFile = 0;
    uint32_t m_startCode = 0xFFFFFFFF;
    int64_t m_ordinal = 0;
    bool m_ending = false; // End's parse: a packet at the very end is taken as it is
    int64_t m_structures = 0;

    // Where the stream bytes came from: each run of them continues its input without a
    // gap, and each piece of input continues its file. Oldest first, in rings.
    struct Run {
        int64_t stripped;
        uint64_t input;
    };
    struct Piece {
        uint64_t input;
        int64_t fileOffset;
        int32_t file;
    };
    std::unique_ptr<Run[]> m_runs;
    std::unique_ptr<Piece[]> m_pieces;
    int m_runCount = 0, m_runNext = 0;
    int m_pieceCount = 0, m_pieceNext = 0;

    // The recent video packets: their first payload byte's number and their position.
    struct PacketRecord {
        int64_t payloadStart;
        int64_t packetAt;
    } m_packets[kPacketRecords] = {};
    int m_packetNext = 0;
    int64_t m_payloadTotal = 0; // video payload bytes scanned since Reset
    // The packet where the headers of the next VOP began (sequence headers before it).
    bool m_unitBegun = false;
    int64_t m_unitPacketAt = 0;
    int64_t m_vopPacketAt = 0; // for the VOP whose start code has just come

    // The header whose bytes are being taken: a VOL, a GOV or the pending VOP's.
    enum class Taking : uint8_t { kNothing, kVol, kGov, kVop } m_taking = Taking::kNothing;
    uint8_t m_headerBytes[kHeaderBytes + 16] = {};
    int32_t m_nHeaderBytes = 0;
    bool m_pending = false; // m_mark waits for its time fields
    PictureMark m_mark;
    // The stream's clock: the VOL's resolution (0: none yet), the seconds of the time
    // base and those of the I- or P-VOP before it (for B-VOPs).
    uint32_t m_timeResolution = 0;
    int64_t m_seconds = 0;
    int64_t m_lastSeconds = 0;
};

} // namespace timeline
