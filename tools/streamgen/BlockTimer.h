// When may a live server send a block? From the system clock references of the packs
// that begin in it, so that recordings from any source are paced at their real rate.
#pragma once

#include <cstddef>
#include <cstdint>

namespace streamgen {

class BlockTimer {
public:
    BlockTimer() { Reset(); }

    // Starts a new stream: the next pack found is time 0.
    void Reset();
    // The following blocks come from another stream (a file looping or the next file):
    // its first pack continues one picture period after the last time seen.
    void Discontinuity() { m_rebase = true; }

    // Due time in ms from the stream's start of one block (1024 bytes as sent, with or
    // without the "qomet" header). Never decreases; a block in which no pack begins has
    // the time of the one before.
    uint64_t DueMs(const uint8_t* block, size_t size);

    // System clock reference base (33 bits) of an MPEG-2 or MPEG-1 pack header, whose
    // bytes 4 to 9 are given. Returns false for a layout that is neither.
    static bool ParseScr(const uint8_t* afterStartCode, uint64_t& scr90k);

private:
    void TakeScr(uint64_t scr90k);

    uint8_t m_carry[9]; // tail of the last block, where a pack header may begin
    size_t m_carryLength;
    bool m_started;
    bool m_rebase;
    uint64_t m_lastScr; // last SCR taken onto the timeline (33-bit value)
    uint64_t m_time90k; // timeline position of m_lastScr
    uint64_t m_dueMs;
};

} // namespace streamgen
