// Block intake and program-stream demultiplexer of the StreamDecoder: strips block
// headers, splits the program stream into speech (decoded at once) and the MPEG-4
// video elementary stream, and counts the VOP start codes queued. Also the pipeline's
// storage, Init and Release.
#include "stream/StreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "stream/ProgramStream.h"

namespace {

using namespace program_stream;

constexpr int32_t kParseMinBytes = 14;

} // namespace

StreamDecoder::StreamDecoder(platform::Clock clock, Speech speech) : m_speechMode(speech), m_clock(clock)
{
    m_dwLastResync = m_clock.Now();
    // Whatever cannot be had now is tried again by Init.
    TakeStorage();
    // A speech decoder that cannot be had gives silence; the rest of the stream plays.
    TakeSpeechDecoder();
}

void StreamDecoder::TakeSpeechDecoder()
{
    if (m_speechMode == Speech::kCounted)
        return;
    if (!m_pSpeechDecoder)
        m_pSpeechDecoder = core::CreateSpeechDecoder();
    if (m_pSpeechDecoder && !m_pSpeechDecoder->IsOpen())
        m_pSpeechDecoder->Open();
}

bool StreamDecoder::TakeStorage()
{
    if (!m_fetchBuffer)
        m_fetchBuffer.reset(new (std::nothrow) uint8_t[kFetchBytes + kFetchSlack]());
    if (!m_workBuffer)
        m_workBuffer.reset(new (std::nothrow) uint8_t[kFetchBytes + kFetchSlack]());
    if (m_videoQueue.GetCapacity() == 0)
        m_videoQueue.Allocate(kVideoQueueBytes);
    if (m_blockQueue.GetCapacity() == 0)
        m_blockQueue.Allocate(kBlockQueueBytes);
    if (m_audioQueue.GetCapacity() == 0)
        m_audioQueue.Allocate(kAudioQueueBytes);
    return HasStorage();
}

StreamDecoder::~StreamDecoder()
{
    Release();
    m_videoQueue.Deallocate();
    m_blockQueue.Deallocate();
    m_audioQueue.Deallocate();
}

int StreamDecoder::Init()
{
    // Storage or a speech decoder that the constructor could not have is tried again;
    // without the storage nothing is decoded (no VideoDecoder) and Init fails.
    const bool whole = TakeStorage();
    TakeSpeechDecoder();
    if (whole)
        CreateVideoDecoder();
    else
        DestroyVideoDecoder();
    {
        core::LockGuard guard(m_cs);
        m_nFrameCount = 0;
    }
    EmptyWindow();
    m_dwStartCode = kNoStartCodeBytes;
    m_bIntraSeen = false;
    return whole ? 1 : 0;
}

void StreamDecoder::Release()
{
    DestroyVideoDecoder();
    m_videoQueue.Reset();
    m_blockQueue.Reset();
    m_audioQueue.Reset();
    {
        core::LockGuard guard(m_cs);
        m_nFrameCount = 0;
    }
    EmptyWindow();
    // A start code whose first bytes ended the old stream must not be completed by the
    // new one's first bytes: that would count a picture that is not there. Zero would
    // stand for three bytes of a prefix already seen.
    m_dwStartCode = kNoStartCodeBytes;
    // The low-latency mode lasts one connection.
    SetLowLatency(false);
}

int32_t StreamDecoder::GetFrameCount()
{
    core::LockGuard guard(m_cs);
    return m_nFrameCount;
}

void StreamDecoder::EmptyWindow()
{
    m_pCur = m_window;
    m_pEnd = m_window;
    m_nNeeded = 0;
    m_bUnfinishedGivenUp = false;
    m_headers.Reset();
}

StreamDecoder::IntakeResult StreamDecoder::IntakeLive(const uint8_t* bytes, uint32_t count)
{
    const IntakeResult r = IntakeBytes(bytes, count);
    if (r != kIntakeDone)
        return r;
    if (m_bLowLatency) {
        ParseQueued(true, true);
        CheckNewestVop();
        return kIntakeDone;
    }
    Demultiplex(true, true);
    return kIntakeDone;
}

StreamDecoder::IntakeResult StreamDecoder::IntakeFile(const uint8_t* bytes, uint32_t count)
{
    const IntakeResult r = IntakeBytes(bytes, count);
    if (r != kIntakeDone)
        return r;
    Demultiplex(false, true);
    return kIntakeDone;
}

int StreamDecoder::IntakeFileAndDecode(const uint8_t* bytes, uint32_t count, uint8_t* picture)
{
    const IntakeResult r = IntakeFile(bytes, count);
    if (r != kIntakeDone)
        return r;
    return DecodeFilePicture(picture);
}

StreamDecoder::IntakeResult StreamDecoder::IntakeBytes(const uint8_t* bytes, uint32_t count)
{
    if (!bytes || count == 0)
        return kBadInput;
    if (static_cast<uint32_t>(m_videoQueue.GetFree()) < count)
        return kNoRoom;
    m_bUnfinishedGivenUp = false;
    m_headers.Remove(bytes, count,
                     [this](const uint8_t* run, uint32_t n, uint64_t) { m_blockQueue.Write(run, int32_t(n)); });
    return kIntakeDone;
}

void StreamDecoder::ReleaseHeldTag()
{
    m_headers.ReleaseHeld([this](const uint8_t* run, uint32_t n, uint64_t) { m_blockQueue.Write(run, int32_t(n)); });
}

bool StreamDecoder::RoomToParse() { return m_videoQueue.GetFree() > std::max(kWindowBytes, m_nNeeded); }

void StreamDecoder::FillWindow()
{
    // The window is what lies from m_pCur on; its unparsed bytes move to the front of
    // the array only when the fill would not fit behind them, not after every parse.
    const int32_t size = std::max(kWindowBytes, m_nNeeded);
    if ((m_pCur - m_window) + size > kMaxPacketBytes) {
        const size_t rest = static_cast<size_t>(m_pEnd - m_pCur);
        std::memmove(m_window, m_pCur, rest);
        m_pCur = m_window;
        m_pEnd = m_window + rest;
    }
    const int32_t room = int32_t(m_pCur + size - m_pEnd);
    if (room > 0) {
        int32_t taken = 0;
        m_blockQueue.Read(m_pEnd, room, &taken);
        m_pEnd += taken;
    }
}

void StreamDecoder::Demultiplex(bool bLive, bool bAudio)
{
    if (!RoomToParse())
        return;
    for (;;) {
        // Up to one window's worth waits for the next intake.
        if (m_blockQueue.GetUsed() <= kWindowBytes)
            return;
        FillWindow();
        ParseWindow(bLive, bAudio, kParseMinBytes);
        CarryOver();
        if (!RoomToParse())
            return;
    }
}

void StreamDecoder::DemultiplexRemaining(bool bAudio)
{
    ReleaseHeldTag();
    DemultiplexQueued(bAudio);
    // An incomplete structure at the end can never complete. (Without room in the video
    // queue the parse stopped short, and what it left waits as after Demultiplex.)
    const bool waitsForRoom = m_videoQueue.GetFree() <= kWindowBytes || (m_nNeeded > 0 && m_pEnd - m_pCur >= m_nNeeded);
    if (!waitsForRoom)
        EmptyWindow();
}

void StreamDecoder::GiveUpUnfinished(bool bAudio)
{
    // The end of the stream: bytes held back as a possible block header belong to it.
    ReleaseHeldTag();
    m_headers.EndHeader();
    ParseQueued(false, bAudio);
    m_bUnfinishedGivenUp = true;
}

bool StreamDecoder::DemultiplexQueued(bool bAudio)
{
    ParseQueued(false, bAudio);
    return !HoldsUnfinished();
}

void StreamDecoder::ParseQueued(bool bLive, bool bAudio)
{
    while (RoomToParse()) {
        FillWindow();
        const bool last = m_blockQueue.GetUsed() == 0;
        // Nothing more is queued, so structures shorter than 14 bytes are examined too;
        // one that does not fit yet stays at the start of the window, as after any fill.
        ParseWindow(bLive, bAudio, last ? 4 : kParseMinBytes);
        CarryOver();
        if (last)
            break;
    }
}

bool StreamDecoder::HoldsUnfinished() const
{
    if (m_blockQueue.GetUsed() > 0)
        return true;
    if (m_bUnfinishedGivenUp)
        return false;
    // What the parse left in the window begins a structure only where a whole prefix
    // 00 00 01 lies; a shorter tail (padding, or the first bytes of a prefix) does not.
    return m_pEnd - m_pCur >= 3 && FindPrefix(m_pCur, m_pEnd - 3) <= m_pEnd - 3;
}

void StreamDecoder::CarryOver()
{
    // What the parse left stays where it is for the next fill; an empty window starts
    // again at the front for free.
    if (m_pCur == m_pEnd) {
        m_pCur = m_window;
        m_pEnd = m_window;
    }
}

void StreamDecoder::ParseWindow(bool bLive, bool bAudio, int32_t minBytes)
{
    m_nNeeded = 0;
    while (m_pCur < m_pEnd) {
        if (m_pEnd - m_pCur < minBytes)
            return;
        if (m_videoQueue.GetFree() <= kWindowBytes)
            return;
        if (!IsPrefix(m_pCur)) {
            // Garbage between structures, skipped up to the next prefix that leaves
            // room for a structure to be examined.
            m_pCur = const_cast<uint8_t*>(FindPrefix(m_pCur + 1, m_pEnd - minBytes));
            continue;
        }
        if (!ParseStructure(bLive, bAudio))
            return; // parsed again, whole, after the next fill
    }
}

bool StreamDecoder::ParseStructure(bool bLive, bool bAudio)
{
    const uint8_t* p = m_pCur;
    const int32_t avail = int32_t(m_pEnd - m_pCur);
    int32_t size = 0;
    switch (p[3]) {
    case kProgramEnd:
        size = 4;
        break;
    case kPackHeader:
        if (avail < 5)
            return false;
        if ((p[4] & 0xC0) == 0x40 && avail < 14)
            return false;
        size = PackHeaderBytes(p);
        break;
    case kAudioStream:
    case kVideoStream:
        if (avail < 6)
            return false;
        size = PesPacketBytes(p);
        // The window grows for a packet longer than kWindowBytes, and a video payload
        // waits until the video queue has room for all of it.
        if (size > avail || (p[3] == kVideoStream && size > kWindowBytes && m_videoQueue.GetFree() <= size)) {
            m_nNeeded = size;
            return false;
        }
        // Another structure follows a packet at once. When none does, bytes inside the
        // packet were lost (a short answer recorded as it came) and its length reaches
        // into what follows: it ends where the next structure begins within it.
        if (size + 3 <= avail && !IsPrefix(p + size))
            size = DamagedPacketBytes(p, size);
        if (p[3] == kAudioStream) {
            if (bAudio)
                ParseAudioPacket(p, size);
        } else {
            ParseVideoPacket(p, size, bLive);
        }
        break;
    default:
        size = 6; // prefix, code and length field; the rest is searched like any bytes
        break;
    }
    if (size > avail)
        return false;
    m_pCur += size;
    return true;
}

void StreamDecoder::ParseAudioPacket(const uint8_t* packet, int32_t packetBytes)
{
    const int32_t pesLength = packetBytes - 6;
    if (pesLength < 3)
        return; // no room for the header-data-length byte, let alone a frame
    const int32_t headerData = packet[8];
    const int32_t frames = (pesLength - 3 - headerData) / core::SpeechDecoder::kFrameBytes;
    const uint8_t* frame = packet + 9 + headerData;
    if (frames > 0)
        m_nSpeechFrames += uint64_t(frames);
    if (m_speechMode == Speech::kCounted)
        return;
    for (int32_t i = 0; i < frames; ++i, frame += core::SpeechDecoder::kFrameBytes) {
        if (m_pSpeechDecoder)
            m_pSpeechDecoder->Decode(frame, m_speech);
        else
            std::memset(m_speech, 0, sizeof m_speech); // as a decoder that is not open gives
        m_audioQueue.Write(m_speech, int32_t(sizeof m_speech));
    }
    if (frames > 0 && m_pSpeechQueued)
        m_pSpeechQueued->Set();
}

void StreamDecoder::ParseVideoPacket(const uint8_t* packet, int32_t packetBytes, bool bLive)
{
    const int32_t pos = VideoPayloadStart(packet, packetBytes);
    if (pos >= 0)
        QueueVideoPayload(packet + pos, packetBytes - pos, bLive);
}

void StreamDecoder::QueueVideoPayload(const uint8_t* payload, int32_t n, bool bLive)
{
    if (bLive && m_bLowLatency) {
        QueueVideoPayloadWatched(payload, n);
        return;
    }
    m_videoQueue.Write(payload, n);
    // The start-code register lives in a local for the loop: one store, not one a byte.
    uint32_t code = m_dwStartCode;
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = payload[i];
        if (code == kVopStartCode) {
            // b is the first byte of a VOP header; at most 0x3F means an I-VOP.
            const uint32_t now = (bLive && b <= 0x3F) ? m_clock.Now() : 0;
            if (bLive && b <= 0x3F && platform::TicksBetween(m_dwLastResync, now) > kResyncIntervalMs) {
                // Live resynchronisation: throw the backlog away and restart the queue
                // with this I-VOP, which is then the one picture counted. The rest of
                // the payload is still scanned, so a VOP behind it is counted too.
                m_dwLastResync = now;
                {
                    core::LockGuard guard(m_cs);
                    m_nFrameCount = 1;
                    ++m_nPicturesCounted;
                }
                m_videoQueue.Reset();
                m_videoQueue.Write(kVopStart, 4);
                m_videoQueue.Write(payload + i, n - i);
            } else {
                CountVopStart();
                m_pictureQueued.Set();
            }
        }
        code = (code << 8) | b;
    }
    m_dwStartCode = code;
}

bool StreamDecoder::CountVopStart()
{
    const uint32_t now = m_wholeClock.Now();
    core::LockGuard guard(m_cs);
    // The VOP before this one is whole now, unless it was already.
    const bool moreWhole = m_nFrameCount > 0 && m_nNewestWholeBytes == 0;
    if (moreWhole)
        m_wholeAt[m_nPicturesCounted % kWholeStamps] = now;
    ++m_nFrameCount;
    ++m_nPicturesCounted;
    m_nNewestWholeBytes = 0;
    return moreWhole;
}
