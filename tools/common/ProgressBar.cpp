// The progress line: "[#####.....]  42%    1234 pictures/s  0:12 left".
#include "tools/common/ProgressBar.h"

#include <unistd.h>

namespace tools {

namespace {
constexpr int kBarCells = 30;
constexpr int kLineColumns = 79; // drawn over and cleared whole, within 80 columns
constexpr auto kRedrawEvery = std::chrono::milliseconds(200);
} // namespace

int ProgressBar::Format(char* out, size_t size, int64_t done, int64_t total, uint64_t pictures, double seconds)
{
    const double share = total > 0 ? double(done) / double(total) : 0.0;
    // Work beyond the total, or a negative count, would otherwise index past the bar's cells or
    // print more than 100%.
    const double clamped = share < 0 ? 0 : share > 1 ? 1 : share;
    const double rate = seconds > 0 ? double(pictures) / seconds : 0.0;
    char bar[kBarCells + 1];
    const int full = int(clamped * kBarCells);
    for (int i = 0; i < kBarCells; ++i)
        bar[i] = i < full ? '#' : '.';
    bar[kBarCells] = '\0';
    // Both ends are left out: at 0 the estimate would divide by zero, at 1 nothing is left. In
    // between, the elapsed time is scaled by the share still to do: 25% after 30 s gives 30 * 0.75
    // / 0.25 = 90, shown as "1:30 left".
    if (clamped > 0 && clamped < 1) {
        const long left = long(seconds * (1 - clamped) / clamped + 0.5);
        return std::snprintf(out, size, "[%s] %3d%%  %6.0f pictures/s  %ld:%02ld left", bar, int(clamped * 100), rate,
                             left / 60, left % 60);
    }
    return std::snprintf(out, size, "[%s] %3d%%  %6.0f pictures/s", bar, int(clamped * 100), rate);
}

void ProgressBar::Update(int64_t done, int64_t total, uint64_t pictures, bool force)
{
    const auto now = std::chrono::steady_clock::now();
    // The first drawing, and the first after Clear, does not wait for the interval, since m_drawn
    // is false then.
    if (!force && m_drawn && now - m_lastDrawn < kRedrawEvery)
        return;
    m_lastDrawn = now;
    m_drawn = true;
    char line[kLineColumns + 1];
    Format(line, sizeof line, done, total, pictures, std::chrono::duration<double>(now - m_start).count());
    // Padded to the full width, so that a shorter line wipes out what a longer one left behind.
    std::fprintf(m_to, "\r%-*s", kLineColumns, line);
    std::fflush(m_to);
}

void ProgressBar::Clear()
{
    if (!m_drawn)
        return;
    // The second carriage return puts the cursor back at the first column for whatever is printed
    // next.
    std::fprintf(m_to, "\r%*s\r", kLineColumns, "");
    std::fflush(m_to);
    m_drawn = false;
}

bool ProgressWanted() { return isatty(STDERR_FILENO) == 1; }

} // namespace tools
