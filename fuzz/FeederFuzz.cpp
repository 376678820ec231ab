// Fuzz target: arbitrary elementary-stream bytes queued as the demultiplexer queues
// them, then taken picture by picture by the live or the file feeder until nothing
// more can come. Checks each result code, that the picture counter always equals the
// VOP start codes left in the queue, the remaining count, and that the video queue
// only ever shrinks.
#include "fuzz/FuzzInput.h"
#include "stream/StreamDecoder.h"
#include "tests/support/QueueDrain.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using fuzzinput::Check;

// Video PES packets of the bytes, as the intake would find them, demultiplexed.
void QueueVideo(StreamDecoder& dec, const uint8_t* es, size_t size)
{
    constexpr size_t kChunk = 4000;
    std::vector<uint8_t> ps;
    for (size_t at = 0; at < size; at += kChunk) {
        const size_t n = std::min(kChunk, size - at);
        const size_t pesLength = 3 + n;
        const uint8_t header[9] = {0x00, 0x00, 0x01, 0xE0, uint8_t(pesLength >> 8), uint8_t(pesLength),
                                   0x80, 0x00, 0x00};
        ps.insert(ps.end(), header, header + sizeof header);
        ps.insert(ps.end(), es + at, es + at + n);
    }
    dec.BlockQueue().Write(ps.data(), int32_t(ps.size()));
    dec.DemultiplexRemaining(false);
}

// VOP start codes with their header byte, as the demultiplexer counts them.
int32_t CountVops(RingBuffer& queue)
{
    const std::vector<uint8_t> bytes = test_support::Peek(queue);
    int32_t n = 0;
    for (size_t i = 0; i + 4 < bytes.size(); ++i)
        n += bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB6;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool live = data[0] & 1;
    const bool withControls = data[0] & 2;
    // Converting every picture would spend most of the time in the conversion, which
    // the decoder's own target covers; most inputs decode without output.
    const bool withOutput = data[0] & 4;
    ++data;
    --size;

    // One StreamDecoder for the whole run, started afresh for each input as a file
    // seek does; building it anew would spend most of the time on its queues.
    static StreamDecoder* dec = new StreamDecoder;
    static std::vector<uint8_t> picture(352 * 288 * 4);
    // Release and Init empty the start-code register too: a start code begun by the
    // previous input is never completed by this one's first bytes.
    dec->Release();
    if (withControls) {
        dec->SetBrightness(int8_t(size));
        dec->SetContrast(300);
        dec->SetHue(-190);
        dec->SetSaturation(200);
    } else {
        dec->SetBrightness(128);
        dec->SetContrast(128);
        dec->SetHue(0);
        dec->SetSaturation(64);
    }
    Check(dec->Init() == 1 && dec->GetVideoDecoder() != nullptr);
    QueueVideo(*dec, data, size);
    uint8_t* out = withOutput ? picture.data() : nullptr;

    // Every pass but the last takes a picture or at least ten bytes (a rejection); a
    // live feeder that keeps counting rejected pictures may go on rejecting an empty
    // queue, which the bound ends.
    const int32_t passes = dec->GetFrameCount() + dec->VideoQueue().GetUsed() / 10 + 2;
    for (int32_t pass = 0; pass < passes; ++pass) {
        const int32_t before = dec->GetFrameCount();
        const int32_t queuedBefore = dec->VideoQueue().GetUsed();
        int32_t remaining = -1;
        const int r = live ? dec->FetchLive(out, &remaining) : dec->DecodeFilePicture(out);
        const int32_t after = dec->GetFrameCount();
        Check(dec->VideoQueue().GetUsed() <= queuedBefore);
        Check(after == CountVops(dec->VideoQueue()));
        switch (r) {
        case StreamDecoder::kNotEnoughData:
            Check(before <= 1 && after == before && dec->VideoQueue().GetUsed() == queuedBefore);
            Check(!live || remaining == 0);
            pass = passes;
            break;
        case StreamDecoder::kPictureReady:
        case StreamDecoder::kBeforeFirstIntra:
            Check(after < before);
            Check(!live || remaining == after);
            break;
        case StreamDecoder::kPictureRejected:
            Check(after <= before);
            Check(!live || remaining == -1);
            break;
        default:
            std::abort(); // the decoder gives 0 or 3 only, so no other result can come
        }
    }
    return 0;
}
