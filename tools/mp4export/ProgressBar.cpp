// The progress line: "[#####.....]  42%  1234 pictures/s  0:12 left".
#include "tools/mp4export/ProgressBar.h"

namespace mp4export {

namespace {
// Update drops a call that comes within 200 ms of the last drawing, unless forced; otherwise it
// works out the share, the average rate since construction and the time left. Clear blanks the
// line and makes the next Update draw at once.
constexpr int kBarCells = 30;
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
} // namespace

void ProgressBar::Update(int64_t doneMs, int64_t totalMs, uint64_t pictures, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    if (!force && m_drawn && now - m_lastDrawn < kRedrawEvery)
        return;
    m_lastDrawn = now;
    m_drawn = true;
    const double share = totalMs > 0 ? double(doneMs) / double(totalMs) : 0.0;
    const double clamped = share < 0 ? 0 : share > 1 ? 1 : share;
    const double seconds = std::chrono::duration<double>(now - m_start).count();
    const double rate = seconds > 0 ? double(pictures) / seconds : 0.0;
    char bar[kBarCells + 1];
    const int full = int(clamped * kBarCells);
    for (int i = 0; i < kBarCells; ++i)
        bar[i] = i < full ? '#' : '.';
    bar[kBarCells] = '\0';
    std::fprintf(m_to, "\r[%s] %3d%%  %6.0f pictures/s", bar, int(clamped * 100), rate);
    if (clamped > 0 && clamped < 1) {
        // Assumes the pace so far holds: 30 s spent on a quarter leaves 30 * 0.75 / 0.25 = 90 s,
        // shown as 1:30.
        const long left = long(seconds * (1 - clamped) / clamped + 0.5);
        std::fprintf(m_to, "  %ld:%02ld left ", left / 60, left % 60);
    } else {
        // A carriage return erases nothing, so spaces cover the old time left.
        std::fprintf(m_to, "             ");
    }
    std::fflush(m_to);
}

void ProgressBar::Clear()
{
    if (!m_drawn)
        return;
    std::fprintf(m_to, "\r%*s\r", kBarCells + 50, "");
    std::fflush(m_to);
    m_drawn = false;
}

} // namespace mp4export
