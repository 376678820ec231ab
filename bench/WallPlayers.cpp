// The wall players' shown hook and the headless devices they show on.
#include "bench/WallPlayers.h"

#include "bench/LatencyRelay.h"
#include "platform/Clock.h"
#include "tools/streamgen/FrameStamp.h"

namespace videowall {

void OnShown(void* context, const uint8_t* picture)
{
    auto* c = static_cast<PlayerCounters*>(context);
    // Both clocks are read before the stamp is decoded, so that work does not add to the measured
    // latency.
    const uint64_t now = streamgen::WallClockMs();
    const uint64_t nowUs = bench::MonotonicUs();
    streamgen::FrameStamp stamp;
    if (!streamgen::ReadFrameStamp(picture, stamp)) {
        c->stampless.fetch_add(1, std::memory_order_relaxed);
    } else {
        const int64_t frame = stamp.frameNumber;
        // A recording served in a loop starts its numbers over; that step is no loss.
        if (c->lastFrame >= 0 && frame > c->lastFrame + 1) {
            // From frame 10 to frame 14 the gap is 3: pictures 11, 12 and 13 were not shown.
            const auto gap = static_cast<uint64_t>(frame - c->lastFrame - 1);
            // Both conditions must hold for a resynchronisation drop; a gap ending off an I-VOP,
            // or too soon after the last such drop, counts as missing.
            if (frame % kWallGop == 0 && platform::TicksSince(c->lastResyncTick) > StreamDecoder::kResyncIntervalMs) {
                c->resyncDropped.fetch_add(gap, std::memory_order_relaxed);
                c->lastResyncTick = platform::TickCount();
            } else {
                c->missing.fetch_add(gap, std::memory_order_relaxed);
            }
        }
        c->lastFrame = frame;
        // Stopping at the capacity keeps push_back from reallocating; the four vectors grow
        // together, so one index describes one picture.
        if (c->recording.load(std::memory_order_acquire) && c->latencies &&
            c->latencies->size() < c->latencies->capacity()) {
            // The signed difference lets a stamp ahead of this clock give a negative latency
            // instead of wrapping.
            c->latencies->push_back(
                static_cast<int32_t>(static_cast<int64_t>(now) - static_cast<int64_t>(stamp.timestampMs)));
            c->queued->push_back(Mp4PlayerTestAccess::Decoder(*c->player).GetFrameCount());
            c->frames->push_back(stamp.frameNumber);
            c->shownUs->push_back(nowUs);
        }
    }
    // firstShownMs doubles as the flag and is stored last with release, so a reader that acquires
    // a non-zero value also sees the frame and time stored before it.
    if (c->firstShownMs.load(std::memory_order_relaxed) == 0) {
        c->firstFrame.store(c->lastFrame, std::memory_order_relaxed);
        c->firstShownUs.store(nowUs, std::memory_order_relaxed);
        c->firstShownMs.store(now, std::memory_order_release);
    }
    c->shown.fetch_add(1, std::memory_order_relaxed);
}

} // namespace videowall
