// The completeness check of a VOP that is still arriving: header, macroblocks, and the
// stuffing and start code behind the last one.
#include "video/VopCompleteness.h"

#include "video/BitReader.h"

void VopCompleteness::Reset()
{
    m_phase = Phase::kHeader;
    m_intra = false;
    m_scan = MacroblockScan{};
    m_header = VopHeader{};
    m_macroblocksFrom = 0;
    m_edits.Clear();
    m_endBits = 0;
    m_vopBytes = 0;
    m_result = kIncomplete;
}

VopCompleteness::Result VopCompleteness::Check(const uint8_t* bytes, int32_t length, int32_t* pBytes)
{
    if (m_phase == Phase::kDone) {
        if (m_result == kWhole)
            *pBytes = m_vopBytes;
        return m_result;
    }
    if (length > kMaxVopBytes) {
        m_phase = Phase::kDone;
        return m_result = kUndecided;
    }
    const int64_t arrivedBits = int64_t{length} * 8;
    BitReader reader(bytes, length);
    if (m_phase == Phase::kHeader) {
        // Only a zero vop_time_increment_resolution fails a VOP header here: the decoder
        // itself judges that.
        uint32_t resolution = m_timeResolution;
        VopHeader vop;
        const bool read = SearchHeaders(reader, length, resolution, vop);
        const int64_t at = reader.LinearPosition();
        if (!read && at + kLookAheadBits <= arrivedBits) {
            m_phase = Phase::kDone;
            return m_result = kUndecided;
        }
        if (!read || at > arrivedBits)
            return kIncomplete;
        if (vop.startLinear != 0 || vop.codingType == kVopS) {
            m_phase = Phase::kDone;
            return m_result = kUndecided;
        }
        if (vop.codingType == kVopB || vop.codingType == kVopNotCoded) {
            // The decoder reads no further bit of such a VOP.
            m_endBits = at;
            m_phase = Phase::kEnd;
        } else {
            m_intra = vop.codingType == kVopI;
            m_header = vop;
            m_macroblocksFrom = at;
            m_scan = MacroblockScan{at,
                                    0,
                                    vop.quant,
                                    IntraDcThreshold(vop.intraDcVlcThr),
                                    vop.fcodeForward == 0 ? 1 : vop.fcodeForward,
                                    vop.timeIncrementBits};
            m_phase = Phase::kMacroblocks;
        }
    }
    if (m_phase == Phase::kMacroblocks) {
        switch (ScanVopMacroblocks(reader, m_intra, arrivedBits, m_scan, m_edits)) {
        case MacroblockScanResult::kNeedMore:
            return kIncomplete;
        case MacroblockScanResult::kFault:
            m_phase = Phase::kDone;
            return m_result = kUndecided;
        case MacroblockScanResult::kAllRead:
            m_endBits = m_scan.linear;
            m_phase = Phase::kEnd;
            break;
        }
    }
    return Finish(bytes, length, pBytes);
}

VopCompleteness::Result VopCompleteness::Finish(const uint8_t* bytes, int32_t length, int32_t* pBytes)
{
    // The stuffing after the last bit read runs to the next byte boundary (a whole byte
    // when it ends on one): the VOP's last byte.
    const int64_t vopBytes = m_endBits / 8 + 1;
    if (vopBytes > kMaxVopBytes) {
        m_phase = Phase::kDone;
        return m_result = kUndecided;
    }
    if (length < vopBytes)
        return kIncomplete;
    if (m_intra) {
        // The I-VOP end check wants a start code behind the stuffing. What of it has
        // arrived must be able to become one; the decoder is then handed one in place
        // of the rest, which gives the check the answer the whole stream will give.
        static constexpr uint8_t kPrefix[3] = {0x00, 0x00, 0x01};
        for (int64_t i = 0; i < 3 && vopBytes + i < length; ++i) {
            if (bytes[vopBytes + i] != kPrefix[i]) {
                m_phase = Phase::kDone;
                return m_result = kUndecided;
            }
        }
    }
    m_phase = Phase::kDone;
    m_result = kWhole;
    m_vopBytes = static_cast<int32_t>(vopBytes);
    *pBytes = m_vopBytes;
    return kWhole;
}

bool VopCompleteness::Scanned(ScannedVop* scanned) const
{
    const bool read = m_phase == Phase::kDone && m_result == kWhole && m_macroblocksFrom > 0 && !m_edits.Overflowed();
    if (!read)
        return false;
    *scanned = ScannedVop{m_header.codingType,
                          m_header.quant,
                          m_header.intraDcVlcThr,
                          m_header.fcodeForward,
                          m_header.timeIncrementBits,
                          m_macroblocksFrom,
                          m_endBits,
                          m_vopBytes,
                          m_edits.Count() > 0 ? &m_edits[0] : nullptr,
                          m_edits.Count()};
    return true;
}
