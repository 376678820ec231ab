// The cells' text boxes: rendered with SDL2_ttf when they change, copied over the
// pictures at each present.
#include "tools/mp4play/Overlay.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>

namespace mp4play {

namespace {

constexpr int kMargin = 4;  // between the cell's corner and the box
constexpr int kPadding = 3; // between the box's edge and the text
// Below the 10 that FontPixels starts from at the least, so the search in Render can always step
// down. A line still too wide at this size makes a box wider than its cell, and Box cuts it off at
// the cell's edge.
constexpr int kSmallestPixels = 8;

} // namespace

Overlay::~Overlay()
{
    for (Entry& e : m_entries)
        Free(e);
    // The font must be closed while the text library still runs, so this comes before TTF_Quit.
    if (m_font)
        TTF_CloseFont(m_font);
    if (m_ttfStarted)
        TTF_Quit();
}

// Can be called again after a failure: m_ttfStarted stays set when only the font failed, so a
// retry skips TTF_Init and the destructor's single TTF_Quit still matches it.
bool Overlay::Open(std::string* problem)
{
    if (m_font)
        return true;
    if (!m_ttfStarted) {
        if (TTF_Init() != 0) {
            *problem = std::string("the text library cannot start: ") + TTF_GetError();
            return false;
        }
        m_ttfStarted = true;
    }
    // The size here is only a start, since Render sets its own before it measures or draws.
    m_font = TTF_OpenFont(kFontPath, FontPixels(288));
    if (!m_font) {
        *problem = std::string("cannot open the font ") + kFontPath + " (install fonts-dejavu-core): " + TTF_GetError();
        return false;
    }
    return true;
}

// A twelfth of the cell's height, held between 10 and 20: a height of 180 gives 15, 288 gives 24
// and so 20, and 96 gives 8 and so 10.
int Overlay::FontPixels(int32_t cellHeight) { return std::clamp(cellHeight / 12, 10, 20); }

void Overlay::Free(Entry& entry)
{
    if (entry.box)
        SDL_FreeSurface(entry.box);
    entry.box = nullptr;
}

// Replaces the entry's box in three passes: find the font size, render each line to a surface of
// its own, then copy the lines into one opaque box as wide as the widest. The box stays null
// without a font, without lines or when its surface cannot be made, and Box then reports an empty
// rectangle.
void Overlay::Render(Entry& entry)
{
    Free(entry);
    if (!m_font || entry.cell.lines.empty())
        return;
    // Smaller type for lines that would not fit across the cell, down to a legible floor.
    const int room = entry.cell.rect.Width() - 2 * kMargin - 2 * kPadding;
    // A cell 352 wide leaves 352 - 8 - 6 = 338 for text. The size drops one pixel at a time until
    // the widest line fits, and the floor ends the loop even when room is negative.
    for (int pixels = entry.fontPixels;; --pixels) {
        TTF_SetFontSize(m_font, pixels);
        int widest = 0;
        for (const std::string& text : entry.cell.lines) {
            int w = 0, h = 0;
            if (!text.empty() && TTF_SizeUTF8(m_font, text.c_str(), &w, &h) == 0)
                widest = std::max(widest, w);
        }
        if (widest <= room || pixels <= kSmallestPixels)
            break;
    }
    const SDL_Color white{(kTextColor >> 16) & 0xFF, (kTextColor >> 8) & 0xFF, kTextColor & 0xFF, 255};
    std::vector<SDL_Surface*> lines;
    int width = 0;
    for (const std::string& text : entry.cell.lines) {
        SDL_Surface* line = text.empty() ? nullptr : TTF_RenderUTF8_Blended(m_font, text.c_str(), white);
        // Null entries are kept, so that an empty line, or one that failed to render, still takes
        // up its row.
        lines.push_back(line);
        if (line)
            width = std::max(width, line->w);
    }
    const int skip = TTF_FontLineSkip(m_font);
    // Three lines with a line skip of 20 make a box 66 high.
    const int height = static_cast<int>(lines.size()) * skip + 2 * kPadding;
    entry.box = SDL_CreateRGBSurfaceWithFormat(0, width + 2 * kPadding, height, 32, SDL_PIXELFORMAT_XRGB8888);
    if (entry.box) {
        SDL_FillRect(
            entry.box, nullptr,
            SDL_MapRGB(entry.box->format, (kBoxColor >> 16) & 0xFF, (kBoxColor >> 8) & 0xFF, kBoxColor & 0xFF));
        for (size_t i = 0; i < lines.size(); ++i) {
            if (!lines[i])
                continue;
            SDL_Rect at{kPadding, kPadding + static_cast<int>(i) * skip, lines[i]->w, lines[i]->h};
            SDL_BlitSurface(lines[i], nullptr, entry.box, &at);
        }
    }
    for (SDL_Surface* line : lines) {
        if (line)
            SDL_FreeSurface(line);
    }
}

namespace {

bool SameBar(const std::vector<BarPiece>& a, const std::vector<BarPiece>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].rect == b[i].rect) || a[i].color != b[i].color)
            return false;
    return true;
}

} // namespace

// Entries match cells by index. Text is rendered only when the lines or the font size differ,
// while the bar is compared on its own because Draw paints it straight from its rectangles.
bool Overlay::Update(const std::vector<OverlayCell>& cells, bool on)
{
    bool changed = on != m_on;
    m_on = on;
    if (m_entries.size() != cells.size()) {
        // An Entry has no destructor that frees its box, so the boxes must go before the vector is
        // cleared.
        for (Entry& e : m_entries)
            Free(e);
        m_entries.clear();
        m_entries.resize(cells.size());
        changed = true;
    }
    for (size_t i = 0; i < cells.size(); ++i) {
        Entry& e = m_entries[i];
        const OverlayCell& c = cells[i];
        const int pixels = FontPixels(c.rect.Height());
        const bool moved = !(e.cell.rect == c.rect) || e.cell.shown != c.shown;
        if (!SameBar(e.cell.bar, c.bar)) {
            e.cell.bar = c.bar;
            changed = true;
        }
        // The last condition picks up lines that were set before Open succeeded: they have no box
        // yet although nothing about them changed.
        if (c.lines != e.cell.lines || pixels != e.fontPixels || (!e.box && m_font)) {
            // Render reads the lines, the rectangle and the size from the entry, so these are
            // stored first.
            e.cell = c;
            e.fontPixels = pixels;
            Render(e);
            changed = true;
        } else if (moved) {
            e.cell.rect = c.rect;
            e.cell.shown = c.shown;
            changed = true;
        }
    }
    return changed;
}

platform::Rect Overlay::Box(size_t cell) const
{
    if (!m_on || cell >= m_entries.size())
        return {};
    const Entry& e = m_entries[cell];
    if (!e.box || !e.cell.shown)
        return {};
    const platform::Rect box =
        platform::MakeRect(e.cell.rect.left + kMargin, e.cell.rect.top + kMargin, e.box->w, e.box->h);
    return platform::IntersectRect(box, e.cell.rect);
}

// Paints every bar first and the text boxes second, so text lies on top where they overlap. Bars
// do not depend on m_on.
void Overlay::Draw(void* context, void*, void* sdlSurface)
{
    auto* self = static_cast<Overlay*>(context);
    auto* surface = static_cast<SDL_Surface*>(sdlSurface);
    if (!surface)
        return;
    for (const Entry& e : self->m_entries) {
        if (!e.cell.shown)
            continue;
        for (const BarPiece& p : e.cell.bar) {
            const platform::Rect r = platform::IntersectRect(p.rect, e.cell.rect);
            if (r.IsEmpty())
                continue;
            SDL_Rect at{r.left, r.top, r.Width(), r.Height()};
            SDL_FillRect(surface, &at,
                         SDL_MapRGB(surface->format, (p.color >> 16) & 0xFF, (p.color >> 8) & 0xFF, p.color & 0xFF));
        }
    }
    if (!self->m_on)
        return;
    for (size_t i = 0; i < self->m_entries.size(); ++i) {
        const platform::Rect box = self->Box(i);
        if (box.IsEmpty())
            continue;
        const Entry& e = self->m_entries[i];
        // The cell's edges clip its box; SDL clips the blit to the surface.
        SDL_Rect clip{box.left, box.top, box.Width(), box.Height()};
        SDL_SetClipRect(surface, &clip);
        // The full box size goes here and the clip does the cutting. The margins are positive, so
        // a visible box loses only its right or bottom part and its left and top are still the
        // true origin.
        SDL_Rect at{box.left, box.top, e.box->w, e.box->h};
        SDL_BlitSurface(e.box, nullptr, surface, &at);
    }
    // The clip belongs to the surface and would otherwise confine later drawing to the last box.
    SDL_SetClipRect(surface, nullptr);
}

} // namespace mp4play
