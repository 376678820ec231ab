// The text mp4play shows over each cell of its window (the source's name and its
// state), set in a TrueType font with SDL2_ttf. Each cell's lines are rendered once
// into a box of their own when they change; the screen's present hook then only
// copies the boxes over the pictures, after the pictures have been put on the window
// system's surface, so no picture ever paints over the text and nothing is made per
// picture.
#pragma once

#include "platform/Geometry.h"
#include "tools/mp4play/TimelineBar.h"

#include <string>
#include <vector>

struct SDL_Surface;
struct _TTF_Font;

namespace mp4play {

struct OverlayCell {
    platform::Rect rect; // the cell in the window's client coordinates
    bool shown = false;
    std::vector<std::string> lines;
    // The cell's timeline bar, drawn over the picture whether the text is on or not.
    std::vector<BarPiece> bar;
};

class Overlay {
public:
    // The font of the fonts-dejavu-core package.
    static constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    // The box behind the text: opaque, so the text reads over any picture.
    static constexpr uint32_t kBoxColor = 0x101010;
    static constexpr uint32_t kTextColor = 0xFFFFFF;

    Overlay() = default;
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Host thread: the text library and the font. False with `problem` set.
    bool Open(std::string* problem);
    bool IsOpen() const { return m_font != nullptr; }

    // Host thread: what each cell shows, and whether the overlay is on at all. The
    // boxes of lines or sizes that changed are rendered again. True when what the
    // window shows has changed.
    bool Update(const std::vector<OverlayCell>& cells, bool on);

    // Where the box of a cell is in the window's client coordinates; empty when the
    // overlay is off, the cell hidden or the overlay not open.
    platform::Rect Box(size_t cell) const;

    // The screen's present hook (platform::PresentOverlay), on the host thread.
    static void Draw(void* context, void* sdlWindow, void* sdlSurface);

private:
    struct Entry {
        OverlayCell cell;
        int fontPixels = 0;
        SDL_Surface* box = nullptr;
    };
    void Render(Entry& entry);
    void Free(Entry& entry);
    // A font size that fits a cell of this height.
    static int FontPixels(int32_t cellHeight);

    _TTF_Font* m_font = nullptr;
    bool m_ttfStarted = false;
    bool m_on = false;
    // --- host thread only (Update, Draw)
    std::vector<Entry> m_entries;
};

} // namespace mp4play
