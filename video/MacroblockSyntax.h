// The macroblock-layer syntax pass over an I-VOP or P-VOP: it reads every macroblock
// with the code and range checks, finds the exact end of the VOP, and lists the
// changes the copy handed to xvidcore needs so that xvidcore reads it the same way.
#pragma once

#include <cstdint>

#include "video/BitReader.h"
#include "video/Mpeg4Headers.h"

// One change in the decoder's copy of a VOP. Positions are linear bit positions of
// the VOP as the reader showed it; the list is kept in increasing position order.
struct BitEdit {
    int64_t at;       // first bit of the VOP that is replaced
    uint32_t removed; // bits of the VOP replaced
    uint32_t value;   // bits written instead (the low `length` bits)
    uint8_t length;
    bool realign; // write resync stuffing up to the next byte boundary instead
};

// A fixed-capacity list of edits owned by the decoder (allocated at creation).
class BitEditList {
public:
    BitEditList(BitEdit* storage, int capacity) : m_items(storage), m_capacity(capacity) {}

    void Clear()
    {
        m_count = 0;
        m_overflow = false;
    }
    void Replace(int64_t at, uint32_t removed, uint32_t value, uint8_t length)
    {
        Add(BitEdit{at, removed, value, length, false});
    }
    // Drops bits; a drop that starts where the previous one ended is merged into it.
    void Remove(int64_t at, uint32_t removed);
    void Realign(int64_t at, uint32_t removed) { Add(BitEdit{at, removed, 0, 0, true}); }

    // Appends an edit made elsewhere (for the same VOP, in position order).
    void Append(const BitEdit& edit) { Add(edit); }
    // Where the list stands, and back to there: what was added since is taken out, a
    // drop merged into the last edit since is undone. Overflow stays.
    struct Mark {
        int count;
        BitEdit last;
    };
    Mark Marked() const { return Mark{m_count, m_count > 0 ? m_items[m_count - 1] : BitEdit{}}; }
    void Rollback(const Mark& mark)
    {
        m_count = mark.count;
        if (m_count > 0)
            m_items[m_count - 1] = mark.last;
    }

    int Count() const { return m_count; }
    const BitEdit& operator[](int i) const { return m_items[i]; }
    bool Overflowed() const { return m_overflow; }

private:
    void Add(const BitEdit& edit)
    {
        if (m_count == m_capacity) {
            m_overflow = true;
            return;
        }
        m_items[m_count++] = edit;
    }

    BitEdit* m_items;
    int m_capacity;
    int m_count = 0;
    bool m_overflow = false;
};

// The most edits one VOP can need: per macroblock a video packet header (stuffing,
// number, quantiser, time increment, two fcode fields), a merged stuffing drop and
// eight motion codes.
inline constexpr int kMaxBitEdits = FixedStreamParameters::kMacroblocks * 15 + 16;

// Reads all 396 macroblocks of an I-VOP or P-VOP whose header `vop` the reader has
// just passed. Returns false at the first invalid code or out-of-range value, with
// the reader at the point of detection. On success the reader stands at the end of
// the last macroblock. Edits are appended to `edits`.
bool ParseVopMacroblocks(BitReader& reader, const VopHeader& vop, BitEditList& edits);

// Where the completeness scan stands in a VOP's macroblocks: the first macroblock not
// yet read for good, where it begins, and the pass's state there.
struct MacroblockScan {
    int64_t linear = 0; // linear bit position of that macroblock
    int macroblock = 0; // 0..396; 396 once all are read
    int quant = 1;
    int dcThreshold = 0;
    int fcode = 1;
    int timeIncrementBits = FixedStreamParameters::kTimeIncrementBits; // the VOP header's
};

enum class MacroblockScanResult {
    kAllRead,  // all 396 macroblocks are read; `linear` is the end of the last one
    kNeedMore, // the bits that have arrived end inside a macroblock
    kFault,    // an invalid code or value that more bits cannot change
};

// The farthest any decision of the pass looks ahead of the point where it is made.
inline constexpr int kLookAheadBits = 32;

// The macroblock syntax pass over the bits of a VOP that have arrived so far
// (`arrivedBits` of the reader's bytes), from `scan` on; `scan` moves on past every
// macroblock read for good, so that the next call, with more bits, goes on from there.
// A macroblock counts as read only when every bit it was read from has arrived and no
// look ahead past them could have read stuffing or a resync marker there: a VOP cut at
// a packet boundary is never taken for a whole one. Nothing is decoded; the edits of the
// macroblocks read for good are appended to `edits` (those of the others are not kept).
MacroblockScanResult ScanVopMacroblocks(const BitReader& reader, bool intraVop, int64_t arrivedBits,
                                        MacroblockScan& scan, BitEditList& edits);

// The I-VOP end check: the 32 bits after the stuffing (1..8 bits) that follow the
// reader's position must be a start code. The reader does not move.
bool IntraVopEndCheck(const BitReader& reader);
