// Fuzz target: arbitrary bytes through the live and the file intake and the
// demultiplexer, with a clock that can jump past the resynchronisation interval and
// a feeder that takes bytes back and forth, in the default and the low-latency live
// mode. Checks that the VOPs counted are the VOP start codes actually queued.
#include "stream/StreamDecoder.h"
#include "tests/support/QueueDrain.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct TestClock {
    uint32_t now = 0;
    static uint32_t Read(void* self) { return static_cast<TestClock*>(self)->now; }
};

// VOP start codes followed by their header byte, as the demultiplexer counts them.
// Its start-code register begins as ones, which no prefix matches.
int32_t CountVops(std::vector<uint8_t> es)
{
    es.insert(es.begin(), 4, 0xFF);
    int32_t n = 0;
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6)
            ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const bool live = flags & 1;
    const bool headers = flags & 2;
    const bool jumpClock = flags & 4;
    const bool feeder = flags & 8;                        // take and give back video bytes between calls
    const bool rawBlocks = flags & 16;                    // the input is the blocks themselves, in odd-sized reads
    const bool lowLatency = live && (flags & 32);         // each block taken apart, the newest VOP checked
    const uint32_t readBytes = 1 + uint32_t(data[1]) * 8; // for raw blocks
    data += 2;
    size -= 2;

    TestClock clock;
    // Built fresh for each input so that no state carries between inputs; no Init, as
    // the intake needs no video decoder.
    auto dec = std::make_unique<StreamDecoder>(platform::Clock{&TestClock::Read, &clock});
    dec->SetLowLatency(lowLatency);

    // Program-stream bytes cut into blocks as the intake expects them, or raw reads.
    std::vector<uint8_t> in;
    const uint32_t block = live ? StreamDecoder::kLiveBlockBytes : StreamDecoder::kFileBlockBytes;
    if (rawBlocks) {
        in.assign(data, data + size);
    } else {
        const size_t content = headers ? block - 16 : block;
        for (size_t off = 0; off < size; off += content) {
            if (headers) {
                const char tag[16] = "qomet";
                in.insert(in.end(), tag, tag + 16);
            }
            const size_t n = std::min(content, size - off);
            in.insert(in.end(), data + off, data + off + n);
            in.insert(in.end(), content - n, 0xFF);
        }
    }
    const uint32_t step = rawBlocks ? readBytes : 1024;
    std::vector<uint8_t> taken(StreamDecoder::kFetchBytes);
    for (size_t off = 0; off < in.size(); off += step) {
        const uint32_t n = uint32_t(std::min<size_t>(step, in.size() - off));
        if (jumpClock)
            clock.now += 20000;
        const int r = live ? dec->IntakeLive(in.data() + off, n) : dec->IntakeFile(in.data() + off, n);
        if (r != 0 && r != StreamDecoder::kNoRoom)
            std::abort();
        if (lowLatency && !feeder && dec->GetWholePictureCount() > dec->GetFrameCount())
            std::abort();
        if (feeder) {
            int32_t got = 0;
            dec->VideoQueue().Read(taken.data(), int32_t(n % 4096), &got);
            dec->VideoQueue().Unread(got / 2);
            dec->AudioQueue().Read(nullptr, 480);
        }
    }
    dec->DemultiplexRemaining(true);

    const std::vector<uint8_t> es = test_support::Drain(dec->VideoQueue());
    if (!feeder && dec->GetFrameCount() != CountVops(es))
        std::abort();
    if (dec->AudioQueue().GetUsed() % 480 != 0)
        std::abort();
    return 0;
}
