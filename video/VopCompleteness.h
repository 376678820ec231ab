// Tells from the bytes of one VOP received so far whether all of it is there, without
// waiting for the start code that follows it: the low-latency live feeder takes a
// picture the moment its last macroblock has arrived. The check reads the VOP header and
// then the macroblocks with the decoder's own syntax pass, as far as the bytes go, and
// goes on from there when more come.
#pragma once

#include <cstdint>

#include "video/MacroblockSyntax.h"
#include "video/Mpeg4Headers.h"

// What the check read of an I-VOP or P-VOP it found whole: enough for the decoder to
// take its macroblocks as read (VideoDecoder.h) instead of reading them a second time.
// Positions are linear bit positions from the first bit of the vop_start_code.
struct ScannedVop {
    int codingType = kVopI;
    int quant = 1;
    int intraDcVlcThr = 0;
    int fcodeForward = 0;
    int timeIncrementBits = FixedStreamParameters::kTimeIncrementBits;
    int64_t macroblocksFrom = 0; // the first bit of the first macroblock
    int64_t macroblocksTo = 0;   // the end of the last
    int32_t vopBytes = 0;        // as kWhole gave them
    // The edits the macroblocks need in xvidcore's copy, in position order.
    const BitEdit* edits = nullptr;
    int editCount = 0;
};

class VopCompleteness {
public:
    VopCompleteness() = default;
    // The edit list points into the object's own storage.
    VopCompleteness(const VopCompleteness&) = delete;
    VopCompleteness& operator=(const VopCompleteness&) = delete;

    enum Result {
        kIncomplete, // more of the VOP is still to come
        kWhole,      // every byte of the VOP is there
        kUndecided,  // the bytes cannot tell (a fault, a sprite VOP, a VOP too long): only
                     // the next start code shows where the VOP ends
    };

    // A new VOP, whose bytes begin with its vop_start_code.
    void Reset();
    // The stream's vop_time_increment_resolution, from its last VOL header (65535, 16-bit
    // increments, before any); kept across Resets. Takes effect at the next VOP header.
    void SetTimeResolution(uint32_t resolution) { m_timeResolution = resolution; }
    uint32_t TimeResolution() const { return m_timeResolution; }

    // `bytes`: the VOP from the first byte of its start code; `length` of them have
    // arrived, and only more are added between Resets. 11 readable bytes must follow.
    // kWhole sets *pBytes to the bytes the VOP takes, up to the end of the stuffing
    // after its last macroblock (for a B-VOP or a VOP that is not coded: after its
    // header), which the decoder may be handed followed by a start code of its own:
    // an I-VOP is whole only when what has arrived behind it can still be one.
    Result Check(const uint8_t* bytes, int32_t length, int32_t* pBytes);

    // After kWhole: true, with `*scanned` filled, for an I-VOP or P-VOP whose macroblocks
    // need no more than kScannedEdits edits in xvidcore's copy; false for any other VOP.
    // The edits stay valid until the next Reset.
    bool Scanned(ScannedVop* scanned) const;
    // The edits a check keeps for the decoder: enough for a video packet per macroblock
    // row and more. A VOP that needs more is read by the decoder's own pass again.
    static constexpr int kScannedEdits = 256;

    // The most bytes one VOP may take: what the feeder hands the decoder in one call.
    static constexpr int32_t kMaxVopBytes = FixedStreamParameters::kMaxVopBytes;

private:
    Result Finish(const uint8_t* bytes, int32_t length, int32_t* pBytes);

    enum class Phase { kHeader, kMacroblocks, kEnd, kDone };
    Phase m_phase = Phase::kHeader;
    bool m_intra = false;
    MacroblockScan m_scan;
    VopHeader m_header;            // of the VOP whose macroblocks are scanned
    int64_t m_macroblocksFrom = 0; // where they begin
    BitEdit m_editStorage[kScannedEdits];
    BitEditList m_edits{m_editStorage, kScannedEdits}; // of the macroblocks read for good
    int64_t m_endBits = 0;                             // end of the last bit the decoder reads of the VOP
    int32_t m_vopBytes = 0;
    Result m_result = kIncomplete;
    uint32_t m_timeResolution = FixedStreamParameters::kTimeResolution;
};
