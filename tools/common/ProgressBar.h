// The programs' progress on a terminal (mp4export, mp4decode, mkstream): one line
// redrawn in place with the share done, the pictures per second and the time left, at
// most a few times a second. Whether to show it at all is the program's choice
// (standard error a terminal, or asked for); on a pipe nothing extra is written.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace tools {

class ProgressBar {
public:
    explicit ProgressBar(FILE* to) : m_to(to), m_start(std::chrono::steady_clock::now()) {}
    // A new state: `done` of `total` (any unit), `pictures` so far; drawn when enough
    // time has passed since the last drawing, or when forced.
    void Update(int64_t done, int64_t total, uint64_t pictures, bool force = false);
    // Clears the line (before a message or at the end).
    void Clear();

    // The line for a state, as drawn (without the carriage return): for tests.
    static int Format(char* out, size_t size, int64_t done, int64_t total, uint64_t pictures, double seconds);

private:
    FILE* m_to;
    std::chrono::steady_clock::time_point m_start, m_lastDrawn{};
    bool m_drawn = false;
};

// Whether a program shows its progress: standard error is a terminal.
bool ProgressWanted();

} // namespace tools
