// ConvertPicture: checks the request, walks the picture in pairs of rows (flipped or
// not) and hands each pair to the kernel of the requested format.
#include "video/ConvertPicture.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "video/simd/ConvertKernels.h"

namespace {

using conversion::Controls;
using conversion::Kernels;
using conversion::RowPair;
using conversion::RowPairKernel;

// The conversion's kernels come in every form up to AVX2; SetConversionPath forces one.
core::SimdPathChoice g_path{ConversionPath::kAvx2};

// ConversionPath::kAuto shares the scalar case only to complete the switch: ActiveConversionPath
// reports the path it resolved to. A value outside the enum also ends at the scalar kernels.
const Kernels& KernelsFor(ConversionPath path)
{
    switch (path) {
    case ConversionPath::kAvx2:
        return conversion::kAvx2Kernels;
    case ConversionPath::kSse2:
        return conversion::kSse2Kernels;
    case ConversionPath::kScalar:
    case ConversionPath::kAuto:
        break;
    }
    return conversion::kScalarKernels;
}

// Where a packed conversion reads and writes.
struct PackedJob {
    const uint8_t* y;
    const uint8_t* first;  // first chroma plane as the kernel sees it
    const uint8_t* second; // second chroma plane
    // Both strides are in bytes of the source planes, whereas outStride has already been scaled
    // from pixels to bytes.
    ptrdiff_t lumaStride;
    ptrdiff_t chromaStride;
    uint8_t* out;
    ptrdiff_t outStride; // bytes
    int groups;          // whole groups of 8 pixels per row
    int rowPairs;        // whole pairs of rows
    bool flip;
};

// Flipping happens purely through the row pointers, so the kernels need no flipped form. With 6
// rows (rowPairs 3) and flip set, pair 0 takes sourcePair 2 and top 4: y0 is source row 5, y1 is
// row 4, chroma comes from row 2, and the output goes to rows 0 and 1.
void RunPacked(const PackedJob& job, RowPairKernel kernel, const Controls& controls)
{
    for (int pair = 0; pair < job.rowPairs; ++pair) {
        // Flipped, destination pair p takes the source pair counted from the bottom of
        // the converted rows, its two rows in reverse order.
        const int sourcePair = job.flip ? job.rowPairs - 1 - pair : pair;
        const int top = 2 * sourcePair;
        RowPair rows{};
        rows.y0 = job.y + (job.flip ? top + 1 : top) * job.lumaStride;
        rows.y1 = job.y + (job.flip ? top : top + 1) * job.lumaStride;
        // One chroma row serves both luma rows of a pair, so flipping changes which chroma row is
        // taken but needs no swap inside the pair.
        rows.u = job.first + sourcePair * job.chromaStride;
        rows.v = job.second + sourcePair * job.chromaStride;
        rows.d0 = job.out + (2 * pair) * job.outStride;
        rows.d1 = rows.d0 + job.outStride;
        kernel(rows, job.groups, controls);
    }
}

// Copies row by row because the two strides may differ; destination bytes between width and the
// stride keep their old content.
void CopyPlane(const uint8_t* source, ptrdiff_t sourceStride, int width, int height, uint8_t* destination,
               ptrdiff_t destinationStride, bool flip)
{
    for (int r = 0; r < height; ++r) {
        const int sourceRow = flip ? height - 1 - r : r;
        std::memcpy(destination + r * destinationStride, source + sourceRow * sourceStride, static_cast<size_t>(width));
    }
}

// Each plane is flipped on its own, over its own height. For width 6, height 5 and stride 8, the
// first chroma plane starts at byte 40 and the second at 40 + 2 * 4 = 48, each holding 2 rows of 3
// bytes.
void CopyPlanar(const PlanarPicture& picture, bool exchangeChroma, int width, int height, int lumaStride,
                uint8_t* image, int stride, bool flip)
{
    const ptrdiff_t outStride = stride;
    const ptrdiff_t outChromaStride = stride / 2;
    const ptrdiff_t chromaStride = lumaStride / 2;
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    uint8_t* firstPlane = image + static_cast<ptrdiff_t>(height) * outStride;
    uint8_t* secondPlane = firstPlane + static_cast<ptrdiff_t>(chromaHeight) * outChromaStride;
    const uint8_t* first = exchangeChroma ? picture.v : picture.u;
    const uint8_t* second = exchangeChroma ? picture.u : picture.v;
    CopyPlane(picture.y, lumaStride, width, height, image, outStride, flip);
    CopyPlane(first, chromaStride, chromaWidth, chromaHeight, firstPlane, outChromaStride, flip);
    CopyPlane(second, chromaStride, chromaWidth, chromaHeight, secondPlane, outChromaStride, flip);
}

// ConvertPicture relies on this filter: its kernel switch treats whatever is left over as UYVY, so
// a code added here also needs its own case there.
bool IsKnownFormat(uint32_t code)
{
    switch (code) {
    case kColorSpaceRgb24:
    case kColorSpaceYv12:
    case kColorSpaceYuy2:
    case kColorSpaceUyvy:
    case kColorSpaceI420:
    case kColorSpaceRgb32:
    case kColorSpaceYvyu:
        return true;
    default:
        return false;
    }
}

} // namespace

bool ConversionPathSupported(ConversionPath path) { return core::SimdPathSupported(path); }

bool SetConversionPath(ConversionPath path) { return g_path.Force(path); }

ConversionPath ActiveConversionPath() { return g_path.Active(); }

int ConvertPicture(const PlanarPicture& picture, int width, int height, int lumaStride, void* image, int stride,
                   uint32_t colorSpace, int brightness, int saturation, int hue, int contrast)
{
    // Built here as well, so that a conversion before any decoder set-up still
    // finds the table.
    BuildHueTable();

    const uint32_t code = colorSpace & ~kColorSpaceFlip;
    const bool flip = (colorSpace & kColorSpaceFlip) != 0;
    // Tested before the pointers and sizes, so these two codes give 0 even with a null image.
    if (code == kColorSpaceNone || code == kColorSpaceSkip)
        return 0;
    if (!IsKnownFormat(code))
        return -1;
    if (picture.y == nullptr || picture.u == nullptr || picture.v == nullptr || image == nullptr)
        return -1;
    // Since width is at least 1, this also rejects zero and negative strides. It also keeps
    // lumaStride / 2 at or above width / 2, so a chroma row fits its stride.
    if (width < 1 || height < 1 || lumaStride < width || stride < width)
        return -1;

    uint8_t* out = static_cast<uint8_t*>(image);
    // Exchanging the plane pointers is enough for V-first layouts, so YVYU can share the YUY2
    // kernel.
    const bool exchangeChroma = code == kColorSpaceYvyu || code == kColorSpaceYv12;
    if (code == kColorSpaceI420 || code == kColorSpaceYv12) {
        CopyPlanar(picture, exchangeChroma, width, height, lumaStride, out, stride, flip);
        return 0;
    }

    PackedJob job{};
    job.y = picture.y;
    job.first = exchangeChroma ? picture.v : picture.u;
    job.second = exchangeChroma ? picture.u : picture.v;
    job.lumaStride = lumaStride;
    job.chromaStride = lumaStride / 2;
    job.out = out;
    // Rounds down: a width of 20 gives 2 groups, so 16 columns are converted. A height of 1 gives
    // no row pairs, and the call still returns 0.
    job.groups = width / 8;
    job.rowPairs = height / 2;
    job.flip = flip;

    const Controls controls = conversion::PrepareControls(brightness, saturation, hue, contrast);
    // The path is looked up once per picture, so a path forced meanwhile cannot mix kernels within
    // one picture.
    const Kernels& kernels = KernelsFor(ActiveConversionPath());
    RowPairKernel kernel = nullptr;
    ptrdiff_t bytesPerPixel = 0;
    switch (code) {
    case kColorSpaceRgb32: {
        bytesPerPixel = 4;
        const long long outputBytes = 4ll * stride * job.rowPairs * 2;
        // Both the start and the row distance must be multiples of 16 for every row to begin on a
        // 16-byte boundary. A stride of 354 pixels is 1416 bytes, which leaves 8, so the ordinary
        // kernel runs.
        const bool aligned = (reinterpret_cast<uintptr_t>(out) % 16) == 0 && (4ll * stride) % 16 == 0;
        kernel = outputBytes >= conversion::kStreamingOutputBytes && aligned ? kernels.rgb32Stream : kernels.rgb32;
        break;
    }
    case kColorSpaceRgb24:
        kernel = conversion::ConvertRowPairRgb24;
        bytesPerPixel = 3;
        break;
    case kColorSpaceYuy2:
    case kColorSpaceYvyu:
        kernel = kernels.yuy2;
        bytesPerPixel = 2;
        break;
    default: // kColorSpaceUyvy
        kernel = conversion::ConvertRowPairUyvy;
        bytesPerPixel = 2;
        break;
    }
    job.outStride = bytesPerPixel * stride;
    RunPacked(job, kernel, controls);
    return 0;
}
