// Picture counts, frames missing by the stamps' numbers, and latency percentiles.
#include "tools/mp4play/PictureStats.h"

#include "platform/Clock.h"
#include "tools/streamgen/FrameStamp.h"
#include "tools/streamgen/StreamWriter.h"

#include <algorithm>
#include <cstdio>

namespace mp4play {

namespace {

// Stamps below this are media times from the stream's start, not wall-clock times
// (1 January 2001 in ms since 1970).
constexpr uint64_t kWallClockFloorMs = 978307200000ull;

} // namespace

// The reserved capacity is also the limit Take checks, so adding a sample never reallocates while
// pictures are being shown.
PictureStats::PictureStats(size_t maxSamples) { m_latencyMs.reserve(maxSamples); }

// Counts the picture before looking for a stamp, so pictures without one still enter the count and
// the rate.
void PictureStats::Take(const uint8_t* picture, uint32_t seeks)
{
    const uint32_t now = platform::TickCount();
    // Has to be tested before the count goes up, as zero is what marks the first picture.
    if (m_nShown.load(std::memory_order_relaxed) == 0)
        m_dwFirstTick = now;
    m_dwLastTick.store(now, std::memory_order_relaxed);
    m_nShown.fetch_add(1, std::memory_order_relaxed);

    streamgen::FrameStamp stamp;
    if (!streamgen::ReadFrameStamp(picture, stamp))
        return;
    ++m_nStamped;
    const int64_t frame = stamp.frameNumber;
    // With -1 as the last frame the gap test is skipped once: a seek from frame 100 to 500 adds
    // nothing to the missing count.
    if (seeks != m_nSeeks) {
        m_nSeeks = seeks;
        m_nLastFrame = -1;
    }
    // Only forward gaps count: a server's loop starts the numbers again.
    if (m_nLastFrame >= 0 && frame > m_nLastFrame + 1)
        m_nMissing += static_cast<uint64_t>(frame - m_nLastFrame - 1);
    // Stored even when the number went back, so counting goes on from there. Frame 14 after frame
    // 10 adds 3 missing; frame 0 after 500 adds none, and 1 is expected next.
    m_nLastFrame = frame;
    if (stamp.timestampMs >= kWallClockFloorMs && m_latencyMs.size() < m_latencyMs.capacity()) {
        const uint64_t wall = streamgen::WallClockMs();
        // A stamp ahead of this machine's clock counts as 0, since the unsigned subtraction would
        // otherwise wrap to a huge latency.
        m_latencyMs.push_back(wall > stamp.timestampMs
                                  ? static_cast<uint32_t>(std::min<uint64_t>(wall - stamp.timestampMs, UINT32_MAX))
                                  : 0);
    }
}

uint32_t PictureStats::MsSinceLastPicture() const
{
    // Before the first picture m_dwLastTick is only its initial 0, not a time to measure from.
    if (Shown() == 0)
        return UINT32_MAX;
    return platform::TicksSince(m_dwLastTick.load(std::memory_order_relaxed));
}

PictureStats::Summary PictureStats::Summarise()
{
    Summary s;
    s.shown = Shown();
    const uint32_t span = platform::TicksBetween(m_dwFirstTick, m_dwLastTick.load(std::memory_order_relaxed));
    // Pictures are separated by one interval fewer than their number: 51 pictures over 2000 ms
    // give 25 per second. A single picture or a zero span leaves the rate at 0.
    if (s.shown >= 2 && span > 0)
        s.picturesPerSecond = static_cast<double>(s.shown - 1) * 1000.0 / span;
    s.hasStamps = m_nStamped > 0;
    s.missing = m_nMissing;
    if (!m_latencyMs.empty()) {
        s.hasLatency = true;
        std::vector<uint32_t>& v = m_latencyMs;
        auto at = [&](double q) {
            // Rounds to the nearest rank: with 200 samples the median is index 100 and p99 is
            // index 197.
            const size_t k = std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5));
            // Reorders the samples in place without a full sort. The second call works on any
            // order, but Take must no longer be adding samples.
            std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
            return v[k];
        };
        s.latencyMedianMs = at(0.5);
        s.latencyP99Ms = at(0.99);
    }
    return s;
}

std::string PictureStats::Format(const Summary& s, bool live)
{
    char line[256];
    // n is the end of the text so far, and each later part is written from there over the
    // terminator.
    int n = std::snprintf(line, sizeof line, "%llu pictures shown, %.1f pictures/s",
                          static_cast<unsigned long long>(s.shown), s.picturesPerSecond);
    if (live && s.hasLatency)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", latency median %u ms, p99 %u ms",
                           s.latencyMedianMs, s.latencyP99Ms);
    else if (live)
        n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", latency unknown (no wall-clock stamps)");
    // Keeps a true count of 0 missing apart from a stream whose frames could not be numbered.
    if (s.hasStamps)
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", %llu frames missing",
                      static_cast<unsigned long long>(s.missing));
    else
        std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ", frames missing unknown (no stamps)");
    return line;
}

} // namespace mp4play
