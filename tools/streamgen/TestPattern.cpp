// Building the pattern's textures once and composing each picture from them.
#include "tools/streamgen/TestPattern.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace streamgen {

namespace {

// Small deterministic generator (xorshift32); never returns 0 for a non-zero state.
struct Random {
    explicit Random(uint32_t seed) : state(seed * 2654435761u + 0x9E3779B9u)
    {
        // Shifts and XORs keep a zero state at zero forever, so zero is replaced.
        if (state == 0)
            state = 1;
    }
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uses the upper 24 bits divided by 2^24, giving values from 0 up to but not including 1.
    double Unit() { return (Next() >> 8) / 16777216.0; }
    uint32_t state;
};

// Limits before converting, so 260 becomes 255 instead of wrapping to 4.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

constexpr double kPi = 3.14159265358979323846;

} // namespace

// One zero-filled buffer holds the luma plane and both chroma planes.
PlanarPicture::PlanarPicture() : m_data(kLumaSize + 2 * kChromaSize, 0) {}

// All random choices are drawn here from one generator. Their order is part of the result: adding
// or moving a draw changes the pattern every seed gives.
TestPattern::TestPattern(uint32_t seed)
    : m_lumaTexture(kTexture * kTexture), m_chromaTexture(2 * (kTexture / 2) * (kTexture / 2)), m_box(kBox * kBox)
{
    Random rnd(seed);
    // Background: gratings of several orientations whose periods divide the texture
    // (so it tiles without a seam), blurred noise, and a grid of thin lines.
    struct Grating {
        int kx, ky;
        double amp, phase;
    };
    Grating gratings[4];
    for (auto& g : gratings) {
        // Whole numbers of waves across the texture make the edges meet. kx runs from 1 to 24 and
        // ky from -12 to 11; kx is not zero, so each grating varies horizontally.
        g.kx = 1 + static_cast<int>(rnd.Next() % 24);
        g.ky = static_cast<int>(rnd.Next() % 24) - 12;
        g.amp = 18 + 22 * rnd.Unit();
        g.phase = 2 * kPi * rnd.Unit();
    }
    std::vector<int> noise(kTexture * kTexture);
    // Noise values run from -48 to 48.
    for (int& n : noise)
        n = static_cast<int>(rnd.Next() % 97) - 48;
    for (int y = 0; y < kTexture; ++y) {
        for (int x = 0; x < kTexture; ++x) {
            double v = 128;
            for (const auto& g : gratings)
                v += g.amp * std::sin(2 * kPi * (g.kx * x + g.ky * y) / kTexture + g.phase);
            // Sums a cross of three vertical and three horizontal samples. The centre counts
            // twice, hence the division by 6. Masking the coordinates wraps them at the edges,
            // which needs kTexture to be a power of two.
            int blurred = 0;
            for (int d = -1; d <= 1; ++d)
                blurred +=
                    noise[((y + d) & (kTexture - 1)) * kTexture + x] + noise[y * kTexture + ((x + d) & (kTexture - 1))];
            v += blurred / 6.0;
            // Every 32nd row and column becomes a line, dark on bright ground and bright on dark,
            // so it stands out everywhere.
            if ((x & 31) == 0 || (y & 31) == 0)
                v = v > 128 ? 40 : 220;
            m_lumaTexture[y * kTexture + x] = Clamp(v);
        }
    }
    // Chroma has half the luma resolution each way. The U texture comes first in the vector, V
    // starts at half * half.
    const int half = kTexture / 2;
    const double hueU = 2 * kPi * rnd.Unit(), hueV = 2 * kPi * rnd.Unit();
    for (int y = 0; y < half; ++y) {
        for (int x = 0; x < half; ++x) {
            // a and b make one full turn across the texture, and only whole multiples of them are
            // used, so chroma tiles too. Values stay within 128 plus or minus 60.
            const double a = 2 * kPi * x / half, b = 2 * kPi * y / half;
            m_chromaTexture[y * half + x] = Clamp(128 + 40 * std::sin(a + hueU) + 20 * std::cos(2 * b));
            m_chromaTexture[half * half + y * half + x] = Clamp(128 + 40 * std::cos(b + hueV) + 20 * std::sin(3 * a));
        }
    }
    // The box: a checkerboard with a diagonal ramp, easy to track and rich in edges.
    for (int y = 0; y < kBox; ++y)
        for (int x = 0; x < kBox; ++x)
            m_box[y * kBox + x] =
                static_cast<uint8_t>((((x >> 3) ^ (y >> 3)) & 1) ? 30 + (x + y) / 2 : 230 - (x + y) / 3);

    // The horizontal pan is 1 to 3 pixels a frame, so the background moves in every stream. The
    // vertical pan is -1, 0 or 1.
    m_panX = 1 + static_cast<int>(rnd.Next() % 3);
    m_panY = static_cast<int>(rnd.Next() % 3) - 1;
    m_phaseX = 2 * kPi * rnd.Unit();
    m_phaseY = 2 * kPi * rnd.Unit();
}

// Depends only on the frame number and what the constructor chose, so frames can be drawn in any
// order and repeat exactly. Layers are painted back to front: background, bars, box.
void TestPattern::Render(uint32_t frame, PlanarPicture& out) const
{
    constexpr int W = 352, H = 288, kMask = kTexture - 1;
    // The 64-bit product cannot overflow for any frame number. Masking also brings negative
    // offsets into range: -1 becomes kTexture - 1.
    const int offX = static_cast<int>((static_cast<int64_t>(frame) * m_panX) & kMask);
    const int offY = static_cast<int>((static_cast<int64_t>(frame) * m_panY) & kMask);
    // Rows are copied in at most two pieces, where the texture wraps.
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = &m_lumaTexture[((y + offY) & kMask) * kTexture];
        uint8_t* dst = out.Y() + y * PlanarPicture::kLumaStride;
        // If 100 columns remain before the texture's edge, 100 bytes come from there and 252 from
        // the row's start. When the row fits in one piece, the second copy has length 0.
        const int first = std::min(W, kTexture - offX);
        std::memcpy(dst, row + offX, first);
        std::memcpy(dst + first, row, W - first);
    }
    const int half = kTexture / 2, hMask = half - 1;
    // Half the luma offset, rounded down: 5 gives 2, so chroma moves on only at every second pixel
    // of pan.
    const int cOffX = (offX / 2) & hMask, cOffY = (offY / 2) & hMask;
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* tex = &m_chromaTexture[plane * half * half];
        uint8_t* base = plane == 0 ? out.U() : out.V();
        for (int y = 0; y < H / 2; ++y) {
            const uint8_t* row = tex + ((y + cOffY) & hMask) * half;
            uint8_t* dst = base + y * PlanarPicture::kChromaStride;
            const int first = std::min(W / 2, half - cOffX);
            std::memcpy(dst, row + cOffX, first);
            std::memcpy(dst + first, row, W / 2 - first);
        }
    }
    // Colour bars along the bottom: 8 bars of fixed luma and chroma.
    static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                                        {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
    // The lowest 32 luma rows, 256 to 287; eight bars of 44 pixels fill the 352 columns.
    for (int y = H - 32; y < H; ++y)
        for (int bar = 0; bar < 8; ++bar)
            std::memset(out.Y() + y * PlanarPicture::kLumaStride + bar * 44, kBars[bar][0], 44);
    // The same area at half size: chroma rows 128 to 143, with bars 22 samples wide.
    for (int y = (H - 32) / 2; y < H / 2; ++y) {
        for (int bar = 0; bar < 8; ++bar) {
            std::memset(out.U() + y * PlanarPicture::kChromaStride + bar * 22, kBars[bar][1], 22);
            std::memset(out.V() + y * PlanarPicture::kChromaStride + bar * 22, kBars[bar][2], 22);
        }
    }
    // The box follows a Lissajous path between the stamp and the bars.
    const double t = frame / 25.0;
    // The sine term is scaled to 0..1, so the box stays between column 0 and W - kBox and its rows
    // are never copied past the picture's edge.
    const int boxX = static_cast<int>((W - kBox) * (0.5 + 0.5 * std::sin(0.9 * t + m_phaseX)));
    // The top ranges from row 88 to 256 - kBox, so the box ends above the bars at its lowest
    // point.
    const int boxY = 88 + static_cast<int>((H - 32 - 88 - kBox) * (0.5 + 0.5 * std::sin(1.3 * t + m_phaseY)));
    for (int y = 0; y < kBox; ++y)
        std::memcpy(out.Y() + (boxY + y) * PlanarPicture::kLumaStride + boxX, &m_box[y * kBox], kBox);
    // The box has one flat colour. Halving its position rounds down, so at odd positions the
    // colour starts one luma pixel before the box.
    for (int y = 0; y < kBox / 2; ++y) {
        std::memset(out.U() + ((boxY / 2) + y) * PlanarPicture::kChromaStride + boxX / 2, 90, kBox / 2);
        std::memset(out.V() + ((boxY / 2) + y) * PlanarPicture::kChromaStride + boxX / 2, 170, kBox / 2);
    }
}

} // namespace streamgen
