// Pack-header scan across block boundaries and the 33-bit clock unwrapping.
#include "tools/streamgen/BlockTimer.h"

#include "tools/streamgen/StreamFormat.h"

#include <algorithm>
#include <cstring>

namespace streamgen {

namespace {
constexpr uint64_t kWrap33 = uint64_t{1} << 33;
// Jumps the timeline does not follow: forward by more than 10 s, back by more than 1 s.
constexpr uint64_t kMaxForward90k = 10 * kClock90k;
constexpr uint64_t kMaxBackward90k = kClock90k;
constexpr uint64_t kRebaseStep90k = 3600; // one picture period
constexpr size_t kScrBytes = 10;          // start code plus bytes 4..9
} // namespace

void BlockTimer::Reset()
{
    m_carryLength = 0;
    m_started = false;
    m_rebase = false;
    m_lastScr = 0;
    m_time90k = 0;
    m_dueMs = 0;
}

bool BlockTimer::ParseScr(const uint8_t* b, uint64_t& scr90k)
{
    auto bits = [b](int byte, int shift, unsigned mask) { return static_cast<uint64_t>((b[byte] >> shift) & mask); };
    if ((b[0] & 0xC0) == 0x40) { // MPEG-2
        scr90k = bits(0, 3, 7) << 30 | bits(0, 0, 3) << 28 | bits(1, 0, 0xFF) << 20 | bits(2, 3, 0x1F) << 15 |
                 bits(2, 0, 3) << 13 | bits(3, 0, 0xFF) << 5 | bits(4, 3, 0x1F);
        return true;
    }
    if ((b[0] & 0xF0) == 0x20) { // MPEG-1
        scr90k = bits(0, 1, 7) << 30 | bits(1, 0, 0xFF) << 22 | bits(2, 1, 0x7F) << 15 | bits(3, 0, 0xFF) << 7 |
                 bits(4, 1, 0x7F);
        return true;
    }
    return false;
}

void BlockTimer::TakeScr(uint64_t scr)
{
    if (!m_started) {
        m_started = true;
        m_rebase = false;
        m_lastScr = scr;
        return;
    }
    const uint64_t forward = (scr - m_lastScr) & (kWrap33 - 1);
    if (m_rebase) {
        m_rebase = false;
        m_time90k += kRebaseStep90k;
        m_lastScr = scr;
    } else if (forward <= kMaxForward90k) {
        m_time90k += forward;
        m_lastScr = scr;
    } else if (kWrap33 - forward <= kMaxBackward90k) {
        // A little jitter backwards: keep the time, wait for the clock to pass it again.
    } else {
        m_time90k += kRebaseStep90k;
        m_lastScr = scr;
    }
}

uint64_t BlockTimer::DueMs(const uint8_t* block, size_t size)
{
    const uint8_t* payload = block;
    if (size >= kBlockHeaderSize && HasBlockHeader(block)) {
        payload += kBlockHeaderSize;
        size -= kBlockHeaderSize;
    }
    // The carry keeps the last 9 bytes, where a pack header may have begun without its SCR.
    uint8_t scan[sizeof m_carry + kBlockSize];
    const size_t length = m_carryLength + std::min(size, kBlockSize);
    std::memcpy(scan, m_carry, m_carryLength);
    std::memcpy(scan + m_carryLength, payload, length - m_carryLength);

    uint64_t latest = m_time90k;
    bool found = false;
    for (size_t i = 0; i + kScrBytes <= length; ++i) {
        if (scan[i] != 0 || scan[i + 1] != 0 || scan[i + 2] != 1 || scan[i + 3] != kPackStartCode)
            continue;
        uint64_t scr;
        if (!ParseScr(scan + i + 4, scr))
            continue;
        TakeScr(scr);
        latest = std::max(latest, m_time90k);
        found = true;
    }
    m_carryLength = std::min<size_t>(sizeof m_carry, length);
    std::memcpy(m_carry, scan + length - m_carryLength, m_carryLength);
    if (found)
        m_dueMs = std::max(m_dueMs, latest / 90);
    return m_dueMs;
}

} // namespace streamgen
