// Macroblock-layer syntax of I-VOPs and P-VOPs: MCBPC, ac_pred_flag, CBPY, DQUANT,
// motion vector differences, intra DC and TCOEF with the three escapes, and video
// packet headers after resync markers.
#include "video/MacroblockSyntax.h"

#include "video/MacroblockVlc.h"

void BitEditList::Remove(int64_t at, uint32_t removed)
{
    if (m_count > 0) {
        BitEdit& previous = m_items[m_count - 1];
        if (!previous.realign && previous.length == 0 && previous.at + previous.removed == at) {
            previous.removed += removed;
            return;
        }
    }
    Add(BitEdit{at, removed, 0, 0, false});
}

bool IntraVopEndCheck(const BitReader& reader)
{
    BitReader ahead = reader;
    ahead.Skip(ahead.BitsToByteBoundary());
    return start_code::IsStartCode(ahead.Peek(32));
}

namespace {

using namespace mb_vlc;

// For the helpers that must inline into their caller so that the reader they are given
// stays in registers.
#define MB_INLINE [[gnu::always_inline]] inline

constexpr int kResyncMarkerBits = 17;
constexpr int kDquant[4] = {-1, -2, 1, 2};

// A reader over the same shown bits as the bounded reader that keeps at least 56 of
// them in a register, refilled by its user at points where it knows no more than the
// rest can be needed: that takes the loads off the chain of dependent steps from one
// syntax element to the next.
class RegisterBits {
public:
    RegisterBits(ShownBytes shown, int64_t linear) : m_shown(shown), m_nextByte(linear >> 3)
    {
        Refill();
        Skip(int(linear & 7));
    }

    // Tops the register up to 56 bits or more; the bits below them are the stream's
    // next bits too, so a later load over them changes nothing.
    void Refill()
    {
        m_bits |= m_shown.At(m_nextByte) >> m_count;
        m_nextByte += (63 - m_count) >> 3;
        m_count |= 56;
    }
    uint32_t Peek(int n) const { return uint32_t(m_bits >> (64 - n)); }
    void Skip(int n)
    {
        m_bits <<= n;
        m_count -= unsigned(n);
    }
    uint32_t Read(int n)
    {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }
    uint32_t ReadBit() { return Read(1); }
    int64_t LinearPosition() const { return m_nextByte * 8 - m_count; }

private:
    ShownBytes m_shown;
    int64_t m_nextByte;   // first byte not yet counted into the register
    uint64_t m_bits = 0;  // the next bits, most significant first
    unsigned m_count = 0; // how many of them are counted
};

// The state of the pass. The macroblock helpers all inline into the pass, so its
// register reader stays in registers from one macroblock to the next.
struct VopPass {
    const BitReader& start; // the caller's reader, where the macroblocks begin
    RegisterBits bits;
    BitEditList& edits;
    bool intraVop;
    int quant;
    int dcThreshold;
    int fcode;             // vop_fcode_forward in force, 0 taken as 1
    int timeIncrementBits; // of the VOP header, for a video packet header's extension
    // The completeness scan only: the bits that have arrived so far, and whether a look
    // ahead that reached past them may still turn out to be stuffing or a resync marker.
    int64_t arrivedBits = INT64_MAX;
    bool undecided = false;
};

// The scan's guard on a look ahead that decided "no" (not stuffing, not a resync
// marker): when the `width` bits it looked at reach past what has arrived and the ones
// that have arrived match the top of `pattern`, the bits still to come may make it a
// "yes". Every other decision of the pass consumes the bits it rests on, so only
// these two can be fooled by a VOP cut short at a packet boundary.
MB_INLINE bool MayStillMatch(VopPass& p, int width, uint32_t pattern)
{
    const int64_t arrived = p.arrivedBits - p.bits.LinearPosition();
    if (arrived >= width)
        return false;
    const bool may = arrived <= 0 || (p.bits.Peek(width) >> (width - arrived)) == (pattern >> (width - arrived));
    p.undecided = p.undecided || may;
    return may;
}

// An escape and the event after it, from the escape code on. Returns false at an
// invalid code or level; otherwise `index` has moved past the event.
MB_INLINE bool ReadEscapedEvent(RegisterBits& r, const CoefficientTable& table, int& index, bool& last)
{
    r.Skip(kEscapeLength);
    const uint32_t mode = r.Peek(2);
    int run;
    if (mode == 3) { // type 3: fixed-length last, run, level
        r.Skip(2);
        last = r.ReadBit();
        run = int(r.Read(6));
        r.Skip(1); // marker_bit, not examined
        const uint32_t level = r.Read(12);
        if (level == 0x800)
            return false; // -2048
        r.Skip(1);        // marker_bit
    } else {
        // Type 1 adds the largest level to the level (never beyond the range); type 2
        // adds the largest run plus one to the run.
        r.Skip(mode == 2 ? 2 : 1);
        const uint32_t next = r.Peek(kCoefficientBits);
        const Coefficient c = table.lookup[next];
        if (c.bits == 0)
            return false; // no code, or a second escape
        r.Skip(c.bits);
        run = mode == 2 ? table.escapedRun[next] : c.event & kRunMask;
        last = (c.event & kLastEvent) != 0;
    }
    index += run + 1;
    return index <= 64;
}

// The TCOEF events of one block, starting at coefficient `index`, as many at a time as
// a lookup of the next 12 bits holds. A refill leaves at least 56 bits: enough for two
// lookups (13 bits at most each) and an escaped event after them (30 bits at most), so
// the loop refills every second lookup and after an escape.
MB_INLINE bool ReadTcoefEvents(RegisterBits& r, const CoefficientTable& table, int index)
{
    for (;;) {
        r.Refill();
        for (int lookup = 0; lookup < 2; ++lookup) {
            const uint32_t next = r.Peek(kCoefficientBits);
            const EventGroup group = table.groups[next];
            const int bits = group.bits;
            const int advance = group.step & kGroupAdvanceMask;
            if (bits == 0) {
                if (group.step != kGroupEscape)
                    return false; // not a code of the table
                bool last = false;
                if (!ReadEscapedEvent(r, table, index, last))
                    return false;
                if (last)
                    return true;
                break; // an escaped event may have used up the spare bits: refill
            }
            if (index + advance > 64) {
                // A run beyond the last coefficient among them: the first event alone,
                // which finds a fault where it is.
                const Coefficient c = table.lookup[next];
                r.Skip(c.bits);
                index += (c.event & kRunMask) + 1;
                if (index > 64)
                    return false; // run beyond the last coefficient
                if (c.event & kLastEvent)
                    return true;
                continue;
            }
            r.Skip(bits);
            index += advance;
            if (group.step & kGroupLast)
                return true;
        }
    }
}

// One block of TCOEF events, read in place by the pass's register reader; on failure it
// stands where the fault was found.
MB_INLINE bool ReadBlock(VopPass& p, const CoefficientTable& table, int index)
{
    return ReadTcoefEvents(p.bits, table, index);
}

// Everything from here on refills the register reader before each group of syntax
// elements that together take no more than the 56 bits a refill guarantees.

MB_INLINE bool ReadIntraDc(RegisterBits& r, bool luma)
{
    const Entry& e = luma ? kDcSizeLuma[r.Peek(kDcSizeLumaBits)] : kDcSizeChroma[r.Peek(kDcSizeChromaBits)];
    if (e.length == 0)
        return false;
    const int size = e.value;
    // The size code, dct_dc_differential and, beyond 8 bits, a marker_bit: 25 at most.
    r.Skip(e.length + size + (size > 8 ? 1 : 0));
    return true;
}

MB_INLINE bool ReadIntraBlocks(VopPass& p, int cbp)
{
    const bool dcCode = p.quant < p.dcThreshold;
    const CoefficientTable& table = kIntraCoefficients;
    for (int b = 0; b < 6; ++b) {
        p.bits.Refill();
        if (dcCode && !ReadIntraDc(p.bits, b < 4))
            return false;
        if ((cbp & (32 >> b)) && !ReadBlock(p, table, dcCode ? 1 : 0))
            return false;
    }
    return true;
}

MB_INLINE bool ReadInterBlocks(VopPass& p, int cbp)
{
    const CoefficientTable& table = kInterCoefficients;
    // The coded blocks in order, the first block in the highest bit.
    for (unsigned left = unsigned(cbp); left != 0; left &= ~(0x80000000u >> __builtin_clz(left))) {
        if (!ReadBlock(p, table, 0))
            return false;
    }
    return true;
}

// -1 when the code is not in the table.
MB_INLINE int ReadCbpy(RegisterBits& r, bool intra)
{
    const Entry& e = kCbpy[r.Peek(kCbpyBits)];
    if (e.length == 0)
        return -1;
    r.Skip(e.length);
    return intra ? e.value : 15 - e.value;
}

MB_INLINE void ApplyDquant(VopPass& p)
{
    p.quant += kDquant[p.bits.Read(2)];
    if (p.quant > 31)
        p.quant = 31;
    if (p.quant < 1)
        p.quant = 1;
}

// One motion vector component, 19 bits at most. Motion codes are never a reason to
// reject a frame: a pattern that begins no code (eleven 0-bits) is taken as a zero
// difference, and the copy for xvidcore carries the code for zero in its place.
MB_INLINE void ReadMotionComponent(VopPass& p)
{
    const Entry& e = kMotionCode[p.bits.Peek(kMotionCodeBits)];
    if (e.length == 0) {
        p.edits.Replace(p.bits.LinearPosition(), 11, 1, 1);
        p.bits.Skip(11);
        return;
    }
    // A non-zero magnitude has a sign bit and fcode - 1 bits of motion_residual.
    p.bits.Skip(e.length + (e.value != 0 ? p.fcode : 0));
}

MB_INLINE void ReadMotionVector(VopPass& p)
{
    p.bits.Refill();
    if (p.fcode == 1) {
        const int both = kMotionPairFcode1[p.bits.Peek(kMotionCodeBits)];
        if (both != 0) [[likely]] {
            p.bits.Skip(both);
            return;
        }
    }
    ReadMotionComponent(p);
    ReadMotionComponent(p);
}

// Stuffing up to the byte boundary (a 0, then 1s) and the marker, 31 bits at most, in
// one comparison: the stuffing bits alone would often look right and mislead the
// branch predictor at every macroblock.
MB_INLINE uint32_t ResyncPattern(const RegisterBits& r, int extraBits, int* width)
{
    const int stuffing = 8 - int(r.LinearPosition() & 7);
    const int markerBits = kResyncMarkerBits + extraBits;
    *width = stuffing + markerBits;
    return (((1u << (stuffing - 1)) - 1) << markerBits) | 1;
}

template <bool kScan> MB_INLINE bool AtResyncMarker(VopPass& p, int extraBits)
{
    int width = 0;
    const uint32_t expected = ResyncPattern(p.bits, extraBits, &width);
    if (p.bits.Peek(width) == expected)
        return true;
    if constexpr (kScan)
        MayStillMatch(p, width, expected);
    return false;
}

// The video packet header after a resync marker, read through the bounded reader (it
// comes once per packet). The copy for xvidcore gets fresh stuffing before the marker
// (earlier edits may have moved the byte boundary), the macroblock number the pass is
// at (the coded one is not examined) and only the fcode fields xvidcore reads.
bool ReadVideoPacketHeader(BitReader& r, VopPass& p, int macroblock)
{
    const int stuffing = r.BitsToByteBoundary();
    p.edits.Realign(r.LinearPosition(), uint32_t(stuffing));
    r.Skip(stuffing);
    r.Skip(kResyncMarkerBits + (p.intraVop ? 0 : p.fcode - 1));
    const int64_t numberAt = r.LinearPosition();
    if (int(r.Read(FixedStreamParameters::kMacroblockNumberBits)) != macroblock)
        p.edits.Replace(numberAt, FixedStreamParameters::kMacroblockNumberBits, uint32_t(macroblock),
                        FixedStreamParameters::kMacroblockNumberBits);
    const int64_t quantAt = r.LinearPosition();
    p.quant = int(r.Read(FixedStreamParameters::kQuantBits));
    if (p.quant == 0) {
        p.quant = 1;
        p.edits.Replace(quantAt, FixedStreamParameters::kQuantBits, 1, FixedStreamParameters::kQuantBits);
    }
    if (r.ReadBit() == 0)
        return true; // header_extension_code
    if (!SkipModuloTimeBase(r))
        return false;
    r.Skip(1);
    const int64_t timeAt = r.LinearPosition();
    const uint32_t timeIncrement = r.Read(p.timeIncrementBits);
    if (p.timeIncrementBits != FixedStreamParameters::kTimeIncrementBits)
        p.edits.Replace(timeAt, uint32_t(p.timeIncrementBits), timeIncrement,
                        FixedStreamParameters::kTimeIncrementBits);
    r.Skip(1);
    const uint32_t codingType = r.Read(2);
    p.dcThreshold = IntraDcThreshold(int(r.Read(3)));
    if (codingType != kVopI) {
        const int64_t at = r.LinearPosition();
        const int fcode = int(r.Read(3));
        if (p.intraVop) {
            p.edits.Remove(at, 3); // xvidcore takes no fcode inside an I-VOP
        } else if (fcode == 0) {
            p.fcode = 1;
            p.edits.Replace(at, 3, 1, 3);
        } else {
            p.fcode = fcode;
        }
    }
    if (codingType == kVopB) {
        p.edits.Remove(r.LinearPosition(), 3); // vop_fcode_backward, not read by xvidcore
        r.Skip(3);
    }
    return true;
}

// A video packet header met by the pass: read, like every header, by the bounded
// reader, which the pass's register reader hands its position to and takes the position
// after the header back from (the header is rare; the macroblocks keep the fast reader).
bool ReadVideoPacketHeaderInPass(VopPass& p, int macroblock)
{
    BitReader r = p.start;
    r.Skip(int(p.bits.LinearPosition() - r.LinearPosition()));
    const bool ok = ReadVideoPacketHeader(r, p, macroblock);
    p.bits = RegisterBits(r.Shown(), r.LinearPosition());
    return ok;
}

// Stuffing before a macroblock: `width` bits that read 0...01.
template <bool kScan> MB_INLINE void SkipMacroblockStuffing(VopPass& p, int width)
{
    RegisterBits& r = p.bits;
    for (;;) {
        r.Refill();
        if (r.Peek(width) != 1)
            break;
        r.Skip(width);
    }
    if constexpr (kScan)
        MayStillMatch(p, width, 1);
}

template <bool kScan> MB_INLINE bool ReadIntraMacroblock(VopPass& p, int macroblock)
{
    RegisterBits& r = p.bits;
    SkipMacroblockStuffing<kScan>(p, 9);
    if (AtResyncMarker<kScan>(p, 0) && !ReadVideoPacketHeaderInPass(p, macroblock))
        return false;
    if (kScan && p.undecided)
        return false;
    // The stuffing check left the register refilled (a video packet header refills it
    // too): enough for MCBPC, ac_pred_flag, CBPY and DQUANT.
    int mcbpc;
    for (;;) {
        const Entry& e = kMcbpcIntra[r.Peek(kMcbpcBits)];
        if (e.length == 0)
            return false;
        if (e.value != kStuffing) {
            r.Skip(e.length);
            mcbpc = e.value;
            break;
        }
        // Stuffing right after a video packet header: xvidcore would not skip it.
        p.edits.Remove(r.LinearPosition(), 9);
        r.Skip(9);
        r.Refill();
    }
    r.Skip(1); // ac_pred_flag
    const int cbpy = ReadCbpy(r, true);
    if (cbpy < 0)
        return false;
    if (mcbpc / 4 == 4)
        ApplyDquant(p);
    return ReadIntraBlocks(p, (cbpy << 2) | (mcbpc & 3));
}

template <bool kScan> MB_INLINE bool ReadInterMacroblock(VopPass& p, int macroblock)
{
    RegisterBits& r = p.bits;
    SkipMacroblockStuffing<kScan>(p, 10); // not_coded 0 with the stuffing MCBPC
    if (AtResyncMarker<kScan>(p, p.fcode - 1) && !ReadVideoPacketHeaderInPass(p, macroblock))
        return false;
    if (kScan && p.undecided)
        return false;
    // As in an intra macroblock the register holds enough for the header up to DQUANT.
    int mcbpc;
    int cbpy;
    const InterHead& head = kInterHead[r.Peek(kInterHeadBits)];
    if (head.length != 0) [[likely]] {
        r.Skip(head.length);
        if (head.mcbpc == kNotCoded)
            return true;
        mcbpc = head.mcbpc;
        cbpy = head.cbpy;
    } else {
        for (;;) {
            const int64_t at = r.LinearPosition();
            if (r.ReadBit())
                return true; // not_coded
            const Entry& e = kMcbpcInter[r.Peek(kMcbpcBits)];
            if (e.length == 0)
                return false;
            if (e.value != kStuffing) {
                r.Skip(e.length);
                mcbpc = e.value;
                break;
            }
            p.edits.Remove(at, 10);
            r.Skip(9);
            r.Refill();
        }
        if (mcbpc / 4 >= 3)
            r.Skip(1); // ac_pred_flag
        cbpy = ReadCbpy(r, mcbpc / 4 >= 3);
        if (cbpy < 0)
            return false;
    }
    const int mbType = mcbpc / 4;
    const bool intra = mbType >= 3;
    if (mbType == 1 || mbType == 4)
        ApplyDquant(p);
    const int cbp = (cbpy << 2) | (mcbpc & 3);
    if (intra)
        return ReadIntraBlocks(p, cbp);
    ReadMotionVector(p);
    if (mbType == 2) {
        ReadMotionVector(p);
        ReadMotionVector(p);
        ReadMotionVector(p);
    }
    return ReadInterBlocks(p, cbp);
}

} // namespace

bool ParseVopMacroblocks(BitReader& reader, const VopHeader& vop, BitEditList& edits)
{
    VopPass pass{reader,
                 RegisterBits(reader.Shown(), reader.LinearPosition()),
                 edits,
                 vop.codingType == kVopI,
                 vop.quant,
                 IntraDcThreshold(vop.intraDcVlcThr),
                 vop.fcodeForward == 0 ? 1 : vop.fcodeForward,
                 vop.timeIncrementBits};
    bool ok = true;
    for (int mb = 0; ok && mb < FixedStreamParameters::kMacroblocks; ++mb)
        ok = pass.intraVop ? ReadIntraMacroblock<false>(pass, mb) : ReadInterMacroblock<false>(pass, mb);
    reader.Skip(int(pass.bits.LinearPosition() - reader.LinearPosition()));
    return ok && !edits.Overflowed();
}

MacroblockScanResult ScanVopMacroblocks(const BitReader& reader, bool intraVop, int64_t arrivedBits,
                                        MacroblockScan& scan, BitEditList& edits)
{
    BitReader start = reader;
    start.Skip(int(scan.linear - start.LinearPosition()));
    VopPass pass{start,       RegisterBits(start.Shown(), scan.linear),
                 edits,       intraVop,
                 scan.quant,  scan.dcThreshold,
                 scan.fcode,  scan.timeIncrementBits,
                 arrivedBits, false};
    while (scan.macroblock < FixedStreamParameters::kMacroblocks) {
        const BitEditList::Mark mark = edits.Marked();
        const bool ok = intraVop ? ReadIntraMacroblock<true>(pass, scan.macroblock)
                                 : ReadInterMacroblock<true>(pass, scan.macroblock);
        const int64_t end = pass.bits.LinearPosition();
        if (!ok || end > arrivedBits) {
            // The edits of a macroblock not read for good are made again when it is.
            edits.Rollback(mark);
            if (ok)
                return MacroblockScanResult::kNeedMore;
            // A fault found well inside what has arrived is one; near its end the bits
            // still to come may read differently.
            return pass.undecided || end + kLookAheadBits > arrivedBits ? MacroblockScanResult::kNeedMore
                                                                        : MacroblockScanResult::kFault;
        }
        // Every bit this macroblock was read from has arrived: it is read for good.
        scan =
            MacroblockScan{end, scan.macroblock + 1, pass.quant, pass.dcThreshold, pass.fcode, scan.timeIncrementBits};
    }
    return MacroblockScanResult::kAllRead;
}
