// The coded-picture cut: start codes found as they come, a picture handed on once the
// next one's first header is seen.
#include "export/CodedPictureSplitter.h"

#include <cstring>
#include <new>

namespace clip {

namespace {

constexpr uint8_t kVop = 0xB6;
bool IsVolCode(uint8_t code) { return code >= 0x20 && code <= 0x2F; }

} // namespace

bool CodedPictureSplitter::Init()
{
    if (!m_buffer)
        m_buffer.reset(new (std::nothrow) uint8_t[kBufferBytes + 3]());
    Reset();
    return m_buffer != nullptr;
}

void CodedPictureSplitter::Reset()
{
    m_size = m_scan = 0;
    m_pictureStart = m_vop = m_nextStart = -1;
    m_index = 0;
}

void CodedPictureSplitter::Feed(const uint8_t* bytes, size_t n)
{
    while (n > 0) {
        Compact();
        const size_t room = size_t(kBufferBytes - m_size);
        const size_t take = n < room ? n : room;
        std::memcpy(m_buffer.get() + m_size, bytes, take);
        m_size += int32_t(take);
        bytes += take;
        n -= take;
        Scan();
    }
}

void CodedPictureSplitter::Scan()
{
    uint8_t* b = m_buffer.get();
    // A start code needs its fourth byte to be told apart.
    while (m_scan + 4 <= m_size) {
        const void* one = std::memchr(b + m_scan + 2, 1, size_t(m_size - m_scan - 3));
        if (!one) {
            m_scan = m_size - 3;
            break;
        }
        const int32_t at = int32_t(static_cast<const uint8_t*>(one) - b) - 2;
        if (b[at] != 0 || b[at + 1] != 0) {
            m_scan = at + 1;
            continue;
        }
        const uint8_t code = b[at + 3];
        m_scan = at + 4;
        if (m_pictureStart < 0)
            m_pictureStart = at;
        if (code == kVop) {
            if (m_vop >= 0)
                Emit(m_nextStart >= 0 ? m_nextStart : at);
            m_vop = at;
        } else if (m_vop >= 0 && m_nextStart < 0) {
            m_nextStart = at; // a header behind the VOP: the next picture's
        }
    }
    // A picture that never ends is damage: dropped, and the search begins afresh.
    if (m_pictureStart >= 0 && m_size - m_pictureStart > kMaxPictureBytes) {
        m_pictureStart = m_vop = m_nextStart = -1;
        m_size = 0;
        m_scan = 0;
    }
}

void CodedPictureSplitter::Emit(int32_t end)
{
    CodedPicture p;
    p.bytes = m_buffer.get() + m_pictureStart;
    p.size = end - m_pictureStart;
    p.vopOffset = m_vop - m_pictureStart;
    p.intra = m_vop + 4 < end && (p.bytes[p.vopOffset + 4] >> 6) == 0;
    p.index = m_index++;
    for (int32_t i = 0; i + 3 < p.vopOffset && !p.hasVol; ++i)
        p.hasVol = p.bytes[i] == 0 && p.bytes[i + 1] == 0 && p.bytes[i + 2] == 1 && IsVolCode(p.bytes[i + 3]);
    m_sink(m_ctx, p);
    m_pictureStart = end;
    m_nextStart = -1;
}

void CodedPictureSplitter::Finish()
{
    if (m_vop >= 0 && m_pictureStart >= 0)
        Emit(m_size);
    m_pictureStart = m_vop = m_nextStart = -1;
    m_size = m_scan = 0;
}

void CodedPictureSplitter::Compact()
{
    // Keeps the current picture and what follows it; what went before has been handed on.
    const int32_t keep = m_pictureStart >= 0 ? m_pictureStart : (m_scan > 3 ? m_scan - 3 : 0);
    if (keep == 0 || (m_size < kBufferBytes / 2 && keep < kBufferBytes / 2))
        return;
    std::memmove(m_buffer.get(), m_buffer.get() + keep, size_t(m_size - keep));
    m_size -= keep;
    m_scan -= keep;
    if (m_pictureStart >= 0)
        m_pictureStart -= keep;
    if (m_vop >= 0)
        m_vop -= keep;
    if (m_nextStart >= 0)
        m_nextStart -= keep;
}

} // namespace clip
