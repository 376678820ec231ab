// The low-latency live mode of the StreamDecoder: the newest VOP's bytes are copied as
// they arrive and checked for completeness, so that the picture counts as queued whole
// once its last macroblock is in, without waiting for the next start code.
#include "stream/StreamDecoder.h"

#include <algorithm>
#include <cstring>

#include "stream/ProgramStream.h"
#include "video/BitReader.h"
#include "video/Mpeg4Headers.h"

using program_stream::IsPrefix;
using program_stream::kVideoStream;
using program_stream::kVopStart;
using program_stream::PesPacketBytes;

void StreamDecoder::SetLowLatency(bool on)
{
    m_bLowLatency = on;
    m_bNewestWatched = false;
    m_nNewestCopied = 0;
    m_nNewestChecked = 0;
    // A new stream: 16-bit time increments until its VOL says otherwise.
    m_newestVop.SetTimeResolution(FixedStreamParameters::kTimeResolution);
    m_nVolSniffed = -1;
    core::LockGuard guard(m_cs);
    m_nNewestWholeBytes = 0;
    m_bNewestScanned = false;
}

void StreamDecoder::QueueVideoPayloadWatched(const uint8_t* payload, int32_t n)
{
    m_videoQueue.Write(payload, n);
    uint8_t* copy = m_workBuffer.get();
    int32_t from = 0; // the first payload byte that belongs to the newest VOP
    // The start-code register lives in a local for the loop, stored back for the VOL
    // header's sniffing, which reads it, and at the end.
    uint32_t code = m_dwStartCode;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = payload[i];
        if (m_nVolSniffed >= 0 || (code & ~0xFu) == start_code::kVolFirst) {
            m_dwStartCode = code;
            SniffVolHeader(b);
        }
        if (code == kVopStartCode) {
            // The low-latency pacing waits for whole pictures only.
            if (CountVopStart())
                m_pictureQueued.Set();
            // The VOP before this one is whole by the start code; the copy starts again
            // with this one's (its first bytes may have come in an earlier payload).
            std::memcpy(copy, kVopStart, sizeof kVopStart);
            m_nNewestCopied = int32_t(sizeof kVopStart);
            m_nNewestChecked = 0;
            m_newestVop.Reset();
            m_bNewestWatched = true;
            from = i;
        }
        code = (code << 8) | b;
    }
    m_dwStartCode = code;
    if (!m_bNewestWatched)
        return;
    if (n - from > VopCompleteness::kMaxVopBytes - m_nNewestCopied) {
        // Longer than the decoder takes in one call: its start code alone decides.
        m_bNewestWatched = false;
        return;
    }
    std::memcpy(copy + m_nNewestCopied, payload + from, size_t(n - from));
    m_nNewestCopied += n - from;
}

void StreamDecoder::SniffVolHeader(uint8_t b)
{
    if (m_nVolSniffed >= 0) {
        // Taken up to the next start code's prefix, or as far as the resolution can lie.
        if ((m_dwStartCode & 0xFFFFFF) != 0x000001 && m_nVolSniffed < kVolSniffBytes) {
            m_volBytes[m_nVolSniffed++] = b;
            return;
        }
        std::memset(m_volBytes + m_nVolSniffed, 0, sizeof m_volBytes - size_t(m_nVolSniffed));
        BitReader reader(m_volBytes, m_nVolSniffed);
        uint32_t resolution = m_newestVop.TimeResolution();
        // As the decoder takes it: set once the header reaches the field, whatever follows.
        ParseVolHeader(reader, resolution);
        m_newestVop.SetTimeResolution(resolution);
        m_nVolSniffed = -1;
    }
    if ((m_dwStartCode & ~0xFu) == start_code::kVolFirst) {
        m_volBytes[0] = b;
        m_nVolSniffed = 1;
    }
}

bool StreamDecoder::NextStartCodeWaits() const
{
    // After the parse, what the window holds begins with the one structure that still
    // waits for its bytes.
    const uint8_t* p = m_pCur;
    const int32_t held = int32_t(m_pEnd - m_pCur);
    if (held < 12 || !IsPrefix(p) || p[3] != kVideoStream || (p[6] & 0xC0) != 0x80)
        return false;
    const int32_t payload = 9 + p[8];
    return payload + 3 <= held && payload + 3 <= PesPacketBytes(p) && IsPrefix(p + payload);
}

void StreamDecoder::CheckNewestVop()
{
    if (!m_bNewestWatched)
        return;
    int32_t wholeBytes = 0;
    if (NextStartCodeWaits()) {
        // The start code that ends it has come, in a packet not yet whole: no need to
        // read its macroblocks to know.
        wholeBytes = m_nNewestCopied;
        m_bNewestWatched = false;
        MarkNewestWhole(wholeBytes, nullptr);
        return;
    }
    if (m_nNewestCopied == m_nNewestChecked)
        return;
    uint8_t* copy = m_workBuffer.get();
    // The check's reader looks up to 11 bytes past what has arrived.
    std::memset(copy + m_nNewestCopied, 0, kFetchSlack);
    const VopCompleteness::Result r = m_newestVop.Check(copy, m_nNewestCopied, &wholeBytes);
    m_nNewestChecked = m_nNewestCopied;
    if (r == VopCompleteness::kIncomplete)
        return;
    m_bNewestWatched = false;
    if (r != VopCompleteness::kWhole)
        return; // the next start code tells
    ScannedVop scanned;
    MarkNewestWhole(wholeBytes, m_newestVop.Scanned(&scanned) ? &scanned : nullptr);
}

void StreamDecoder::MarkNewestWhole(int32_t wholeBytes, const ScannedVop* scanned)
{
    const uint32_t now = m_wholeClock.Now();
    {
        core::LockGuard guard(m_cs);
        m_nNewestWholeBytes = wholeBytes;
        m_nScannedPicture = m_nPicturesCounted;
        m_bNewestScanned = scanned != nullptr;
        if (scanned) {
            // The check's edits change with its next VOP: a copy goes with the picture.
            m_newestScanned = *scanned;
            std::copy(scanned->edits, scanned->edits + scanned->editCount, m_newestScannedEdits);
            m_newestScanned.edits = m_newestScannedEdits;
        }
        m_wholeAt[m_nPicturesCounted % kWholeStamps] = now;
    }
    m_pictureQueued.Set();
}
