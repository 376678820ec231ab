// What one player showed: the count and times of its pictures, and from the stream
// writer's stamp in each picture the frames that went missing and, for a live stream
// stamped with the wall clock, the latency from encoding to the screen.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4play {

class PictureStats {
public:
    // Room for this many latency samples, taken once; later samples are not kept.
    explicit PictureStats(size_t maxSamples);

    // One picture shown, on the player's pacing or file thread. `seeks`: the player's
    // GetSeeksDone() there; a picture after another seek starts a new run of frame
    // numbers, so that what a seek skips is not counted as missing.
    void Take(const uint8_t* picture, uint32_t seeks);

    uint64_t Shown() const { return m_nShown.load(std::memory_order_relaxed); }
    // Milliseconds since the last picture (a large value before the first).
    uint32_t MsSinceLastPicture() const;

    // Only once the player has stopped (its threads joined).
    struct Summary {
        uint64_t shown = 0;
        double picturesPerSecond = 0;
        bool hasLatency = false;
        uint32_t latencyMedianMs = 0, latencyP99Ms = 0;
        bool hasStamps = false;
        uint64_t missing = 0;
    };
    Summary Summarise();
    // The latency is told for live sources only: a recording's stamps are media times.
    static std::string Format(const Summary& s, bool live);

private:
    std::atomic<uint64_t> m_nShown{0};
    std::atomic<uint32_t> m_dwLastTick{0};
    // --- the player's showing thread only, read after it has been joined
    uint32_t m_dwFirstTick = 0;
    int64_t m_nLastFrame = -1;
    uint32_t m_nSeeks = 0;
    uint64_t m_nStamped = 0;
    uint64_t m_nMissing = 0;
    std::vector<uint32_t> m_latencyMs; // capacity taken at construction
};

} // namespace mp4play
