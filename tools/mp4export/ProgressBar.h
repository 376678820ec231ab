// mp4export's progress on a terminal: one line redrawn in place with the share done,
// the pictures per second and the time left, at most a few times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace mp4export {

class ProgressBar {
public:
    explicit ProgressBar(FILE* to) : m_to(to), m_start(std::chrono::steady_clock::now()) {}
    // A new state; drawn when enough time has passed since the last drawing.
    void Update(int64_t doneMs, int64_t totalMs, uint64_t pictures, bool force = false);
    // Clears the line (before a message or at the end).
    void Clear();

private:
    FILE* m_to;
    std::chrono::steady_clock::time_point m_start, m_lastDrawn{};
    bool m_drawn = false;
};

} // namespace mp4export
