// Block intake and program-stream demultiplexer of the StreamDecoder: strips block
// headers, splits the program stream into speech (decoded at once) and the MPEG-4
// video elementary stream, and counts the VOP start codes queued. Also the pipeline's
// storage, Init and Release.
#include "stream/StreamDecoder.h"

#include <cstring>
#include <new>

#include "stream/ProgramStream.h"

namespace {

using namespace program_stream;

constexpr int32_t kParseMinBytes = 14;
constexpr int32_t kMaxMpeg1Stuffing = 16;

} // namespace

StreamDecoder::StreamDecoder(platform::Clock clock) : m_clock(clock)
{
    m_dwLastResync = m_clock.Now();
    // Whatever cannot be had now is tried again by Init.
    TakeStorage();
    // A speech decoder that cannot be had gives silence; the rest of the stream plays.
    TakeSpeechDecoder();
}

void StreamDecoder::TakeSpeechDecoder()
{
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
    m_nDropRemaining = 0;
}

StreamDecoder::IntakeResult StreamDecoder::IntakeLive(const uint8_t* bytes, uint32_t count)
{
    const IntakeResult r = IntakeBlocks(bytes, count, kLiveBlockBytes);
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
    const IntakeResult r = IntakeBlocks(bytes, count, kFileBlockBytes);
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

StreamDecoder::IntakeResult StreamDecoder::IntakeBlocks(const uint8_t* bytes, uint32_t count, uint32_t blockBytes)
{
    if (!bytes || count == 0)
        return kBadInput;
    if (static_cast<uint32_t>(m_videoQueue.GetFree()) < count)
        return kNoRoom;
    static constexpr char kBlockTag[5] = {'q', 'o', 'm', 'e', 't'};
    // A shorter remainder is not a block and is not kept for the next call.
    for (uint32_t off = 0; count - off >= blockBytes; off += blockBytes) {
        const uint8_t* block = bytes + off;
        if (std::memcmp(block, kBlockTag, sizeof kBlockTag) == 0)
            m_blockQueue.Write(block + kBlockHeaderBytes, int32_t(blockBytes - kBlockHeaderBytes));
        else
            m_blockQueue.Write(block, int32_t(blockBytes));
    }
    return kIntakeDone;
}

void StreamDecoder::Demultiplex(bool bLive, bool bAudio)
{
    if (m_videoQueue.GetFree() <= kWindowBytes)
        return;
    for (;;) {
        // Up to one window's worth waits for the next intake.
        if (m_blockQueue.GetUsed() <= kWindowBytes)
            return;
        int32_t taken = 0;
        m_blockQueue.Read(m_pEnd, int32_t(m_window + kWindowBytes - m_pEnd), &taken);
        m_pEnd += taken;
        m_pCur = m_window;
        ParseWindow(bLive, bAudio, kParseMinBytes);
        CarryOver();
        if (m_videoQueue.GetFree() <= kWindowBytes)
            return;
    }
}

void StreamDecoder::DemultiplexRemaining(bool bAudio)
{
    DemultiplexQueued(bAudio);
    // An incomplete structure at the end can never complete. (Without room in the video
    // queue the parse stopped short, and what it left waits as after Demultiplex.)
    if (m_videoQueue.GetFree() > kWindowBytes)
        EmptyWindow();
}

bool StreamDecoder::DemultiplexQueued(bool bAudio)
{
    ParseQueued(false, bAudio);
    return !HoldsUnfinished();
}

void StreamDecoder::ParseQueued(bool bLive, bool bAudio)
{
    while (m_videoQueue.GetFree() > kWindowBytes) {
        int32_t taken = 0;
        m_blockQueue.Read(m_pEnd, int32_t(m_window + kWindowBytes - m_pEnd), &taken);
        m_pEnd += taken;
        m_pCur = m_window;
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
    if (m_blockQueue.GetUsed() > 0 || m_nDropRemaining > 0)
        return true;
    // What the parse left in the window begins a structure only where a whole prefix
    // 00 00 01 lies; a shorter tail (padding, or the first bytes of a prefix) does not.
    return m_pEnd - m_pCur >= 3 && FindPrefix(m_pCur, m_pEnd - 3) <= m_pEnd - 3;
}

void StreamDecoder::CarryOver()
{
    const size_t rest = static_cast<size_t>(m_pEnd - m_pCur);
    if (m_pCur != m_window && rest > 0)
        std::memmove(m_window, m_pCur, rest);
    m_pCur = m_window;
    m_pEnd = m_window + rest;
}

void StreamDecoder::ParseWindow(bool bLive, bool bAudio, int32_t minBytes)
{
    while (m_pCur < m_pEnd) {
        if (m_nDropRemaining > 0) {
            // The rest of a packet too long for the window: dropped, never searched.
            const int32_t n = std::min<int32_t>(m_nDropRemaining, int32_t(m_pEnd - m_pCur));
            m_pCur += n;
            m_nDropRemaining -= n;
            continue;
        }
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
        if ((p[4] & 0xC0) == 0x40) {
            if (avail < 14)
                return false;
            size = 14 + (p[13] & 7);
        } else if ((p[4] & 0xF0) == 0x20) {
            size = 12;
        } else {
            size = 4; // neither layout gives it a length: step over its start code only
        }
        break;
    case kAudioStream:
    case kVideoStream:
        if (avail < 6)
            return false;
        size = PesPacketBytes(p);
        if (size > kWindowBytes) {
            m_nDropRemaining = size; // can never fit: dropped whole, across fills
            return true;
        }
        if (size > avail)
            return false;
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
    int32_t pos = 6;
    if (packetBytes > 6 && (packet[6] & 0xC0) == 0x80) {
        if (packetBytes <= 8)
            return;
        pos = 9 + packet[8];
    } else {
        // MPEG-1 layout. Any field that would lie past the packet's end means there is
        // no payload, so each byte is read only while inside the packet.
        const int32_t stuffingEnd = 6 + kMaxMpeg1Stuffing;
        while (pos < stuffingEnd && pos < packetBytes && packet[pos] == 0xFF)
            ++pos;
        if (pos >= packetBytes)
            return;
        if ((packet[pos] & 0xC0) == 0x40) {
            pos += 2; // STD buffer fields
            if (pos >= packetBytes)
                return;
        }
        switch (packet[pos] >> 4) {
        case 0x0:
            pos += 1;
            break; // no time stamps
        case 0x2:
            pos += 5;
            break; // PTS
        case 0x3:
            pos += 10;
            break; // PTS and DTS
        default:
            return; // unusable time-stamp field
        }
    }
    if (pos >= packetBytes)
        return;
    QueueVideoPayload(packet + pos, packetBytes - pos, bLive);
}

void StreamDecoder::QueueVideoPayload(const uint8_t* payload, int32_t n, bool bLive)
{
    if (bLive && m_bLowLatency) {
        QueueVideoPayloadWatched(payload, n);
        return;
    }
    m_videoQueue.Write(payload, n);
    for (int32_t i = 0; i < n; ++i) {
        const uint8_t b = payload[i];
        if (m_dwStartCode == kVopStartCode) {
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
                }
                m_videoQueue.Reset();
                m_videoQueue.Write(kVopStart, 4);
                m_videoQueue.Write(payload + i, n - i);
            } else {
                {
                    core::LockGuard guard(m_cs);
                    ++m_nFrameCount;
                }
                m_pictureQueued.Set();
            }
        }
        m_dwStartCode = (m_dwStartCode << 8) | b;
    }
}
