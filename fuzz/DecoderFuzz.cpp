// Fuzz target for VideoDecoder's Decode: the input is fed to a fresh decoder the way the
// stream feeder does it (every call gets all the bytes from where the previous one
// stopped), in an allocation of exactly the input plus the 11 bytes of slack the
// decoder may read, so the sanitizers see any read beyond it. The same bytes, growing,
// also go through the completeness check of a VOP still arriving, and a VOP it read
// whole is decoded with what it read as well as from the start, alike.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "video/VideoDecoder.h"
#include "video/VopCompleteness.h"

namespace {

// The whole VOP, an end code behind it as the low-latency feeder gives, decoded by two
// fresh decoders, one handed the check's reading: every answer must be the same.
void DecodeScannedAlike(const uint8_t* data, int32_t wholeBytes, const ScannedVop& scanned)
{
    std::vector<uint8_t> bytes(data, data + wholeBytes);
    bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB1});
    bytes.resize(bytes.size() + 11, 0);
    static std::vector<uint8_t> pictures[2] = {std::vector<uint8_t>(352 * 288 * 4),
                                               std::vector<uint8_t>(352 * 288 * 4)};
    int results[2] = {0, 0};
    int32_t used[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        VideoDecoderCreate create{352, 288, nullptr};
        if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) != 0)
            return;
        DecodeRequest request{bytes.data(), wholeBytes, pictures[k].data(), 352, 1000, 128, 64, 0, 128, -1};
        results[k] = k ? DecodeScannedVop(create.handle, request, scanned)
                       : VideoDecoderCall(create.handle, kVideoDecoderDecode, &request);
        used[k] = request.length;
        if (GetVideoDecoderCounters(create.handle).disagreements != 0)
            __builtin_trap();
        VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
    }
    if (results[0] != results[1] || used[0] != used[1] || pictures[0] != pictures[1])
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int initialised = InitVideoDecoderLibrary();
    (void)initialised;
    if (size > 400000)
        return 0;
    VideoDecoderCreate create{352, 288, nullptr};
    if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) != 0)
        return 0;
    uint8_t* bytes = new uint8_t[size + 11];
    std::memcpy(bytes, data, size);
    std::memset(bytes + size, 0, 11);
    static std::vector<uint8_t> image(352 * 288 * 4);
    size_t position = 0;
    for (int call = 0; call < 64 && position < size; ++call) {
        // Alternate the output formats so that planar and RGB conversions both run.
        DecodeRequest request{
            bytes + position, int32_t(size - position), image.data(), 352, call % 2 ? 4 : 1000, 128, 64, 0, 128, -1};
        const int result = VideoDecoderCall(create.handle, kVideoDecoderDecode, &request);
        if (result != 0 && result != 3)
            __builtin_trap();
        if (request.length <= 0)
            break;
        position += size_t(request.length);
    }
    // xvidcore must read every VOP it is given exactly as the syntax pass did.
    if (GetVideoDecoderCounters(create.handle).disagreements != 0)
        __builtin_trap();
    delete[] bytes;
    VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);

    // The check goes on from where it stopped as more bytes arrive; each look gets an
    // allocation of exactly what has arrived and the slack.
    VopCompleteness check;
    check.Reset();
    const size_t stepBytes = 1 + size / 16;
    int32_t wholeBytes = 0;
    for (size_t arrived = std::min<size_t>(size, 5); arrived <= size && arrived > 0; arrived += stepBytes) {
        uint8_t* growing = new uint8_t[arrived + 11];
        std::memcpy(growing, data, arrived);
        std::memset(growing + arrived, 0, 11);
        int32_t whole = 0;
        if (check.Check(growing, int32_t(arrived), &whole) == VopCompleteness::kWhole) {
            if (whole <= 0 || size_t(whole) > arrived)
                __builtin_trap();
            wholeBytes = whole;
        }
        delete[] growing;
    }
    // A VOP the check read: decoded with what it read, it must decode as from the start.
    ScannedVop scanned;
    if (wholeBytes > 0 && check.Scanned(&scanned))
        DecodeScannedAlike(data, wholeBytes, scanned);
    return 0;
}
