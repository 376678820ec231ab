// The picture scan of a recording: block headers removed as the intake removes them,
// program-stream structures taken apart by the intake's rules (garbage skipped to the
// next prefix, packets up to 65,535 bytes taken whole, a damaged packet ended where the
// next structure begins), and the VOP start codes of the video payload counted, each
// with its time fields read from its header.
#include "timeline/StreamScanner.h"

#include "stream/ProgramStream.h"
#include "video/BitReader.h"
#include "video/Mpeg4Headers.h"

#include <algorithm>
#include <cstring>

namespace timeline {
namespace {

using program_stream::FindPrefix;
using program_stream::IsPrefix;

constexpr int32_t kParseMinBytes = 14; // the least a structure is examined with
constexpr int32_t kEndMinBytes = 4;    // at the end of the stream, as the intake does
constexpr uint32_t kVopStartCode = 0x000001B6;
constexpr int32_t kGovBytes = 3; // time_code: hours, minutes, marker, seconds

// Sequence headers that come before the VOP they describe: visual object sequence,
// visual object, video object, VOL, user data and GOV.
bool BeginsPictureHeaders(uint8_t code)
{
    return code <= 0x2F || code == 0xB0 || code == 0xB2 || code == 0xB3 || code == 0xB5;
}

// The newest of the `count` records of a ring of `size` (the next to write at `next`)
// for which `atOrBefore` holds, by bisection; they hold for the oldest ones only.
template <typename Record, typename AtOrBefore>
const Record& NewestAtOrBefore(const Record* ring, int size, int next, int count, AtOrBefore atOrBefore)
{
    auto at = [&](int k) -> const Record& { return ring[(next - count + k + size) % size]; };
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (atOrBefore(at(mid)))
            lo = mid;
        else
            hi = mid - 1;
    }
    return at(lo);
}

} // namespace

StreamScanner::StreamScanner()
    : m_buffer(new uint8_t[kBufferBytes]), m_runs(new Run[kRunRecords]), m_pieces(new Piece[kPieceRecords])
{
}
StreamScanner::~StreamScanner() = default;

void StreamScanner::Reset(int64_t fileOffset, int32_t file)
{
    m_headers.Reset();
    m_cur = m_end = 0;
    m_bufferPosition = 0;
    m_strippedTotal = 0;
    m_inputTotal = 0;
    m_nextOffset = fileOffset;
    m_nextFile = file;
    m_startCode = 0xFFFFFFFF;
    m_ordinal = 0;
    m_runCount = m_runNext = 0;
    m_pieceCount = m_pieceNext = 0;
    m_packetNext = 0;
    std::fill(std::begin(m_packets), std::end(m_packets), PacketRecord{});
    m_payloadTotal = 0;
    m_unitBegun = false;
    m_unitPacketAt = m_vopPacketAt = 0;
    m_taking = Taking::kNothing;
    m_nHeaderBytes = 0;
    m_pending = false;
    m_timeResolution = 0;
    m_seconds = m_lastSeconds = 0;
    m_structures = 0;
}

void StreamScanner::Feed(const uint8_t* bytes, size_t count, MarkSink& sink)
{
    while (count > 0) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(count, 1u << 30));
        // A piece that does not simply go on in its file is recorded.
        const Piece* last = m_pieceCount > 0 ? &m_pieces[(m_pieceNext + kPieceRecords - 1) % kPieceRecords] : nullptr;
        if (!last || last->file != m_nextFile ||
            last->fileOffset + static_cast<int64_t>(m_inputTotal - last->input) != m_nextOffset) {
            m_pieces[m_pieceNext] = Piece{m_inputTotal, m_nextOffset, m_nextFile};
            m_pieceNext = (m_pieceNext + 1) % kPieceRecords;
            m_pieceCount = std::min(m_pieceCount + 1, kPieceRecords);
        }
        m_headers.Remove(bytes, n, [&](const uint8_t* run, uint32_t k, uint64_t at) { Append(run, k, at, sink); });
        m_inputTotal += n;
        m_nextOffset += n;
        bytes += n;
        count -= n;
    }
}

void StreamScanner::End(MarkSink& sink)
{
    m_headers.ReleaseHeld([&](const uint8_t* run, uint32_t k, uint64_t at) { Append(run, k, at, sink); });
    m_headers.EndHeader();
    m_ending = true;
    Parse(kEndMinBytes, sink);
    m_ending = false;
    if (m_pending) {
        TryVopTime(true);
        EmitPending(sink);
    }
}

void StreamScanner::Append(const uint8_t* bytes, uint32_t count, uint64_t inputPosition, MarkSink& sink)
{
    const Run* last = m_runCount > 0 ? &m_runs[(m_runNext + kRunRecords - 1) % kRunRecords] : nullptr;
    if (!last || last->input + static_cast<uint64_t>(m_strippedTotal - last->stripped) != inputPosition) {
        m_runs[m_runNext] = Run{m_strippedTotal, inputPosition};
        m_runNext = (m_runNext + 1) % kRunRecords;
        m_runCount = std::min(m_runCount + 1, kRunRecords);
    }
    m_strippedTotal += count;
    while (count > 0) {
        if (m_end == kBufferBytes && m_cur > 0) {
            std::memmove(m_buffer.get(), m_buffer.get() + m_cur, static_cast<size_t>(m_end - m_cur));
            m_bufferPosition += m_cur;
            m_end -= m_cur;
            m_cur = 0;
        }
        // The parse leaves less than one structure behind, so there is always room.
        const uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(kBufferBytes - m_end));
        std::memcpy(m_buffer.get() + m_end, bytes, n);
        m_end += static_cast<int32_t>(n);
        bytes += n;
        count -= n;
        Parse(kParseMinBytes, sink);
    }
}

void StreamScanner::Parse(int32_t minBytes, MarkSink& sink)
{
    while (m_cur < m_end) {
        if (m_end - m_cur < minBytes)
            return;
        const uint8_t* p = m_buffer.get() + m_cur;
        if (!IsPrefix(p)) {
            // Garbage between structures, skipped up to the next prefix that leaves room
            // for a structure to be examined.
            const uint8_t* last = m_buffer.get() + m_end - minBytes;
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
    const bool stream = p[3] == program_stream::kPackHeader || p[3] == program_stream::kAudioStream ||
                        p[3] == program_stream::kVideoStream;
    int32_t size = 6; // any other code: prefix, code and length field
    switch (p[3]) {
    case program_stream::kProgramEnd:
        size = 4;
        break;
    case program_stream::kPackHeader:
        if (avail < 5 || ((p[4] & 0xC0) == 0x40 && avail < 14))
            return false;
        size = program_stream::PackHeaderBytes(p);
        break;
    case program_stream::kAudioStream:
    case program_stream::kVideoStream: {
        if (avail < 6)
            return false;
        size = program_stream::PesPacketBytes(p);
        // What follows the packet tells where it ends (it lost bytes when no structure
        // does), so it waits for those bytes until the end: the marks never depend on
        // how the bytes were pieced.
        if (size > avail || (size + 3 > avail && !m_ending))
            return false;
        if (size + 3 <= avail && !IsPrefix(p + size))
            size = program_stream::DamagedPacketBytes(p, size);
        if (p[3] != program_stream::kVideoStream)
            break;
        bool hasPts = false;
        uint64_t pts = 0;
        const int32_t pos = program_stream::VideoPayloadStart(p, size, &hasPts, &pts);
        if (pos >= 0)
            ScanVideoPayload(p + pos, size - pos, m_bufferPosition + m_cur, hasPts, pts, sink);
        break;
    }
    default:
        break;
    }
    if (size > avail)
        return false;
    m_cur += size;
    m_structures += stream ? 1 : 0;
    return true;
}

void StreamScanner::ScanVideoPayload(const uint8_t* payload, int32_t n, int64_t packetAt, bool hasPts, uint64_t pts,
                                     MarkSink& sink)
{
    m_packets[m_packetNext] = PacketRecord{m_payloadTotal, packetAt};
    m_packetNext = (m_packetNext + 1) % kPacketRecords;
    const int64_t payloadAt = m_bufferPosition + (payload - m_buffer.get());
    bool ptsTaken = !hasPts;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = payload[i];
        const bool codeByte = (m_startCode & 0xFFFFFF) == 0x000001;
        if (m_taking != Taking::kNothing)
            CollectHeaderByte(b, codeByte, sink);
        if (m_startCode == kVopStartCode) {
            if (m_pending)
                EmitPending(sink);
            PictureMark& mark = m_mark;
            mark = PictureMark{};
            mark.ordinal = m_ordinal++;
            Locate(m_vopPacketAt, &mark.packetFile, &mark.packetOffset);
            Locate(payloadAt + i, &mark.vopFile, &mark.vopOffset);
            mark.intra = b <= 0x3F;
            // A packet's PTS belongs to the first VOP that begins in it.
            if (!ptsTaken && i >= 1) {
                mark.hasPts = true;
                mark.pts = pts;
                ptsTaken = true;
            }
            m_pending = true;
            m_taking = Taking::kVop;
            m_headerBytes[0] = b;
            m_nHeaderBytes = 1;
            if (TryVopTime(false))
                EmitPending(sink);
        } else if (codeByte) {
            OnStartCode(b, m_payloadTotal + i - 3);
        }
        m_startCode = (m_startCode << 8) | b;
    }
    m_payloadTotal += n;
}

void StreamScanner::OnStartCode(uint8_t code, int64_t firstBytePayload)
{
    const int64_t packetAt = PacketOfPayloadByte(firstBytePayload);
    if (code == 0xB6) {
        m_vopPacketAt = m_unitBegun ? m_unitPacketAt : packetAt;
        m_unitBegun = false;
        return;
    }
    if (BeginsPictureHeaders(code) && !m_unitBegun) {
        m_unitBegun = true;
        m_unitPacketAt = packetAt;
    }
    if (code >= 0x20 && code <= 0x2F)
        m_taking = Taking::kVol;
    else if (code == 0xB3)
        m_taking = Taking::kGov;
    else
        return;
    m_nHeaderBytes = 0;
}

void StreamScanner::CollectHeaderByte(uint8_t b, bool prefixEnds, MarkSink& sink)
{
    // A header's bytes end at the next start code's prefix, or where its fields must.
    const int32_t wanted = m_taking == Taking::kGov ? kGovBytes : kHeaderBytes;
    if (!prefixEnds && m_nHeaderBytes < wanted)
        m_headerBytes[m_nHeaderBytes++] = b;
    const bool last = prefixEnds || m_nHeaderBytes >= wanted;
    switch (m_taking) {
    case Taking::kVol:
        if (last)
            TakeVol();
        break;
    case Taking::kGov:
        if (last)
            TakeGov();
        break;
    case Taking::kVop:
        if (TryVopTime(last))
            EmitPending(sink);
        break;
    case Taking::kNothing:
        break;
    }
}

void StreamScanner::TakeVol()
{
    std::memset(m_headerBytes + m_nHeaderBytes, 0, sizeof m_headerBytes - static_cast<size_t>(m_nHeaderBytes));
    BitReader reader(m_headerBytes, m_nHeaderBytes);
    VolHead head;
    // As the decoder takes it: the resolution of any VOL header that reaches the field.
    if (ParseVolHead(reader, head) && reader.LinearPosition() <= int64_t{8} * m_nHeaderBytes)
        m_timeResolution = head.timeResolution;
    m_taking = Taking::kNothing;
}

void StreamScanner::TakeGov()
{
    if (m_nHeaderBytes == kGovBytes) {
        const uint8_t* g = m_headerBytes;
        const int64_t hours = g[0] >> 3;
        const int64_t minutes = ((g[0] & 7) << 3) | (g[1] >> 5);
        const int64_t seconds = ((g[1] & 0x0F) << 2) | (g[2] >> 6);
        if ((g[1] & 0x10) != 0 && minutes < 60 && seconds < 60) // the marker bit between them
            m_seconds = m_lastSeconds = (hours * 60 + minutes) * 60 + seconds;
    }
    m_taking = Taking::kNothing;
}

bool StreamScanner::TryVopTime(bool last)
{
    std::memset(m_headerBytes + m_nHeaderBytes, 0, sizeof m_headerBytes - static_cast<size_t>(m_nHeaderBytes));
    BitReader reader(m_headerBytes, m_nHeaderBytes);
    VopTime time;
    const VopTimeRead r = ReadVopTime(reader, int64_t{8} * m_nHeaderBytes, m_timeResolution, kMaxVopSeconds, time);
    if (r == VopTimeRead::kNeedMore && !last)
        return false;
    m_taking = Taking::kNothing;
    if (r != VopTimeRead::kRead)
        return true;
    int64_t seconds = 0;
    if (time.codingType == kVopB) {
        seconds = m_lastSeconds + time.seconds; // from the time base of the I- or P-VOP before
    } else {
        m_lastSeconds = m_seconds;
        m_seconds += time.seconds;
        seconds = m_seconds;
    }
    m_mark.hasVopTime = true;
    m_mark.vopTimeUs = seconds * 1000000 + int64_t{time.increment} * 1000000 / m_timeResolution;
    return true;
}

void StreamScanner::EmitPending(MarkSink& sink)
{
    if (!m_pending)
        return;
    m_pending = false;
    if (m_taking == Taking::kVop)
        m_taking = Taking::kNothing;
    sink.OnPicture(m_mark);
}

int64_t StreamScanner::PacketOfPayloadByte(int64_t payloadByte) const
{
    for (int k = 1; k <= kPacketRecords; ++k) {
        const PacketRecord& r = m_packets[(m_packetNext - k + kPacketRecords) % kPacketRecords];
        if (r.payloadStart <= payloadByte)
            return r.packetAt;
    }
    return m_packets[m_packetNext].packetAt; // split over more packets than are kept: the oldest
}

void StreamScanner::Locate(int64_t position, int32_t* file, int64_t* offset) const
{
    if (m_runCount == 0) {
        *file = m_nextFile;
        *offset = m_nextOffset;
        return;
    }
    // The run holding `position`, then the piece holding its input byte: in each ring
    // the newest record that begins at or before it (the oldest when none does).
    const Run& run = NewestAtOrBefore(m_runs.get(), kRunRecords, m_runNext, m_runCount,
                                      [&](const Run& r) { return r.stripped <= position; });
    const uint64_t input = run.input + static_cast<uint64_t>(std::max<int64_t>(0, position - run.stripped));
    const Piece& piece = NewestAtOrBefore(m_pieces.get(), kPieceRecords, m_pieceNext, m_pieceCount,
                                          [&](const Piece& p) { return p.input <= input; });
    *file = piece.file;
    *offset = piece.fileOffset + static_cast<int64_t>(input - std::min(input, piece.input));
}

} // namespace timeline
