// The date and time burned into an exported picture ("2027-01-03 14:32:05", local
// time), in the font mp4play's overlay uses, white on a dark box at the bottom left.
// The glyphs are rendered once with SDL2_ttf when the overlay opens; each picture then
// only has the box and the glyphs' coverage blended into its luma.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace clip {

class TimeStampOverlay {
public:
    // The font of the fonts-dejavu-core package, as mp4play's overlay has it.
    static constexpr const char* kFontPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    static constexpr int kFontPixels = 14;
    static constexpr const char* kGlyphs = "0123456789-: ";
    static constexpr int kGlyphCount = 13;
    static constexpr int kTextChars = 19; // YYYY-MM-DD HH:MM:SS

    bool Open(std::string& error);
    // Blends the time into a 4:2:0 picture of 352 x 288.
    void Draw(int64_t wallMs, uint8_t* y, int yStride, uint8_t* u, uint8_t* v, int uvStride) const;
    int CellWidth() const { return m_cellWidth; }
    int CellHeight() const { return m_cellHeight; }

private:
    int m_cellWidth = 0, m_cellHeight = 0;
    // Each glyph's coverage, 0..255, m_cellHeight rows of m_cellWidth.
    std::unique_ptr<uint8_t[]> m_coverage;
};

} // namespace clip
