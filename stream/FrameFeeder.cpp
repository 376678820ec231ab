// The frame feeder of the StreamDecoder: takes the oldest whole coded picture out of
// the video queue, has the VideoDecoder decode it into the player's picture buffer,
// gives back the bytes the decoder did not use and says whether a picture is ready.
// Also the creation and destruction of the stream's VideoDecoder.
#include "stream/StreamDecoder.h"

#include <algorithm>
#include <cstring>

#include "core/PictureFormat.h"
#include "stream/ProgramStream.h"
#include "video/ConvertPicture.h"
#include "video/VideoDecoder.h"

namespace {

constexpr int32_t kIntraCodingType = 0;
using program_stream::kVopStart;
// visual_object_sequence_end_code: what follows the last VOP of a stream ended properly.
constexpr uint8_t kSequenceEnd[4] = {0x00, 0x00, 0x01, 0xB1};

} // namespace

void StreamDecoder::CreateVideoDecoder()
{
    // Every caller releases first; a decoder left over would only leak, so it goes.
    DestroyVideoDecoder();
    // The library's result is not looked at: a library that did not initialise makes
    // Create fail, and the feeders then decode nothing.
    InitVideoDecoderLibrary();
    VideoDecoderCreate create{core::kPictureWidth, core::kPictureHeight, nullptr};
    if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) == kCreateDone)
        m_pVideoDecoder = create.handle;
}

void StreamDecoder::DestroyVideoDecoder()
{
    if (!m_pVideoDecoder)
        return;
    VideoDecoderCall(m_pVideoDecoder, kVideoDecoderDestroy, nullptr);
    m_pVideoDecoder = nullptr;
}

StreamDecoder::FeedResult StreamDecoder::DecodeOne(const uint8_t* bytes, int32_t count, uint8_t* picture,
                                                   int32_t* pUsed, const ScannedVop* scanned)
{
    DecodeRequest request{};
    request.bitstream = bytes;
    request.length = count;
    request.image = picture;
    request.stride = core::kPictureWidth;
    request.colorSpace = kColorSpaceRgb32;
    request.brightness = GetBrightness();
    request.saturation = GetSaturation();
    request.hue = GetHue();
    request.contrast = GetContrast();
    request.codingType = -1;
    const int r = scanned ? DecodeScannedVop(m_pVideoDecoder, request, *scanned)
                          : VideoDecoderCall(m_pVideoDecoder, kVideoDecoderDecode, &request);
    if (pUsed)
        *pUsed = request.length;
    if (r == kDecodeRejected)
        return kPictureRejected;
    if (r != kDecodeDone)
        return kUnexpectedResult;
    if (m_bIntraSeen)
        return kPictureReady;
    if (request.codingType != kIntraCodingType)
        return kBeforeFirstIntra;
    m_bIntraSeen = true;
    return kPictureReady;
}

namespace {

// VOP start codes that begin in the first `end` bytes of what a fetch read (`got`
// bytes), counted as the demultiplexer counts them: only with their header byte.
int32_t CountVopStartCodes(const uint8_t* bytes, int32_t end, int32_t got)
{
    int32_t n = 0;
    const int32_t last = std::min(end - 1, got - 5); // the header byte must lie within got
    for (int32_t i = 0; i <= last;) {
        const void* one = std::memchr(bytes + i + 2, 0x01, size_t(last - i) + 1);
        if (!one)
            break;
        const int32_t at = int32_t(static_cast<const uint8_t*>(one) - bytes) - 2;
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 3] == 0xB6)
            ++n;
        i = at + 1;
    }
    return n;
}

// Where a frame abort's skip is cut short: at the start code of the VOP behind the one
// rejected. A VOP that lost bytes (a short answer) makes the decoder read on into the
// next one and fail there; that next picture arrived whole and is decoded next.
int32_t KeepNextVop(const uint8_t* bytes, int32_t consumed, int32_t got)
{
    const int32_t last = std::min(consumed, got - 4);
    bool first = true;
    for (int32_t at = 0; at <= last; ++at) {
        const void* one = std::memchr(bytes + at + 2, 0x01, size_t(last - at) + 1);
        if (!one)
            break;
        at = int32_t(static_cast<const uint8_t*>(one) - bytes) - 2;
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 3] != kVopStart[3])
            continue;
        if (!first)
            return at;
        first = false;
    }
    return consumed;
}

// Where the decoder's use of `got` fetched bytes is cut short, so that no VOP start code
// is taken that the count cannot see: one whose header byte (or some of whose bytes)
// lies behind the fetch. The demultiplexer counts a start code at its header byte,
// however it is split, so the whole start code stays queued with that byte and is
// taken, and counted, with it. The fetch's last bytes are matched against a start
// code's first ones; a few zeros given back too cost nothing.
int32_t KeepTrailingStartCode(const uint8_t* bytes, int32_t consumed, int32_t got)
{
    for (int32_t at = std::max(got - int32_t(sizeof kVopStart), 1); at < consumed; ++at) {
        if (std::memcmp(bytes + at, kVopStart, size_t(got - at)) == 0)
            return at;
    }
    return consumed;
}

} // namespace

int32_t StreamDecoder::FetchLength()
{
    // Only the oldest picture is decoded, so only it is read: a fetch then costs what
    // that picture costs, however much is queued behind it. The decoder searches from
    // the first byte for the first VOP; the picture ends where the next VOP begins.
    const int32_t first = m_videoQueue.Find(kVopStart, 4, 0, kFetchBytes);
    const int32_t next = first < 0 ? -1 : m_videoQueue.Find(kVopStart, 4, first + 4, kFetchBytes);
    return next < 0 ? kFetchBytes : std::min(next + kFetchMargin, kFetchBytes);
}

StreamDecoder::FeedResult StreamDecoder::FetchPicture(uint8_t* buffer, uint8_t* picture, int32_t* pTaken,
                                                      bool streamEnd, int32_t wanted, const ScannedVop* scanned)
{
    int32_t got = 0;
    m_videoQueue.Read(buffer, wanted < 0 ? FetchLength() : wanted, &got);
    m_nFetchedBytes += static_cast<uint64_t>(got);
    // The decoder's bit reader looks up to 11 bytes past the data; zero them so that
    // what an earlier, longer picture left there never shapes this decode.
    std::memset(buffer + got, 0, kFetchSlack);
    if (streamEnd)
        std::memcpy(buffer + got, kSequenceEnd, sizeof kSequenceEnd);
    int32_t used = got;
    const FeedResult r = DecodeOne(buffer, got, picture, &used, scanned);
    // More used than taken (a frame abort near the end) or a count that makes no
    // sense: everything taken counts as used, so the queue always moves on.
    int32_t consumed = (used < 0 || used > got) ? got : used;
    if (r == kPictureRejected)
        consumed = KeepNextVop(buffer, consumed, got);
    consumed = KeepTrailingStartCode(buffer, consumed, got);
    // A writer may have overwritten the tail meanwhile; Unread refuses it then and
    // those bytes are gone too.
    if (consumed < got && !m_videoQueue.Unread(got - consumed))
        consumed = got;
    // The pictures taken out of the queue for good: the one decoded, or after a frame
    // abort the VOP whose start code lay in the skipped bytes (none, when the abort
    // came before the VOP).
    *pTaken = CountVopStartCodes(buffer, consumed, got);
    return r;
}

int32_t StreamDecoder::TakePictures(int32_t taken)
{
    core::LockGuard guard(m_cs);
    m_nFrameCount = taken < m_nFrameCount ? m_nFrameCount - taken : 0;
    return m_nFrameCount;
}

void StreamDecoder::DropUndecodableVideo()
{
    // Without a decoder no picture can come out until the next Init; the video is
    // thrown away so that the video queue never fills and the speech keeps flowing.
    m_videoQueue.Read(nullptr, kVideoQueueBytes);
    core::LockGuard guard(m_cs);
    m_nFrameCount = 0;
}

StreamDecoder::FeedResult StreamDecoder::FetchLive(uint8_t* picture, int32_t* pRemaining)
{
    int32_t remaining = 0;
    FeedResult result = kNotEnoughData;
    // Two start codes queued: the oldest picture has arrived whole.
    if (GetFrameCount() <= 1) {
        // nothing to take yet
    } else if (!m_pVideoDecoder) {
        DropUndecodableVideo();
        result = kUnexpectedResult;
    } else {
        int32_t taken = 0;
        result = FetchPicture(m_fetchBuffer.get(), picture, &taken, false);
        const int32_t left = TakePictures(taken);
        if (result == kPictureRejected)
            return result; // the caller's remaining count is not touched
        if (result == kPictureReady || result == kBeforeFirstIntra)
            remaining = left;
    }
    if (pRemaining)
        *pRemaining = remaining;
    return result;
}

int32_t StreamDecoder::GetWholePictureCount(uint32_t* pOldestWaitedMs)
{
    const uint32_t now = pOldestWaitedMs ? m_wholeClock.Now() : 0;
    core::LockGuard guard(m_cs);
    const int32_t whole = m_nFrameCount <= 0 ? 0 : m_nFrameCount - 1 + (m_nNewestWholeBytes > 0 ? 1 : 0);
    if (pOldestWaitedMs) {
        // The stamps hold the newest kWholeStamps pictures; an older one has waited long.
        const uint32_t oldest = m_nPicturesCounted - uint32_t(m_nFrameCount) + 1;
        if (whole == 0)
            *pOldestWaitedMs = 0;
        else if (uint32_t(m_nFrameCount) > kWholeStamps)
            *pOldestWaitedMs = kLongWait;
        else
            *pOldestWaitedMs = platform::TicksBetween(m_wholeAt[oldest % kWholeStamps], now);
    }
    return whole;
}

StreamDecoder::FeedResult StreamDecoder::FetchLiveWhole(uint8_t* picture, int32_t* pRemaining)
{
    int32_t count = 0, newestBytes = 0;
    bool oldestScanned = false;
    ScannedVop scanned;
    {
        core::LockGuard guard(m_cs);
        count = m_nFrameCount;
        newestBytes = m_nNewestWholeBytes;
        // The oldest picture queued, the one decoded, as the check read it if it did.
        oldestScanned = m_bNewestScanned && m_nScannedPicture == m_nPicturesCounted - uint32_t(count) + 1;
        if (oldestScanned) {
            scanned = m_newestScanned;
            std::copy(scanned.edits, scanned.edits + scanned.editCount, m_scannedEdits);
            scanned.edits = m_scannedEdits;
        }
    }
    // The oldest picture alone, and whole: the decoder is handed its bytes up to the
    // end of its stuffing with a start code of its own behind them, as the next one's
    // would be.
    int32_t wanted = -1;
    if (count == 1 && newestBytes > 0) {
        const int32_t first = m_videoQueue.Find(kVopStart, 4, 0, kFetchBytes);
        if (first >= 0 && newestBytes <= kFetchBytes - first)
            wanted = first + newestBytes;
    }
    int32_t remaining = 0;
    FeedResult result = kNotEnoughData;
    if (count < 2 && wanted < 0) {
        // nothing whole yet
    } else if (!m_pVideoDecoder) {
        DropUndecodableVideo();
        result = kUnexpectedResult;
    } else {
        int32_t taken = 0;
        result =
            FetchPicture(m_fetchBuffer.get(), picture, &taken, wanted >= 0, wanted, oldestScanned ? &scanned : nullptr);
        TakePictures(taken);
        if (result == kPictureRejected)
            return result;
        if (result == kPictureReady || result == kBeforeFirstIntra)
            remaining = GetWholePictureCount();
    }
    if (pRemaining)
        *pRemaining = remaining;
    return result;
}

StreamDecoder::FeedResult StreamDecoder::DecodeFilePicture(uint8_t* picture)
{
    if (GetFrameCount() <= 1)
        return kNotEnoughData;
    return DecodeFileFetch(picture, false);
}

StreamDecoder::FeedResult StreamDecoder::DecodeLastPicture(uint8_t* picture)
{
    const int32_t count = GetFrameCount();
    if (count >= 2)
        return DecodeFileFetch(picture, false);
    if (count < 1 || HoldsUnfinished())
        return kNotEnoughData;
    return DecodeFileFetch(picture, true);
}

StreamDecoder::FeedResult StreamDecoder::DecodeFileFetch(uint8_t* picture, bool streamEnd)
{
    if (!m_pVideoDecoder) {
        DropUndecodableVideo();
        return kUnexpectedResult;
    }
    int32_t taken = 0;
    const FeedResult r = FetchPicture(m_workBuffer.get(), picture, &taken, streamEnd);
    TakePictures(taken);
    return r;
}
