// Cuts the program stream into the 1024-byte blocks the server sends, each with or
// without the 16-byte "qomet" block header.
#pragma once

#include "tools/streamgen/StreamFormat.h"

#include <cstddef>
#include <cstdint>

namespace streamgen {

// Receives whole blocks. dueMs is the media time (from the stream's start) at which a
// live server may send the block: the latest pack time that begins in it.
class BlockSink {
public:
    virtual ~BlockSink() = default;
    // Returns 0 when the block was taken; anything else stops the writer.
    virtual int WriteBlock(const uint8_t* block, uint64_t dueMs) = 0;
};

class BlockCutter {
public:
    BlockCutter(BlockSink& sink, bool withHeader);

    // Program-stream bytes carried per block: 1008 with the header, 1024 without.
    size_t PayloadSize() const { return m_withHeader ? kBlockSize - kBlockHeaderSize : kBlockSize; }
    // Bytes waiting in the block not yet full.
    size_t Pending() const { return m_fill - HeaderSize(); }

    // Notes that a pack with system clock reference scr90k begins at the next byte.
    void MarkPackStart(uint64_t scr90k);
    // Returns 0, or the sink's first error (sticky: later calls only repeat it).
    int Append(const uint8_t* data, size_t size);

    uint64_t BlocksWritten() const { return m_blocks; }

private:
    size_t HeaderSize() const { return m_withHeader ? kBlockHeaderSize : 0; }
    int Emit();

    BlockSink& m_sink;
    const bool m_withHeader;
    uint8_t m_block[kBlockSize];
    size_t m_fill;
    uint64_t m_blocks = 0;
    uint64_t m_blockDue90k = 0;    // latest pack time begun in the block being filled
    uint64_t m_previousDue90k = 0; // carried to blocks in which no pack begins
    bool m_blockHasPack = false;
    int m_error = 0;
};

} // namespace streamgen
