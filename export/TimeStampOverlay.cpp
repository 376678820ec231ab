// The stamp's glyphs from SDL2_ttf, and their blend into the luma.
#include "export/TimeStampOverlay.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace clip {

namespace {

// Renders the stamp's characters once into a table of coverage bytes, one cell of equal size for
// each glyph, and later blends those cells into pictures. Open must have succeeded before Draw,
// which relies on the cell size and the table it leaves behind. Draw changes only the caller's
// planes and needs no lock for the text library, which Open alone uses.
constexpr int kMargin = 4;     // the box's distance from the picture's edges
constexpr int kPadding = 2;    // the box around the text
constexpr int kBoxLuma = 16;   // black
constexpr int kTextLuma = 235; // white
constexpr int kNeutralChroma = 128;
constexpr int kPictureWidth = 352, kPictureHeight = 288;

// The text library keeps process-wide state; two exports may open their stamps at once.
std::mutex g_textLibrary;

} // namespace

bool TimeStampOverlay::Open(std::string& error)
{
    // Held until the return, so that one overlay's start, rendering and shutdown of the library
    // never interleave with another's.
    std::lock_guard<std::mutex> hold(g_textLibrary);
    if (TTF_Init() != 0) {
        error = std::string("the text library cannot start: ") + TTF_GetError();
        return false;
    }
    TTF_Font* font = TTF_OpenFont(kFontPath, kFontPixels);
    if (!font) {
        error = std::string("cannot open the font ") + kFontPath + " (install fonts-dejavu-core): " + TTF_GetError();
        TTF_Quit();
        return false;
    }
    // Starts as nulls so that the cleanup can run over the whole array after a failure partway;
    // SDL_FreeSurface accepts null.
    SDL_Surface* glyphs[kGlyphCount] = {};
    const SDL_Color white{255, 255, 255, 255};
    m_cellWidth = 0;
    m_cellHeight = TTF_FontHeight(font);
    bool ok = m_cellHeight > 0;
    for (int i = 0; i < kGlyphCount && ok; ++i) {
        SDL_Surface* rendered = TTF_RenderGlyph_Blended(font, Uint16(kGlyphs[i]), white);
        // The fixed format puts alpha in the top byte of each 32-bit pixel, where the copy below
        // takes it from.
        glyphs[i] = rendered ? SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ARGB8888, 0) : nullptr;
        SDL_FreeSurface(rendered);
        ok = glyphs[i] != nullptr;
        // The widest glyph sets the width of every cell, so the text keeps its place as the digits
        // change.
        if (ok && glyphs[i]->w > m_cellWidth)
            m_cellWidth = glyphs[i]->w;
    }
    // With 19 characters and 12 pixels of margin and padding, a cell may be 17 wide (335 in all)
    // but not 18 (354).
    ok = ok && m_cellWidth > 0 && (kTextChars * m_cellWidth + 2 * (kMargin + kPadding)) <= kPictureWidth &&
         m_cellHeight + 2 * (kMargin + kPadding) <= kPictureHeight;
    if (ok) {
        const size_t cell = size_t(m_cellWidth) * size_t(m_cellHeight);
        // The trailing parentheses zero the table, so the part of a cell that a smaller glyph does
        // not reach stays transparent.
        m_coverage.reset(new (std::nothrow) uint8_t[cell * kGlyphCount]());
        ok = m_coverage != nullptr;
        for (int i = 0; i < kGlyphCount && ok; ++i) {
            SDL_Surface* g = glyphs[i];
            SDL_LockSurface(g);
            const int rows = g->h < m_cellHeight ? g->h : m_cellHeight;
            for (int row = 0; row < rows; ++row) {
                // The pitch counts bytes and may exceed the row's pixels, so the row is found
                // before the cast to 32-bit pixels.
                const auto* pixels = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(g->pixels) +
                                                                       size_t(row) * size_t(g->pitch));
                uint8_t* out = m_coverage.get() + cell * size_t(i) + size_t(row) * size_t(m_cellWidth);
                // No clamp is needed, as the cell is at least as wide as each glyph.
                for (int x = 0; x < g->w; ++x)
                    out[x] = uint8_t(pixels[x] >> 24);
            }
            SDL_UnlockSurface(g);
        }
    }
    if (!ok && error.empty())
        error = std::string("cannot render the time stamp's glyphs: ") + TTF_GetError();
    for (SDL_Surface* g : glyphs)
        SDL_FreeSurface(g);
    TTF_CloseFont(font);
    TTF_Quit();
    return ok;
}

void TimeStampOverlay::Draw(int64_t wallMs, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride) const
{
    // Rounds down for times before the epoch too: -1 ms belongs to second -1, where plain division
    // would give 0.
    const time_t seconds = time_t(wallMs >= 0 ? wallMs / 1000 : (wallMs - 999) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    // The box, on even lines and columns so that its chroma is whole.
    const int boxWidth = (kTextChars * m_cellWidth + 2 * kPadding + 1) & ~1;
    const int boxHeight = (m_cellHeight + 2 * kPadding + 1) & ~1;
    const int left = kMargin, top = (kPictureHeight - kMargin - boxHeight) & ~1;
    for (int row = 0; row < boxHeight; ++row)
        std::memset(y + size_t(top + row) * size_t(yStride) + left, kBoxLuma, size_t(boxWidth));
    // The chroma planes have half the size each way, so the box's position and extent are halved.
    for (int row = 0; row < boxHeight / 2; ++row) {
        const size_t at = size_t(top / 2 + row) * size_t(uvStride) + size_t(left / 2);
        std::memset(u + at, kNeutralChroma, size_t(boxWidth / 2));
        std::memset(v + at, kNeutralChroma, size_t(boxWidth / 2));
    }
    const size_t cell = size_t(m_cellWidth) * size_t(m_cellHeight);
    for (int c = 0; c < kTextChars && text[c] != '\0'; ++c) {
        // The position in kGlyphs is also the cell's index in the table, as Open filled it in that
        // order.
        const char* found = std::strchr(kGlyphs, text[c]);
        if (!found || text[c] == ' ')
            continue;
        const uint8_t* coverage = m_coverage.get() + cell * size_t(found - kGlyphs);
        const int x0 = left + kPadding + c * m_cellWidth;
        for (int row = 0; row < m_cellHeight; ++row) {
            uint8_t* out = y + size_t(top + kPadding + row) * size_t(yStride) + size_t(x0);
            const uint8_t* a = coverage + size_t(row) * size_t(m_cellWidth);
            // Coverage 0 gives 16, 128 gives 126 and 255 gives 235; adding 127 rounds to the
            // nearest level.
            for (int x = 0; x < m_cellWidth; ++x)
                out[x] = uint8_t(kBoxLuma + (a[x] * (kTextLuma - kBoxLuma) + 127) / 255);
        }
    }
}

} // namespace clip
