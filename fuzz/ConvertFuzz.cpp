// Fuzz target for ConvertPicture: random format codes (known, unknown, flipped), picture
// sizes, source and destination strides, destination alignment and picture controls,
// with the planes cut to exactly the bytes the documented layout lets it touch. Every
// kernel form this processor runs must give the same bytes; nothing outside the
// converted area may change; refused arguments and the no-output codes write nothing;
// the planar copies and UYVY are checked against the source byte for byte.
#include "fuzz/FuzzInput.h"
#include "video/ConvertPicture.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using fuzzinput::Check;
using fuzzinput::Reader;

// Turns one fuzz input into a picture, its strides, a colour-space code and four controls, then
// runs ConvertPicture on it and stops at the first broken expectation. MakeSource fills planes of
// exact size, and PackedLayout or PlanarLayout works out which destination bytes may change. The
// destination starts filled with this poison value, so a stray write shows as a changed byte.
// Refused arguments and codes without a layout end early. Other inputs run once per available
// conversion path, with the scalar result as the reference for the later ones.
constexpr uint8_t kPoison = 0xA5;

// The codes tried: every known one, the two that write nothing, and unknown ones.
constexpr uint32_t kCodes[16] = {
    kColorSpaceRgb24,
    kColorSpaceYv12,
    kColorSpaceYuy2,
    kColorSpaceUyvy,
    kColorSpaceI420,
    kColorSpaceRgb32,
    kColorSpaceYvyu,
    kColorSpaceNone,
    kColorSpaceSkip,
    kColorSpaceRgb32,
    kColorSpaceYuy2,
    kColorSpaceRgb32,
    5,
    1001,
    1003,
    0x7FFFFFFF,
};

// Control values beyond every range the conversion documents.
constexpr int kExtremes[8] = {INT_MIN, INT_MIN + 1, -32769, -181, 181, 32768, INT_MAX - 1, INT_MAX};

// False for kColorSpaceNone and kColorSpaceSkip as well as for the made-up codes, because none of
// them has an output layout; the caller tells these two groups apart by the expected return value.
bool IsKnown(uint32_t code)
{
    return code == kColorSpaceRgb24 || code == kColorSpaceYv12 || code == kColorSpaceYuy2 || code == kColorSpaceUyvy ||
           code == kColorSpaceI420 || code == kColorSpaceRgb32 || code == kColorSpaceYvyu;
}

bool IsPlanar(uint32_t code) { return code == kColorSpaceYv12 || code == kColorSpaceI420; }

// Called for packed codes only, so the default stands for the three 4:2:2 orders, UYVY, YUY2 and
// YVYU.
size_t BytesPerPixel(uint32_t code)
{
    switch (code) {
    case kColorSpaceRgb32:
        return 4;
    case kColorSpaceRgb24:
        return 3;
    default:
        return 2;
    }
}

// Which destination bytes a conversion may write: a mask over the destination.
struct Layout {
    size_t bytes = 0;           // destination size the documented layout needs
    std::vector<uint8_t> write; // 1 where the conversion may write
};

// The stride counts pixels, not bytes. Packed output covers whole pairs of rows and whole groups
// of 8 pixels; an odd last row and the columns left over must keep their poison. For 21x5 in RGB24
// with stride 24, the size is 3 * (24 * 4 + 21) = 351 bytes, of which 48 bytes in each of 4 rows
// may change.
Layout PackedLayout(uint32_t code, int width, int height, int stride)
{
    const size_t bpp = BytesPerPixel(code);
    Layout l;
    // The last row ends at its last pixel with no stride padding, so a write past it leaves the
    // allocation instead of landing in spare bytes.
    l.bytes = bpp * (static_cast<size_t>(stride) * (height - 1) + width);
    l.write.assign(l.bytes, 0);
    const int rows = height / 2 * 2;
    const size_t columns = static_cast<size_t>(width / 8 * 8) * bpp;
    for (int r = 0; r < rows; ++r)
        std::fill_n(l.write.begin() + static_cast<std::ptrdiff_t>(bpp * stride * r), columns, 1);
    return l;
}

// Luma comes first, then two chroma planes of half stride, half width and half height, all rounded
// down. For 5x4 with stride 6, the chroma planes start at 24 and 30, each with 2 rows of 2 bytes
// at stride 3, and the size is 30 + 3 + 2 = 35.
Layout PlanarLayout(int width, int height, int stride)
{
    Layout l;
    const size_t chromaStride = static_cast<size_t>(stride / 2);
    const size_t chromaRows = static_cast<size_t>(height / 2);
    const size_t chromaWidth = static_cast<size_t>(width / 2);
    const size_t first = static_cast<size_t>(height) * stride;
    const size_t second = first + chromaRows * chromaStride;
    // This size stands for a picture one pixel wide or high, which has no chroma; otherwise the
    // end of the second chroma plane replaces it.
    l.bytes = static_cast<size_t>(stride) * (height - 1) + width;
    if (chromaRows > 0 && chromaWidth > 0)
        l.bytes = second + (chromaRows - 1) * chromaStride + chromaWidth;
    l.write.assign(l.bytes, 0);
    for (int r = 0; r < height; ++r)
        std::fill_n(l.write.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(stride) * r), width, 1);
    for (size_t r = 0; r < chromaRows && chromaWidth > 0; ++r) {
        std::fill_n(l.write.begin() + static_cast<std::ptrdiff_t>(first + r * chromaStride), chromaWidth, 1);
        std::fill_n(l.write.begin() + static_cast<std::ptrdiff_t>(second + r * chromaStride), chromaWidth, 1);
    }
    return l;
}

// Source planes of exactly the bytes a conversion of this size may read.
struct Source {
    std::vector<uint8_t> y, u, v;
};

// Needs a width and height of at least 1 and a luma stride no smaller than the width, since the
// sizes are computed in size_t and a negative value would wrap to a huge one.
Source MakeSource(int width, int height, int lumaStride, Reader& in)
{
    Source s;
    s.y.resize(static_cast<size_t>(lumaStride) * (height - 1) + width);
    const size_t chromaRows = static_cast<size_t>(height / 2);
    const size_t chromaWidth = static_cast<size_t>(width / 2);
    const size_t chroma =
        chromaRows > 0 && chromaWidth > 0 ? static_cast<size_t>(lumaStride / 2) * (chromaRows - 1) + chromaWidth : 0;
    // At least one byte, so that a picture without chroma columns still has planes.
    s.u.resize(std::max<size_t>(chroma, 1));
    s.v.resize(std::max<size_t>(chroma, 1));
    // The rest of the input, repeated; a ramp when there is none.
    const uint8_t* rest = in.data + in.at;
    const size_t restSize = in.size - in.at;
    size_t k = 0;
    for (std::vector<uint8_t>* plane : {&s.y, &s.u, &s.v})
        for (uint8_t& b : *plane) {
            // The counter runs on across the three planes, so a short input doesn't restart at
            // each one. The ramp steps by 7 modulo 256: index 36 gives 252 and index 37 gives 3.
            b = restSize > 0 ? rest[k % restSize] : static_cast<uint8_t>(k * 7);
            ++k;
        }
    return s;
}

// The destination with `offset` poisoned bytes in front of it, sized exactly.
struct Destination {
    std::vector<uint8_t> bytes;
    size_t offset;
    // The front bytes shift the start address to vary its alignment, and also act as a guard
    // against writes before the picture.
    Destination(size_t size, size_t front) : bytes(size + front, kPoison), offset(front) {}
    uint8_t* Data() { return bytes.data() + offset; }
};

// YV12 stores V before U and I420 stores U before V. A flip mirrors luma over the full height but
// chroma over its own height / 2 rows: with height 5, output luma row 0 comes from row 4 and
// output chroma row 0 from row 1.
void CheckPlanar(const Source& s, uint32_t code, bool flip, int width, int height, int lumaStride, int stride,
                 const uint8_t* out)
{
    const uint8_t* first = code == kColorSpaceYv12 ? s.v.data() : s.u.data();
    const uint8_t* second = code == kColorSpaceYv12 ? s.u.data() : s.v.data();
    for (int r = 0; r < height; ++r) {
        const int from = flip ? height - 1 - r : r;
        Check(std::memcmp(out + static_cast<size_t>(stride) * r, s.y.data() + static_cast<size_t>(lumaStride) * from,
                          static_cast<size_t>(width)) == 0);
    }
    const int chromaRows = height / 2;
    const size_t chromaWidth = static_cast<size_t>(width / 2);
    if (chromaWidth == 0)
        return;
    const size_t outChroma = static_cast<size_t>(stride / 2);
    const size_t inChroma = static_cast<size_t>(lumaStride / 2);
    const uint8_t* firstOut = out + static_cast<size_t>(height) * stride;
    const uint8_t* secondOut = firstOut + chromaRows * outChroma;
    for (int r = 0; r < chromaRows; ++r) {
        const int from = flip ? chromaRows - 1 - r : r;
        Check(std::memcmp(firstOut + outChroma * r, first + inChroma * from, chromaWidth) == 0);
        Check(std::memcmp(secondOut + outChroma * r, second + inChroma * from, chromaWidth) == 0);
    }
}

// Both rows of a pair share one chroma row. A flip reverses the pairs and the rows within each,
// counting from the last whole pair: with height 5, output row 0 comes from source row 3, and row
// 4 is unused.
void CheckUyvy(const Source& s, bool flip, int width, int height, int lumaStride, int stride, const uint8_t* out)
{
    const int pairs = height / 2;
    const int groups = width / 8;
    for (int p = 0; p < pairs; ++p) {
        const int sourcePair = flip ? pairs - 1 - p : p;
        for (int half = 0; half < 2; ++half) {
            const int sourceRow = 2 * sourcePair + (flip ? 1 - half : half);
            const uint8_t* y = s.y.data() + static_cast<size_t>(lumaStride) * sourceRow;
            const uint8_t* u = s.u.data() + static_cast<size_t>(lumaStride / 2) * sourcePair;
            const uint8_t* v = s.v.data() + static_cast<size_t>(lumaStride / 2) * sourcePair;
            const uint8_t* d = out + 2 * static_cast<size_t>(stride) * (2 * p + half);
            // Each step checks two pixels in four bytes, so width 21 gives 2 groups, 8 steps and
            // 16 pixels.
            for (int i = 0; i < groups * 4; ++i) {
                Check(d[4 * i] == u[i] && d[4 * i + 1] == y[2 * i] && d[4 * i + 2] == v[i] &&
                      d[4 * i + 3] == y[2 * i + 1]);
            }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in{data, size};
    const uint32_t selector = in.Byte();
    // The low four bits pick the code and the next one the flip, so each code is tried both ways
    // up.
    const uint32_t code = kCodes[selector & 15];
    const bool flip = (selector & 16) != 0;
    const uint32_t colorSpace = code | (flip ? kColorSpaceFlip : 0u);
    const uint32_t w = in.U16();
    const uint32_t h = in.U16();
    const uint32_t lumaExtra = in.Byte();
    const uint32_t outExtra = in.Byte();
    // Three fields share this byte: 0x35 gives a large picture, invalid case 2 and 3 bytes in
    // front. Invalid values 0, 6 and 7 leave the arguments valid.
    const uint32_t flags = in.Byte();
    const bool large = flags & 1;              // up to 1920 x 1088: the streaming stores
    const uint32_t invalid = (flags >> 1) & 7; // 1..5: one argument out of its range
    const size_t front = (flags >> 4) & 15;    // destination misalignment
    int controls[4];
    const uint32_t extremes = in.Byte();
    for (int i = 0; i < 4; ++i) {
        const int32_t value = in.S16();
        // Even bits of the extremes byte replace a control with a table entry. Masking off the
        // sign keeps the index in range: -1 becomes 32767, and 32767 % 8 picks entry 7.
        controls[i] = (extremes >> (2 * i)) & 1 ? kExtremes[(value & 0x7FFF) % 8] : value;
    }
    // ConvertPicture takes these in another order: brightness, saturation, hue, contrast.
    const int brightness = controls[0], contrast = controls[1], hue = controls[2], saturation = controls[3];

    int width = static_cast<int>(1 + w % (large ? 1920 : 400));
    int height = static_cast<int>(1 + h % (large ? 1088 : 300));
    // Both strides are at least the width and may be odd, in which case the chroma strides round
    // down.
    int lumaStride = width + static_cast<int>(lumaExtra % 64);
    int stride = width + static_cast<int>(outExtra % 64);

    // Arguments that cannot describe a picture: nothing is read or written.
    if (invalid >= 1 && invalid <= 5) {
        // The planes are made before an argument is spoiled, as MakeSource relies on valid sizes.
        const Source s = MakeSource(width, height, lumaStride, in);
        PlanarPicture planes{s.y.data(), s.u.data(), s.v.data()};
        switch (invalid) {
        case 1:
            width = -static_cast<int>(w % 3); // 0, -1, -2
            break;
        case 2:
            height = -static_cast<int>(h % 3);
            break;
        case 3:
            // Falls 1 to 4 below the width, so it is too short for a row whatever the width.
            lumaStride = width - 1 - static_cast<int>(lumaExtra % 4);
            break;
        case 4:
            stride = width - 1 - static_cast<int>(outExtra % 4);
            break;
        default:
            (lumaExtra & 1 ? planes.u : planes.v) = nullptr;
            break;
        }
        std::vector<uint8_t> out(64, kPoison);
        const int r = ConvertPicture(planes, width, height, lumaStride, out.data(), stride, colorSpace, brightness,
                                     saturation, hue, contrast);
        // The two no-output codes succeed with 0 even when an argument is bad, so the code takes
        // precedence over the argument checks; other codes must give -1.
        const bool writesNothing = code == kColorSpaceNone || code == kColorSpaceSkip;
        Check(r == (writesNothing ? 0 : -1));
        Check(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kPoison; }));
        return 0;
    }

    const Source s = MakeSource(width, height, lumaStride, in);
    const PlanarPicture planes{s.y.data(), s.u.data(), s.v.data()};
    if (!IsKnown(code)) {
        // Sized for four bytes a pixel, the widest format here, so that a wrongly accepted code
        // would mostly change poison inside the buffer.
        std::vector<uint8_t> out(static_cast<size_t>(4) * stride * height, kPoison);
        const int r = ConvertPicture(planes, width, height, lumaStride, out.data(), stride, colorSpace, brightness,
                                     saturation, hue, contrast);
        const bool writesNothing = code == kColorSpaceNone || code == kColorSpaceSkip;
        Check(r == (writesNothing ? 0 : -1));
        Check(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == kPoison; }));
        return 0;
    }

    const Layout layout =
        IsPlanar(code) ? PlanarLayout(width, height, stride) : PackedLayout(code, width, height, stride);
    std::vector<uint8_t> reference;
    // Scalar must stay first, because the first path to run fills the reference that the others
    // are compared with.
    for (ConversionPath path : {ConversionPath::kScalar, ConversionPath::kSse2, ConversionPath::kAvx2}) {
        if (!SetConversionPath(path))
            continue;
        // A fresh poisoned destination for each path keeps one path's output from hiding bytes
        // that the next fails to write. The untouched gaps stay equal too, so the whole buffer can
        // be compared.
        Destination out(layout.bytes, front);
        const int r = ConvertPicture(planes, width, height, lumaStride, out.Data(), stride, colorSpace, brightness,
                                     saturation, hue, contrast);
        Check(r == 0);
        for (size_t i = 0; i < front; ++i)
            Check(out.bytes[i] == kPoison);
        for (size_t i = 0; i < layout.bytes; ++i)
            Check(layout.write[i] != 0 || out.Data()[i] == kPoison);
        if (IsPlanar(code))
            CheckPlanar(s, code, flip, width, height, lumaStride, stride, out.Data());
        else if (code == kColorSpaceUyvy)
            CheckUyvy(s, flip, width, height, lumaStride, stride, out.Data());
        // Every kernel form gives the scalar reference's bytes.
        if (reference.empty())
            reference.assign(out.Data(), out.Data() + layout.bytes);
        else
            Check(std::memcmp(reference.data(), out.Data(), layout.bytes) == 0);
    }
    // The chosen path outlasts this call, and the early exits above convert without setting one,
    // so the automatic choice is restored for the next input.
    SetConversionPath(ConversionPath::kAuto);
    return 0;
}
