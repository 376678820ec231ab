// Finds the pictures of a recording's bytes without decoding them: the same 512-byte
// blocks (block headers stripped) and program-stream structures the stream decoder's
// intake takes apart, and in the video payload each VOP start code, with whether it is
// an I-VOP, the PTS of the packet it starts in, and where in the file it lies. Fed the
// bytes a player hands its intake, it counts the very VOPs the decoder will count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace timeline {

// One VOP start code in the stream.
struct PictureMark {
    int64_t ordinal = 0;      // VOP start codes counted since the scanner's Reset
    int64_t packetOffset = 0; // file offset of the 512-byte block the PES packet carrying it begins in
    int32_t packetFile = 0;   // the file that block is in (the tag given by Reset or SetFile)
    int64_t vopOffset = 0;    // file offset of the first byte after its start code
    int32_t vopFile = 0;      // the file that byte is in
    bool intra = false;       // an I-VOP
    bool hasPts = false;      // the first VOP begun in a packet that carries a PTS
    uint64_t pts = 0;         // that PTS, 90 kHz, 33 bits
};

class MarkSink {
public:
    virtual ~MarkSink() = default;
    // Called on the feeding thread for each VOP start code, in stream order.
    virtual void OnPicture(const PictureMark& mark) = 0;
};

class StreamScanner {
public:
    static constexpr uint32_t kBlockBytes = 512;
    static constexpr uint32_t kBlockHeaderBytes = 16;
    // The longest structure kept whole; a PES packet beyond it is passed over, as the
    // stream decoder passes it over.
    static constexpr int32_t kWindowBytes = 8192;

    StreamScanner(); // takes its buffers
    ~StreamScanner();
    StreamScanner(const StreamScanner&) = delete;
    StreamScanner& operator=(const StreamScanner&) = delete;

    // Starts afresh; the next byte fed lies at `fileOffset` (a block's start) of the
    // file the caller calls `file`.
    void Reset(int64_t fileOffset, int32_t file = 0);
    // Takes the whole 512-byte blocks of `count` bytes (a shorter remainder is not a
    // block, and is dropped as the intake drops it) and reports the VOPs whose start
    // code is complete in them. The bytes continue the ones fed before; across a file
    // join, call SetFile first.
    void Feed(const uint8_t* bytes, size_t count, MarkSink& sink);
    // The next byte fed lies at `fileOffset` of another file (a join): what is held
    // back stays and continues with it.
    void SetFile(int32_t file, int64_t fileOffset)
    {
        m_nextFile = file;
        m_nextBlockOffset = fileOffset;
    }
    // VOP start codes counted since Reset.
    int64_t Pictures() const { return m_ordinal; }

private:
    void Parse(MarkSink& sink);
    bool ParseStructure(MarkSink& sink); // false: the structure at m_cur waits for bytes
    void ScanVideoPayload(const uint8_t* payload, int32_t n, int64_t packetAt, bool hasPts, uint64_t pts,
                          MarkSink& sink);
    // File offset of the stripped stream's byte number `position`.
    // The record of the block holding the stripped stream's byte number `position`.
    struct BlockRecord;
    const BlockRecord* RecordOf(int64_t position) const;

    static constexpr int32_t kBufferBytes = 2 * kWindowBytes + 2 * kBlockBytes;
    static constexpr int kBlockRecords = 64; // more blocks than one window spans

    std::unique_ptr<uint8_t[]> m_buffer; // stripped bytes not parsed yet, from m_cur to m_end
    int32_t m_cur = 0, m_end = 0;
    int64_t m_bufferPosition = 0; // stripped position of m_buffer[0]
    int64_t m_dropRemaining = 0;  // bytes of an overlong packet still to pass over
    uint32_t m_startCode = 0xFFFFFFFF;
    int64_t m_ordinal = 0;
    int64_t m_nextBlockOffset = 0;
    int32_t m_nextFile = 0;
    int64_t m_strippedTotal = 0;
    // Where the recent blocks' stripped bytes came from.
    struct BlockRecord {
        int64_t position = 0;   // stripped position of its first kept byte
        int64_t fileOffset = 0; // its offset in its file
        int32_t file = 0;
        int32_t skipped = 0; // header bytes stripped
    } m_blocks[kBlockRecords];
    int m_blockCount = 0, m_blockNext = 0;
};

} // namespace timeline
