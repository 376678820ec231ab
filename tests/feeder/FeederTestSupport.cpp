// Test helpers for the frame feeder.
#include "tests/feeder/FeederTestSupport.h"

#include "tests/support/MemorySink.h"
#include "tests/support/PatternStream.h"
#include "tools/streamgen/FrameStamp.h"

#include <algorithm>

namespace feedertest {

// Settings other than the I-VOP distance keep their defaults. `count` must not be negative, since
// the cast would turn -1 into 4294967295.
std::vector<CodedPicture> EncodeStampedPictures(int count, int gop)
{
    streamgen::VideoSettings settings;
    settings.gop = gop;
    return test_support::EncodePattern(settings, 1, uint32_t(count), true);
}

namespace {

// A VOP start code and header bits, then stuffing to the byte boundary, then filler.
Bytes Vop(uint8_t headerByte0, uint8_t headerByte1, uint8_t headerByte2, size_t filler)
{
    Bytes b = {0x00, 0x00, 0x01, 0xB6, headerByte0, headerByte1, headerByte2};
    // 0x55 has no zero byte, so filler of whatever length cannot form a 00 00 01 prefix, not even
    // together with the header bytes before it.
    b.insert(b.end(), filler, 0x55);
    return b;
}

} // namespace

Bytes NotCodedVop(size_t filler)
{
    // 01 (P), modulo_time_base 0, marker 1, vop_time_increment 0 (16 bits), marker 1,
    // vop_coded 0; stuffing 0 1.
    return Vop(0x50, 0x00, 0x09, filler);
}

Bytes RejectedVop(size_t filler)
{
    // vop_coding_type 11 (a sprite VOP), modulo_time_base 0, marker, 16 bits of time,
    // marker, vop_coded 1, then the first two bits of what follows.
    return Vop(0xD0, 0x00, 0x0F, filler);
}

Bytes Cat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Cuts by size alone, so a start code may straddle two packets. Empty input writes no packets but
// still runs the demultiplexer.
void QueueVideo(StreamDecoder& decoder, const Bytes& es)
{
    constexpr size_t kChunk = 4000;
    Bytes ps;
    for (size_t at = 0; at < es.size(); at += kChunk) {
        // 9000 bytes give packets of 4000, 4000 and 1000.
        const size_t n = std::min(kChunk, es.size() - at);
        // The PES length counts what follows its own field: two flag bytes, the header length byte
        // and the payload. A full chunk gives 4003, sent as 0F A3, well within 16 bits.
        const size_t pesLength = 3 + n;
        const uint8_t header[9] = {0x00, 0x00, 0x01, 0xE0, uint8_t(pesLength >> 8), uint8_t(pesLength),
                                   0x80, 0x00, 0x00};
        ps.insert(ps.end(), header, header + sizeof header);
        ps.insert(ps.end(), es.begin() + long(at), es.begin() + long(at + n));
    }
    decoder.BlockQueue().Write(ps.data(), int32_t(ps.size()));
    decoder.DemultiplexRemaining(false);
}

int64_t StampOf(const uint8_t* picture)
{
    streamgen::FrameStamp stamp;
    if (!streamgen::ReadFrameStamp(picture, stamp))
        return -1;
    return stamp.frameNumber;
}

void SetColors(StreamDecoder& decoder, int32_t brightness, int32_t contrast, int32_t hueArgument, int32_t saturation)
{
    decoder.SetBrightness(brightness);
    decoder.SetContrast(contrast);
    // The argument is centred on 128, which becomes hue 0; 0 becomes -128.
    decoder.SetHue(hueArgument - 128);
    decoder.SetSaturation(saturation);
}

namespace {

// Holds references only, so the sink and the recording must outlive it.
struct Capture : streamgen::StreamObserver {
    explicit Capture(const test_support::MemorySink& s, Recording& r) : sink(s), rec(r) {}
    const test_support::MemorySink& sink;
    Recording& rec;
    // Pushes one entry to each of the three vectors, so index n means the same picture in all of
    // them.
    void OnVideoFrame(const uint8_t* data, size_t size, uint64_t) override
    {
        rec.pictures.emplace_back(data, data + size);
        rec.firstBlock.push_back(sink.Blocks());
        // An I-VOP comes with the sequence headers; a P-VOP is a VOP alone.
        rec.intra.push_back(size > 4 && !(data[3] == 0xB6));
    }
    void OnSpeechFrame(const uint8_t* frame, uint64_t) override
    {
        rec.speechFrames.insert(rec.speechFrames.end(), frame, frame + streamgen::kSpeechFrameBytes);
    }
};

} // namespace

Recording MakeRecording(const streamgen::StreamSettings& settings)
{
    Recording rec;
    test_support::MemorySink sink;
    Capture capture(sink, rec);
    streamgen::StreamWriter writer;
    // WriteAll runs only after Open succeeds. On failure the error is never left empty, and the
    // blocks written so far are still returned.
    if (writer.Open(settings, sink, &capture) != streamgen::kWriterOk || writer.WriteAll() != streamgen::kWriterOk)
        rec.error = writer.Error().empty() ? "the stream writer failed" : writer.Error();
    rec.file = std::move(sink.bytes);
    return rec;
}

} // namespace feedertest
