// Scalar reference kernels: the conversion's integer arithmetic written out step by
// step, per 2x2 block. The vector kernels are checked byte for byte against these.
#include "video/simd/ConvertKernels.h"

#include <algorithm>
#include <cstring>

namespace conversion {
namespace {

uint8_t ClampByte(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

// u' and v' of one chroma sample pair: turn by the hue, scale by s / 64.
// >> on a negative int is floor division in C++20.
void TurnChroma(int cb, int cr, const Controls& c, int& uOut, int& vOut)
{
    const int u = cb - 128;
    const int v = cr - 128;
    uOut = ((c.cosH * u + c.sinH * v) * c.saturation) >> 13;
    vOut = ((c.cosH * v - c.sinH * u) * c.saturation) >> 13;
}

// Y' = floor((Y - 128) * contrast / 128) + brightness, not clamped.
int AdjustLuma(int y, const Controls& c) { return (((y - 128) * c.contrast) >> 7) + c.brightness; }

void StoreRgb(int luma, int uTurned, int vTurned, uint8_t* out)
{
    const int l = 74 * (luma - 16);
    out[0] = ClampByte((l + 129 * uTurned) >> 6);
    out[1] = ClampByte((l - 25 * uTurned - 52 * vTurned) >> 6);
    out[2] = ClampByte((l + 102 * vTurned) >> 6);
}

void ScalarRgb32(const RowPair& rows, int groups, const Controls& c)
{
    const int pairs = groups * 4;
    for (int i = 0; i < pairs; ++i) {
        int u;
        int v;
        TurnChroma(rows.u[i], rows.v[i], c, u, v);
        for (int dx = 0; dx < 2; ++dx) {
            const int x = 2 * i + dx;
            uint8_t* p0 = rows.d0 + 4 * x;
            uint8_t* p1 = rows.d1 + 4 * x;
            StoreRgb(AdjustLuma(rows.y0[x], c), u, v, p0);
            StoreRgb(AdjustLuma(rows.y1[x], c), u, v, p1);
            p0[3] = 0;
            p1[3] = 0;
        }
    }
}

void StoreYuy2(const uint8_t* y, uint8_t cb, uint8_t cr, const Controls& c, uint8_t* out)
{
    out[0] = ClampByte(AdjustLuma(y[0], c));
    out[1] = cb;
    out[2] = ClampByte(AdjustLuma(y[1], c));
    out[3] = cr;
}

void ScalarYuy2(const RowPair& rows, int groups, const Controls& c)
{
    const int pairs = groups * 4;
    for (int i = 0; i < pairs; ++i) {
        int u;
        int v;
        TurnChroma(rows.u[i], rows.v[i], c, u, v);
        const uint8_t cb = ClampByte(u + 128);
        const uint8_t cr = ClampByte(v + 128);
        StoreYuy2(rows.y0 + 2 * i, cb, cr, c, rows.d0 + 4 * i);
        StoreYuy2(rows.y1 + 2 * i, cb, cr, c, rows.d1 + 4 * i);
    }
}

} // namespace

const Kernels kScalarKernels = {ScalarRgb32, ScalarYuy2, ScalarRgb32};

void ConvertRowPairRgb24(const RowPair& rows, int groups, const Controls&)
{
    // The plain matrix: Y' = Y, u' = u, v' = v.
    const int pairs = groups * 4;
    for (int i = 0; i < pairs; ++i) {
        const int u = rows.u[i] - 128;
        const int v = rows.v[i] - 128;
        for (int dx = 0; dx < 2; ++dx) {
            const int x = 2 * i + dx;
            StoreRgb(rows.y0[x], u, v, rows.d0 + 3 * x);
            StoreRgb(rows.y1[x], u, v, rows.d1 + 3 * x);
        }
    }
}

void ConvertRowPairUyvy(const RowPair& rows, int groups, const Controls&)
{
    const int pairs = groups * 4;
    for (int i = 0; i < pairs; ++i) {
        const uint8_t row0[4] = {rows.u[i], rows.y0[2 * i], rows.v[i], rows.y0[2 * i + 1]};
        const uint8_t row1[4] = {rows.u[i], rows.y1[2 * i], rows.v[i], rows.y1[2 * i + 1]};
        std::memcpy(rows.d0 + 4 * i, row0, 4);
        std::memcpy(rows.d1 + 4 * i, row1, 4);
    }
}

} // namespace conversion
