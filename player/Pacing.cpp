// The pacing thread of live playback: the start on the first data, then one picture
// every 40 ms (shorter while pictures pile up), or, in the low-latency mode, each
// picture as soon as it is whole.
#include "player/Pacing.h"

#include "audio/SoundOutput.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"
#include "player/Mp4Player.h"
#include "player/PlayerSync.h"
#include "stream/StreamDecoder.h"

using platform::TicksBetween;

namespace {

// The start wait is woken by the receive thread and by Stop once they have raised the
// flags it looks at; the bound only makes it look again now and then.
constexpr uint32_t kStartWaitSliceMs = 500;
// Bound of the wait for the next picture: the intake's count of it, the end of the
// stream and Stop all end the wait at once, so the bound is only a backstop. Longer
// than a picture period: in the low-latency mode the pacing waits about a period for
// every picture, and a 40 ms bound woke it for nothing before nearly every one.
constexpr uint32_t kPictureWaitSliceMs = 250;

} // namespace

uint32_t Mp4Player::ThreadPlay(void* player)
{
    auto* self = static_cast<Mp4Player*>(player);
    {
        WorkerScope scope(self, Worker::Play);
        self->RunPacing();
    }
    self->m_bPlayAlive.store(0);
    self->m_hEvent->Set();
    return 1;
}

bool Mp4Player::WaitForFirstData()
{
    // The flags say what happened, the event only wakes this wait. The receive thread
    // may have read all it will for a while before this thread first runs, so the wait
    // looks at the flags after each reset of the event: a signal given before the look
    // is seen in the flags, one given after it ends the wait; a stale one is cleared.
    for (;;) {
        m_hEvent->Reset();
        if (m_bStopPlay.load() != 0)
            return false;
        if (m_bFirstData.load() != 0)
            return true;
        // The end of a receive thread that never got data: nothing will come.
        if (m_bRecvGone.load() != 0)
            return false;
        m_hEvent->Wait(kStartWaitSliceMs);
    }
}

void Mp4Player::RunPacing()
{
    platform::TimerResolutionScope resolution(5);
    // Connect set the stream decoder's mode before this thread started. The speech
    // follows the pictures for as long as this thread shows them.
    const bool lowLatency = m_decoder->IsLowLatency();
    struct SpeechMode {
        SoundOutput& m_sound;
        explicit SpeechMode(SoundOutput& sound, bool on) : m_sound(sound) { m_sound.SetLowLatency(on); }
        ~SpeechMode() { m_sound.SetLowLatency(false); }
    } speech(*m_pSound, lowLatency);
    if (!WaitForFirstData())
        return;
    m_bPlayStarted.store(1);
    if (lowLatency) {
        RunLowLatencyPacing();
        return;
    }
    const platform::Clock clock = m_clock;
    uint32_t last = clock.Now();
    bool lastTaken = false;
    while (m_bStopPlay.load() == 0) {
        int32_t left = 0;
        int r = FetchLivePicture(&left);
        const bool lastOne = r == StreamDecoder::kNotEnoughData && TakeStreamEnd(&lastTaken);
        if (lastOne)
            r = FetchLivePicture(&left, FetchKind::Last);
        const bool shown =
            r == StreamDecoder::kPictureReady || (r == StreamDecoder::kBeforeFirstIntra && m_bReconnect.load() == 0);
        // With reconnection a connection's pictures start at its first I-VOP.
        if (!shown && r == StreamDecoder::kBeforeFirstIntra) {
            EndShown(lastOne);
            continue;
        }
        if (!shown) {
            EndShown(lastOne);
            // Nothing new to show; the time spent waiting counts towards the next
            // picture's interval, so a picture after a gap is shown at once. While the
            // next picture is incomplete, sleep until the intake counts another start
            // code instead of polling every millisecond (a wall of players would wake
            // a thousand times a second each); after a rejected picture retry soon.
            if (r == StreamDecoder::kNotEnoughData)
                m_decoder->WaitForQueuedPicture(kPictureWaitSliceMs);
            else
                clock.Sleep(1);
            continue;
        }
        ShowLivePicture();
        EndShown(lastOne);
        // One sleep for the rest of the interval: a sleep lasts at least what it is
        // asked, so the picture period is kept to the millisecond without waking
        // every millisecond to look at the clock, and what it overran is taken off the
        // next interval.
        const uint32_t interval = pacing::PictureInterval(left);
        const uint32_t elapsed = TicksBetween(last, clock.Now());
        if (elapsed < interval)
            clock.Sleep(interval - elapsed);
        last = pacing::NextIntervalStart(last, interval, clock.Now());
    }
}

void Mp4Player::RunLowLatencyPacing()
{
    const platform::Clock clock = m_clock;
    bool catchingUp = false;
    uint32_t lastShown = clock.Now();
    bool lastTaken = false;
    while (m_bStopPlay.load() == 0) {
        uint32_t oldestWaited = 0;
        const int32_t whole = m_decoder->GetWholePictureCount(&oldestWaited);
        if (whole == 0 && TakeStreamEnd(&lastTaken)) {
            // The picture left at the end of the stream: shown, as it is the newest.
            int32_t left = 0;
            if (FetchLivePicture(&left, FetchKind::Last) == StreamDecoder::kPictureReady) {
                ShowLivePicture();
            }
            EndShown(true);
            continue;
        }
        if (whole == 0) {
            // Woken as soon as a picture is whole, and by Stop.
            m_decoder->WaitForQueuedPicture(kPictureWaitSliceMs);
            continue;
        }
        // No interval, no waiting: the picture goes to the screen as soon as it is
        // decoded, unless newer ones have piled up behind it for too long.
        const bool show =
            pacing::ShownInLowLatency(whole, oldestWaited, &catchingUp, TicksBetween(lastShown, clock.Now()));
        int32_t left = 0;
        const int r = FetchLivePicture(&left, show ? FetchKind::WholeShown : FetchKind::WholeSkipped);
        if (r == StreamDecoder::kNotEnoughData) {
            m_decoder->WaitForQueuedPicture(kPictureWaitSliceMs);
            continue;
        }
        // Decoded to catch up, or nothing to show (every fetch moves the queue on); a
        // picture before the connection's first I-VOP is never shown in this mode.
        if (!show || r != StreamDecoder::kPictureReady)
            continue;
        ShowLivePicture();
        lastShown = clock.Now();
    }
}

bool Mp4Player::TakeStreamEnd(bool* pTaken)
{
    if (*pTaken || m_pShared->m_bStreamEnded.load() == 0)
        return false;
    // The end's intake may have queued whole pictures since the fetch that found none:
    // they come first, at the pacing's own pace.
    if (m_decoder->GetFrameCount() > 1)
        return false;
    *pTaken = true;
    return true;
}

void Mp4Player::EndShown(bool lastOne)
{
    if (lastOne)
        m_pShared->m_streamShown.Set();
}

void Mp4Player::SetLowLatency(int on) { m_nLowLatency.store(on != 0 ? 1 : 0); }
