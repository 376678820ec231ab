// Test fixtures for the picture conversion: planar pictures and output buffers
// with a poisoned border that shows any byte written outside the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "video/ConvertPicture.h"

namespace conversion_test {

inline constexpr uint8_t kPoison = 0xA5;

// A 4:2:0 picture with its own planes; the luma stride may exceed the width. Like
// the decoder's planes, an odd height has a last chroma row for its last luma row.
struct TestPicture {
    int width = 0;
    int height = 0;
    int lumaStride = 0;
    std::vector<uint8_t> y;
    std::vector<uint8_t> u;
    std::vector<uint8_t> v;

    TestPicture(int w, int h, int stride = 0)
        : width(w), height(h), lumaStride(stride == 0 ? w : stride), y(static_cast<size_t>(lumaStride) * h, 0),
          u(ChromaBytes(), 128), v(ChromaBytes(), 128)
    {
    }

    int ChromaStride() const { return lumaStride / 2; }
    // At least one byte, so that even a picture without chroma columns has planes.
    size_t ChromaBytes() const
    {
        const size_t bytes = static_cast<size_t>(ChromaStride()) * ((height + 1) / 2);
        return bytes == 0 ? 1 : bytes;
    }
    uint8_t& Y(int x, int row) { return y[static_cast<size_t>(row) * lumaStride + x]; }
    uint8_t& U(int x, int row) { return u[static_cast<size_t>(row) * ChromaStride() + x]; }
    uint8_t& V(int x, int row) { return v[static_cast<size_t>(row) * ChromaStride() + x]; }

    void Fill(uint8_t luma, uint8_t cb, uint8_t cr)
    {
        std::fill(y.begin(), y.end(), luma);
        std::fill(u.begin(), u.end(), cb);
        std::fill(v.begin(), v.end(), cr);
    }

    PlanarPicture Planes() const { return {y.data(), u.data(), v.data()}; }
};

// An output area with `guard` poisoned bytes before and after it.
struct GuardedBuffer {
    static constexpr size_t kGuard = 64;
    std::vector<uint8_t> bytes;
    size_t size;

    explicit GuardedBuffer(size_t n) : bytes(n + 2 * kGuard, kPoison), size(n) {}

    uint8_t* Data() { return bytes.data() + kGuard; }
    const uint8_t* Data() const { return bytes.data() + kGuard; }
    uint8_t At(size_t i) const { return Data()[i]; }

    bool GuardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i) {
            if (bytes[i] != kPoison || bytes[kGuard + size + i] != kPoison)
                return false;
        }
        return true;
    }
    bool Untouched() const
    {
        for (uint8_t b : bytes) {
            if (b != kPoison)
                return false;
        }
        return true;
    }
};

struct Controls4 {
    int brightness = 128;
    int saturation = 64;
    int hue = 0;
    int contrast = 128;
};

inline int Convert(const TestPicture& picture, GuardedBuffer& out, int stride, uint32_t colorSpace,
                   const Controls4& c = {})
{
    return ConvertPicture(picture.Planes(), picture.width, picture.height, picture.lumaStride, out.Data(), stride,
                          colorSpace, c.brightness, c.saturation, c.hue, c.contrast);
}

} // namespace conversion_test
