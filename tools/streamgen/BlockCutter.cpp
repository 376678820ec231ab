// Block filling, header numbering and the send-time hint.
#include "tools/streamgen/BlockCutter.h"

#include <algorithm>
#include <cstring>

namespace streamgen {

BlockCutter::BlockCutter(BlockSink& sink, bool withHeader)
    : m_sink(sink), m_withHeader(withHeader), m_block{}, m_fill(HeaderSize())
{
}

void BlockCutter::MarkPackStart(uint64_t scr90k)
{
    if (!m_blockHasPack || scr90k > m_blockDue90k)
        m_blockDue90k = scr90k;
    m_blockHasPack = true;
}

int BlockCutter::Append(const uint8_t* data, size_t size)
{
    while (size > 0 && m_error == 0) {
        const size_t take = std::min(size, kBlockSize - m_fill);
        std::memcpy(m_block + m_fill, data, take);
        m_fill += take;
        data += take;
        size -= take;
        if (m_fill == kBlockSize)
            m_error = Emit();
    }
    return m_error;
}

int BlockCutter::Emit()
{
    const uint64_t due90k = m_blockHasPack ? std::max(m_blockDue90k, m_previousDue90k) : m_previousDue90k;
    const uint64_t dueMs = due90k / 90;
    if (m_withHeader) {
        // The player reads only the five magic bytes; the rest helps a person reading a dump:
        // the block's sequence number and its send time in milliseconds, both big-endian.
        std::memcpy(m_block, kBlockMagic, sizeof kBlockMagic);
        const uint32_t sequence = static_cast<uint32_t>(m_blocks);
        const uint32_t hint = static_cast<uint32_t>(dueMs);
        for (int i = 0; i < 4; ++i) {
            m_block[5 + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
            m_block[9 + i] = static_cast<uint8_t>(hint >> (24 - 8 * i));
        }
        m_block[13] = m_block[14] = m_block[15] = 0;
    }
    const int result = m_sink.WriteBlock(m_block, dueMs);
    ++m_blocks;
    m_previousDue90k = due90k;
    m_blockHasPack = false;
    m_fill = HeaderSize();
    return result;
}

} // namespace streamgen
