// Reading files block by block with their due times, and the live encoder's block queue.
#include "tools/mp4serve/BlockSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mp4serve {

using streamgen::kBlockSize;

// Hands out fixed-size blocks, each with the millisecond at which it may be sent, to a caller that
// runs Open once and then Next until it gets something other than kSourceBlock. The file half
// keeps one file open at a time and takes times from the block timer, held back by a byte-rate
// floor. The generator half gives itself to the stream writer as its sink, so that stepping the
// writer fills a ring through WriteBlock, and Next empties that ring before it steps again.
FileBlockSource::FileBlockSource(std::vector<std::string> paths, bool loop) : m_paths(std::move(paths)), m_loop(loop) {}

FileBlockSource::~FileBlockSource()
{
    if (m_file != nullptr)
        std::fclose(m_file);
}

// m_index moves only on success. A failed open leaves m_file null, so a later Next reports
// kSourceEnd.
int FileBlockSource::OpenFile(size_t index)
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    m_file = std::fopen(m_paths[index].c_str(), "rb");
    if (m_file == nullptr) {
        m_error = m_paths[index] + ": " + std::strerror(errno);
        return kSourceError;
    }
    m_index = index;
    return kSourceBlock;
}

int FileBlockSource::Open()
{
    if (m_paths.empty()) {
        m_error = "no file to serve";
        return kSourceError;
    }
    bool anyData = false;
    for (size_t i = 0; i < m_paths.size(); ++i) {
        if (OpenFile(i) != kSourceBlock)
            return kSourceError;
        // Reading one byte tells an empty file from one with data. Each file is opened afresh
        // before it is played, so the byte is not lost.
        anyData = anyData || std::fgetc(m_file) != EOF;
    }
    if (!anyData) {
        m_error = "the files hold no data";
        return kSourceError;
    }
    m_timer.Reset();
    m_blocks = 0;
    m_blockInPass = false;
    return OpenFile(0);
}

int FileBlockSource::Next(uint8_t* block, uint64_t& dueMs)
{
    if (m_file == nullptr)
        return kSourceEnd;
    for (;;) {
        const size_t got = std::fread(block, 1, kBlockSize, m_file);
        if (got > 0) {
            // A recording cut short keeps its last bytes; the rest of the block is filler.
            std::memset(block + got, 0xFF, kBlockSize - got);
            // With 1000 blocks already given, 1000 * 1024 * 1000 / 5000000 is 204, so the next
            // block is not due before 204 ms whatever its clock says.
            const uint64_t floorMs = m_blocks * kBlockSize * 1000 / kFloorBytesPerSecond;
            dueMs = std::max(m_timer.DueMs(block, kBlockSize), floorMs);
            ++m_blocks;
            m_blockInPass = true;
            return kSourceBlock;
        }
        if (std::ferror(m_file)) {
            m_error = m_paths[m_index] + ": " + std::strerror(errno);
            return kSourceError;
        }
        // End of this file: the next one, or the first again when looping.
        size_t next = m_index + 1;
        if (next == m_paths.size()) {
            // A whole pass without a block ends the source even when looping; otherwise files
            // emptied since Open would be reopened forever.
            if (!m_loop || !m_blockInPass) {
                std::fclose(m_file);
                m_file = nullptr;
                return kSourceEnd;
            }
            next = 0;
            m_blockInPass = false;
        }
        if (OpenFile(next) != kSourceBlock)
            return kSourceError;
        // Comes before the new file's first block is timed, as its clock references need not carry
        // on from the last file's.
        m_timer.Discontinuity();
    }
}

GeneratorBlockSource::GeneratorBlockSource(const streamgen::StreamSettings& settings, MediaClock& clock)
    : m_settings(settings), m_clock(clock)
{
    m_settings.endless = true;
    m_settings.wallClockStamps = true;
}

int GeneratorBlockSource::Open()
{
    // The largest picture fills this many blocks, with its packs and the speech beside it.
    const size_t capacity = streamgen::VideoEncoder::kMaxVopBytes / 1000 + 64;
    m_queue.assign(capacity * kBlockSize, 0);
    m_queueDue.assign(capacity, 0);
    m_head = m_count = 0;
    if (m_writer.Open(m_settings, *this) != streamgen::kWriterOk) {
        m_error = "the stream writer could not start: " + m_writer.Error();
        return kSourceError;
    }
    return kSourceBlock;
}

int GeneratorBlockSource::WriteBlock(const uint8_t* block, uint64_t dueMs)
{
    // A full ring refuses the block rather than overwrite one not yet taken.
    if (m_count == m_queueDue.size())
        return 1;
    const size_t slot = (m_head + m_count) % m_queueDue.size();
    std::memcpy(&m_queue[slot * kBlockSize], block, kBlockSize);
    m_queueDue[slot] = dueMs;
    ++m_count;
    return 0;
}

int GeneratorBlockSource::Next(uint8_t* block, uint64_t& dueMs)
{
    // Loops because a step need not yield a block; if it yields several, later calls take them
    // without waiting.
    while (m_count == 0) {
        // Nothing is encoded before its capture time: the stamp is the time of encoding.
        if (!m_clock.WaitUntil(m_writer.NextEventMs()))
            return kSourceStopped;
        if (m_writer.Step() != streamgen::kWriterOk) {
            m_error = "live encoding failed: " + m_writer.Error();
            return kSourceError;
        }
    }
    std::memcpy(block, &m_queue[m_head * kBlockSize], kBlockSize);
    dueMs = m_queueDue[m_head];
    m_head = (m_head + 1) % m_queueDue.size();
    --m_count;
    return kSourceBlock;
}

} // namespace mp4serve
