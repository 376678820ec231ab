// The picture scan of a recording: block headers stripped, program-stream structures
// taken apart by the stream decoder's rules (garbage skipped to the next prefix, an
// overlong packet passed over), and the VOP start codes of the video payload counted.
#include "timeline/StreamScanner.h"

#include "stream/ProgramStream.h"

#include <algorithm>
#include <cstring>

namespace timeline {
namespace {

using program_stream::FindPrefix;
using program_stream::IsPrefix;

constexpr int32_t kParseMinBytes = 14; // the least a structure is examined with
constexpr int32_t kMaxMpeg1Stuffing = 16;
constexpr uint32_t kVopStartCode = 0x000001B6;
constexpr char kBlockTag[5] = {'q', 'o', 'm', 'e', 't'};

uint64_t ReadPts(const uint8_t* p)
{
    return (uint64_t(p[0] >> 1) & 7) << 30 | uint64_t(p[1]) << 22 | uint64_t(p[2] >> 1) << 15 | uint64_t(p[3]) << 7 |
           uint64_t(p[4] >> 1);
}

} // namespace

StreamScanner::StreamScanner() : m_buffer(new uint8_t[kBufferBytes]) {}
StreamScanner::~StreamScanner() = default;

void StreamScanner::Reset(int64_t fileOffset, int32_t file)
{
    m_nextFile = file;
    m_cur = m_end = 0;
    m_bufferPosition = 0;
    m_dropRemaining = 0;
    m_startCode = 0xFFFFFFFF;
    m_ordinal = 0;
    m_nextBlockOffset = fileOffset;
    m_strippedTotal = 0;
    m_blockCount = m_blockNext = 0;
}

void StreamScanner::Feed(const uint8_t* bytes, size_t count, MarkSink& sink)
{
    for (size_t off = 0; count - off >= kBlockBytes; off += kBlockBytes) {
        const uint8_t* block = bytes + off;
        const int32_t skipped = std::memcmp(block, kBlockTag, sizeof kBlockTag) == 0 ? kBlockHeaderBytes : 0;
        const int32_t kept = static_cast<int32_t>(kBlockBytes) - skipped;
        if (m_cur > 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_cur, static_cast<size_t>(m_end - m_cur));
            m_bufferPosition += m_cur;
            m_end -= m_cur;
            m_cur = 0;
        }
        if (m_end + kept > kBufferBytes) {
            // Only garbage can hold this much back; it is passed over.
            m_bufferPosition += m_end;
            m_end = 0;
        }
        std::memcpy(m_buffer.get() + m_end, block + skipped, static_cast<size_t>(kept));
        m_end += kept;
        m_blocks[m_blockNext] = BlockRecord{m_strippedTotal, m_nextBlockOffset, m_nextFile, skipped};
        m_blockNext = (m_blockNext + 1) % kBlockRecords;
        m_blockCount = std::min(m_blockCount + 1, kBlockRecords);
        m_strippedTotal += kept;
        m_nextBlockOffset += kBlockBytes;
        Parse(sink);
    }
}

void StreamScanner::Parse(MarkSink& sink)
{
    while (m_cur < m_end) {
        if (m_dropRemaining > 0) {
            const int64_t n = std::min<int64_t>(m_dropRemaining, m_end - m_cur);
            m_cur += static_cast<int32_t>(n);
            m_dropRemaining -= n;
            continue;
        }
        if (m_end - m_cur < kParseMinBytes)
            return;
        const uint8_t* p = m_buffer.get() + m_cur;
        if (!IsPrefix(p)) {
            const uint8_t* last = m_buffer.get() + m_end - kParseMinBytes;
            m_cur = static_cast<int32_t>(FindPrefix(p + 1, last) - m_buffer.get());
            continue;
        }
        if (!ParseStructure(sink))
            return;
    }
}

bool StreamScanner::ParseStructure(MarkSink& sink)
{
    const uint8_t* p = m_buffer.get() + m_cur;
    const int32_t avail = m_end - m_cur;
    int32_t size = 6;
    switch (p[3]) {
    case program_stream::kProgramEnd:
        size = 4;
        break;
    case program_stream::kPackHeader:
        if ((p[4] & 0xC0) == 0x40)
            size = 14 + (p[13] & 7);
        else if ((p[4] & 0xF0) == 0x20)
            size = 12;
        else
            size = 4;
        break;
    case program_stream::kAudioStream:
    case program_stream::kVideoStream: {
        size = program_stream::PesPacketBytes(p);
        if (size > kWindowBytes) {
            m_dropRemaining = size;
            return true;
        }
        if (size > avail)
            return false;
        if (p[3] != program_stream::kVideoStream)
            break;
        int32_t pos = 6;
        bool hasPts = false;
        uint64_t pts = 0;
        if (size > 6 && (p[6] & 0xC0) == 0x80) {
            if (size <= 8)
                break;
            pos = 9 + p[8];
            if ((p[7] & 0x80) != 0 && p[8] >= 5 && size >= 14) {
                hasPts = true;
                pts = ReadPts(p + 9);
            }
        } else {
            const int32_t stuffingEnd = 6 + kMaxMpeg1Stuffing;
            while (pos < stuffingEnd && pos < size && p[pos] == 0xFF)
                ++pos;
            if (pos >= size)
                break;
            if ((p[pos] & 0xC0) == 0x40) {
                pos += 2;
                if (pos >= size)
                    break;
            }
            const int kind = p[pos] >> 4;
            if (kind == 0x0) {
                pos += 1;
            } else if (kind == 0x2 || kind == 0x3) {
                if (pos + 5 <= size) {
                    hasPts = true;
                    pts = ReadPts(p + pos);
                }
                pos += kind == 0x2 ? 5 : 10;
            } else {
                break;
            }
        }
        if (pos < size)
            ScanVideoPayload(p + pos, size - pos, m_bufferPosition + m_cur, hasPts, pts, sink);
        break;
    }
    default:
        break;
    }
    if (size > avail)
        return false;
    m_cur += size;
    return true;
}

void StreamScanner::ScanVideoPayload(const uint8_t* payload, int32_t n, int64_t packetAt, bool hasPts, uint64_t pts,
                                     MarkSink& sink)
{
    const int64_t payloadAt = m_bufferPosition + (payload - m_buffer.get());
    bool ptsTaken = !hasPts;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = payload[i];
        if (m_startCode == kVopStartCode) {
            PictureMark mark;
            mark.ordinal = m_ordinal++;
            if (const BlockRecord* r = RecordOf(packetAt)) {
                mark.packetOffset = r->fileOffset;
                mark.packetFile = r->file;
            }
            if (const BlockRecord* r = RecordOf(payloadAt + i)) {
                mark.vopOffset = r->fileOffset + r->skipped + (payloadAt + i - r->position);
                mark.vopFile = r->file;
            }
            mark.intra = b <= 0x3F;
            // A packet's PTS belongs to the first VOP that begins in it.
            if (!ptsTaken && i >= 1) {
                mark.hasPts = true;
                mark.pts = pts;
                ptsTaken = true;
            }
            sink.OnPicture(mark);
        }
        m_startCode = (m_startCode << 8) | b;
    }
}

const StreamScanner::BlockRecord* StreamScanner::RecordOf(int64_t position) const
{
    for (int k = 1; k <= m_blockCount; ++k) {
        const BlockRecord& r = m_blocks[(m_blockNext - k + kBlockRecords) % kBlockRecords];
        if (r.position <= position)
            return &r;
    }
    return m_blockCount > 0 ? &m_blocks[(m_blockNext - m_blockCount + kBlockRecords) % kBlockRecords] : nullptr;
}

} // namespace timeline
