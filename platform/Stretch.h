// The pixel work of the drawing layer: smooth (bilinear) stretching blits with a
// clip rectangle, and colour fills, between surfaces of any drawable format.
#pragma once

#include <cstdint>
#include <vector>

#include "core/SimdPath.h"
#include "platform/Geometry.h"
#include "platform/PixelFormat.h"

namespace platform {

struct PixelView {
    uint8_t* bits = nullptr;
    int32_t pitch = 0; // bytes from one row to the next
    int32_t width = 0;
    int32_t height = 0;
    PixelFormat format;
};

// Working rows and column tables of a blit. One per drawing device: they grow
// when a wider blit than any before comes, so the steady picture path allocates
// nothing.
class StretchScratch {
public:
    // Makes room for a blit `columns` wide from a source `sourceColumns` wide;
    // false when the memory cannot be had.
    bool Reserve(int32_t columns, int32_t sourceColumns);

    std::vector<int32_t> x0, x1;
    std::vector<uint32_t> weightX;
    std::vector<uint32_t> source0, source1; // unpacked source rows
    std::vector<uint32_t> blend0, blend1;   // source rows blended across
    std::vector<uint32_t> out;
};

// Stretches `sourceRect` of `source` onto `targetRect` of `target`, writing only the
// pixels inside `clip` (target coordinates). Clipping never changes the mapping: a
// pixel lands where it would have landed in the whole stretch. Sample centres are
// aligned, so a blit of equal size copies pixels exactly (the unused top byte of a
// 32-bit pixel is left unspecified). Both rectangles must lie
// within their surfaces; formats must be drawable. False, with nothing drawn, when
// the scratch cannot grow to the blit's width.
bool StretchBlit(const PixelView& source, const Rect& sourceRect, const PixelView& target, const Rect& targetRect,
                 const Rect& clip, StretchScratch& scratch);

// Fills `area` (clipped to the target) with a colour already packed in the target's format.
void FillArea(const PixelView& target, const Rect& area, uint32_t packedColour);

// The blend of two rows, weight/256 of the way from `a` to `b` (weight 0..255), per
// channel rounded; the result's top byte is 0. The scalar form is the reference;
// the SSE2 form must give the same words.
void BlendRowsScalar(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int32_t count);
void BlendRowsSse2(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int32_t count);
// The blend across one row: out[i] blends px[x0[i]] toward px[x1[i]] by w[i]/256.
void BlendColumnsScalar(const uint32_t* px, const int32_t* x0, const int32_t* x1, const uint32_t* w, uint32_t* out,
                        int32_t count);
void BlendColumnsSse2(const uint32_t* px, const int32_t* x0, const int32_t* x1, const uint32_t* w, uint32_t* out,
                      int32_t count);
// True when the SSE2 forms exist in this build (x86 with SSE2).
bool HaveSse2Blend();
// Forces the scalar forms for every blit (tests, and measuring the difference); false
// lets the blits take the fastest form again.
void ForceScalarBlend(bool scalar);
// The form of the blends that a blit starting now uses: kSse2 or kScalar.
core::SimdPath ActiveBlendPath();

} // namespace platform
