// The synthetic camera picture: a detailed background that pans, a textured box that
// moves on its own path and colour bars, so that P-VOPs carry real motion vectors.
#pragma once

#include <cstdint>
#include <vector>

namespace streamgen {

// One 352 x 288 picture in 4:2:0 planar layout (I420), allocated once.
struct PlanarPicture {
    PlanarPicture();
    uint8_t* Y() { return m_data.data(); }
    uint8_t* U() { return m_data.data() + kLumaSize; }
    uint8_t* V() { return m_data.data() + kLumaSize + kChromaSize; }
    const uint8_t* Y() const { return m_data.data(); }
    const uint8_t* U() const { return m_data.data() + kLumaSize; }
    const uint8_t* V() const { return m_data.data() + kLumaSize + kChromaSize; }
    static constexpr int kLumaStride = 352;
    static constexpr int kChromaStride = 176;
    static constexpr int kLumaSize = 352 * 288;
    static constexpr int kChromaSize = 176 * 144;

private:
    std::vector<uint8_t> m_data;
};

class TestPattern {
public:
    // The seed picks the background texture and the box's path.
    explicit TestPattern(uint32_t seed);

    // Draws picture number `frame` (0, 1, ...); the same frame number always gives the
    // same picture for the same seed.
    void Render(uint32_t frame, PlanarPicture& out) const;

private:
    static constexpr int kTexture = 512; // square luma texture, a power of two for wrapping
    static constexpr int kBox = 80;

    std::vector<uint8_t> m_lumaTexture;   // kTexture x kTexture
    std::vector<uint8_t> m_chromaTexture; // two planes of (kTexture/2)^2: U then V
    std::vector<uint8_t> m_box;           // kBox x kBox luma of the moving box
    int m_panX, m_panY;                   // background motion, pixels per picture
    double m_phaseX, m_phaseY;            // the box's path
};

} // namespace streamgen
