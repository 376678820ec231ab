// The removal of the 16-byte block headers ("qomet" and eleven bytes) from a byte
// stream fed in pieces of any size: a header is found by its content wherever it lies,
// also one whose first bytes end a piece, so that a short answer, a block split by TCP
// or a short read recorded as it came costs no more than the bytes that are missing.
// The stream decoder's intake and the timeline's picture scan both take their bytes
// through it, so that they see the very same stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

class BlockHeaderRemover {
public:
    static constexpr uint32_t kHeaderBytes = 16;
    // The first bytes of a block header.
    static constexpr uint8_t kTag[5] = {'q', 'o', 'm', 'e', 't'};

    // Takes the next piece. `keep(bytes, count, position)` is called for each run of
    // bytes that are no header, in stream order; `position` counts every byte fed since
    // Reset (header bytes included) up to the run's first byte. The last bytes of a
    // piece that may begin a header are held back until the next piece tells.
    template <typename Keep> void Remove(const uint8_t* bytes, uint32_t count, Keep&& keep);
    // The end of the stream: held bytes are stream bytes after all.
    template <typename Keep> void ReleaseHeld(Keep&& keep)
    {
        if (m_nHeld > 0)
            keep(static_cast<const uint8_t*>(m_held), m_nHeld, m_heldPosition);
        m_nHeld = 0;
    }
    // The stream ends here: a header begun at its end is not continued by what comes next.
    void EndHeader() { m_nSkip = 0; }
    void Reset()
    {
        m_nSkip = 0;
        m_nHeld = 0;
        m_position = 0;
    }
    // Bytes held back as the possible start of a header.
    uint32_t Held() const { return m_nHeld; }

private:
    // Header bytes still to remove at the start of the next piece.
    uint32_t m_nSkip = 0;
    uint8_t m_held[sizeof kTag] = {};
    uint32_t m_nHeld = 0;
    uint64_t m_heldPosition = 0; // of the first held byte
    uint64_t m_position = 0;     // bytes fed since Reset
};

template <typename Keep> void BlockHeaderRemover::Remove(const uint8_t* bytes, uint32_t count, Keep&& keep)
{
    const uint64_t base = m_position;
    m_position += count;
    uint32_t pos = 0;
    auto skipHeader = [&] {
        const uint32_t n = std::min(m_nSkip, count - pos);
        pos += n;
        m_nSkip -= n;
    };
    skipHeader();
    if (m_nHeld > 0 && pos < count) {
        // The held bytes begin the tag; these bytes complete it, go on with it, or show
        // that the held ones were stream bytes. The tag repeats none of its letters, so
        // no tag can begin inside the held bytes other than at their first.
        const uint32_t want = uint32_t(sizeof kTag) - m_nHeld;
        const uint32_t n = std::min(want, count - pos);
        if (std::memcmp(bytes + pos, kTag + m_nHeld, n) != 0) {
            ReleaseHeld(keep);
        } else if (n < want) {
            std::memcpy(m_held + m_nHeld, bytes + pos, n);
            m_nHeld += n;
            return;
        } else {
            m_nSkip = kHeaderBytes - m_nHeld;
            m_nHeld = 0;
            skipHeader();
        }
    }
    uint32_t run = pos; // the first byte not yet kept
    auto keepRun = [&](uint32_t end) {
        if (end > run)
            keep(bytes + run, end - run, base + run);
    };
    while (pos < count) {
        const void* q = std::memchr(bytes + pos, kTag[0], count - pos);
        if (!q)
            break;
        const uint32_t at = uint32_t(static_cast<const uint8_t*>(q) - bytes);
        const uint32_t compared = std::min<uint32_t>(count - at, sizeof kTag);
        if (std::memcmp(bytes + at, kTag, compared) != 0) {
            pos = at + 1;
            continue;
        }
        keepRun(at);
        if (compared < sizeof kTag) {
            // The piece ends inside what may be a tag: the next piece tells.
            std::memcpy(m_held, bytes + at, compared);
            m_nHeld = compared;
            m_heldPosition = base + at;
            return;
        }
        pos = at;
        m_nSkip = kHeaderBytes;
        skipHeader();
        run = pos;
    }
    keepRun(count);
}
