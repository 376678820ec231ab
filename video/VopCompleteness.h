// Tells from the bytes of one VOP received so far whether all of it is there, without
// waiting for the start code that follows it: the low-latency live feeder takes a
// picture the moment its last macroblock has arrived. The check reads the VOP header and
// then the macroblocks with the decoder's own syntax pass, as far as the bytes go, and
// goes on from there when more come.
#pragma once

#include <cstdint>

#include "video/MacroblockSyntax.h"
#include "video/Mpeg4Headers.h"

class VopCompleteness {
public:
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

    // The most bytes one VOP may take: what the feeder hands the decoder in one call.
    static constexpr int32_t kMaxVopBytes = FixedStreamParameters::kMaxVopBytes;

private:
    Result Finish(const uint8_t* bytes, int32_t length, int32_t* pBytes);

    enum class Phase { kHeader, kMacroblocks, kEnd, kDone };
    Phase m_phase = Phase::kHeader;
    bool m_intra = false;
    MacroblockScan m_scan;
    int64_t m_endBits = 0; // end of the last bit the decoder reads of the VOP
    int32_t m_vopBytes = 0;
    Result m_result = kIncomplete;
    uint32_t m_timeResolution = FixedStreamParameters::kTimeResolution;
};
