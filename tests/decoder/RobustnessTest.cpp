// Bit-flip robustness: thousands of random corruptions of real streams. Each decode
// gets its bytes at the very end of a readable mapping with exactly the 11 bytes of
// slack behind them, so any read beyond that faults; results stay 0 or 3, xvidcore
// never reads a VOP differently from the syntax pass, and the pictures after the next
// I-VOP are exact again.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "StreamFixtures.h"
#include "tests/support/Requirements.h"
#include "tests/support/DecoderFixture.h"
#include "tests/support/PatternStream.h"
#include "video/VideoDecoder.h"

namespace decoder_test {
namespace {

// A read-write area followed by an inaccessible page.
class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size)
    {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_usable = (size + page - 1) / page * page;
        void* p = mmap(nullptr, m_usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_base = static_cast<uint8_t*>(p);
        mprotect(m_base + m_usable, page, PROT_NONE);
        m_page = page;
    }
    ~GuardedBuffer()
    {
        if (m_base)
            munmap(m_base, m_usable + m_page);
    }
    // Places the bytes so that they and 11 bytes of slack end at the guard page.
    const uint8_t* Place(const uint8_t* data, size_t size)
    {
        uint8_t* start = m_base + m_usable - size - 11;
        std::memcpy(start, data, size);
        std::memset(start + size, 0, 11);
        return start;
    }
    bool Ok() const { return m_base != nullptr; }

private:
    uint8_t* m_base = nullptr;
    size_t m_usable = 0;
    size_t m_page = 0;
};

struct Unit {
    std::vector<uint8_t> bytes;
    bool intra;
};

// One unit per VOP, with the headers in front of it (VOL, GOV, user data) and up to
// and including the next start code, as the stream feeder provides them.
std::vector<Unit> SplitUnits(const std::vector<uint8_t>& stream)
{
    const std::vector<size_t> vops = VopOffsets(stream);
    std::vector<size_t> begins(vops.size());
    for (size_t k = 0; k < vops.size(); ++k) {
        begins[k] = k == 0 ? 0 : vops[k];
        if (k == 0)
            continue;
        for (size_t i = vops[k - 1] + 4; i + 3 < vops[k]; ++i) {
            if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
                begins[k] = i;
                break;
            }
        }
    }
    std::vector<Unit> units;
    for (size_t k = 0; k < vops.size(); ++k) {
        const size_t end = k + 1 < vops.size() ? begins[k + 1] + 4 : stream.size();
        units.push_back(Unit{std::vector<uint8_t>(stream.begin() + long(begins[k]), stream.begin() + long(end)),
                             (stream[vops[k] + 4] >> 6) == 0});
    }
    return units;
}

std::vector<uint8_t> WriterStream()
{
    streamgen::VideoSettings settings;
    settings.quant = 5;
    settings.gop = 5;
    return test_support::EncodePatternStream(settings, 3, 30);
}

class Robustness : public test_support::DecoderFixture {
protected:
    int Decode(GuardedBuffer& guard, const std::vector<uint8_t>& bytes, Picture& picture)
    {
        DecodeRequest r{guard.Place(bytes.data(), bytes.size()),
                        int32_t(bytes.size()),
                        picture.data(),
                        kWidth,
                        4,
                        128,
                        64,
                        0,
                        128,
                        -1};
        return VideoDecoderCall(m_decoder, kVideoDecoderDecode, &r);
    }

    void FlipAndRecover(const std::vector<uint8_t>& stream, int iterations, uint32_t seed);
};

void Robustness::FlipAndRecover(const std::vector<uint8_t>& stream, int iterations, uint32_t seed)
{
    const std::vector<Unit> units = SplitUnits(stream);
    size_t largest = 0;
    for (const Unit& u : units)
        largest = std::max(largest, u.bytes.size());
    GuardedBuffer guard(largest + 64);
    ASSERT_TRUE(guard.Ok());

    // The clean pictures, unit by unit.
    std::vector<Picture> clean(units.size(), Picture(kPictureBytes));
    for (size_t k = 0; k < units.size(); ++k)
        ASSERT_EQ(Decode(guard, units[k].bytes, clean[k]), 0) << k;

    std::vector<size_t> intra;
    for (size_t k = 0; k < units.size(); ++k)
        if (units[k].intra)
            intra.push_back(k);
    ASSERT_GE(intra.size(), 3u);

    std::mt19937 random(seed);
    Picture picture(kPictureBytes);
    int aborted = 0;
    for (int it = 0; it < iterations; ++it) {
        // A GOP with an I-VOP and one more VOP after it.
        const size_t g = random() % (intra.size() - 1);
        const size_t first = intra[g], next = intra[g + 1];
        if (next + 1 >= units.size())
            continue;
        const size_t victim = first + random() % (next - first);
        for (size_t k = first; k < next; ++k) {
            std::vector<uint8_t> bytes = units[k].bytes;
            if (k == victim) {
                const int flips = 1 + int(random() % 12);
                for (int f = 0; f < flips; ++f)
                    bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
                if (random() % 8 == 0)
                    bytes.resize(random() % bytes.size() + 1); // cut short
            }
            const int result = Decode(guard, bytes, picture);
            ASSERT_TRUE(result == 0 || result == 3) << result;
            aborted += result == 3;
        }
        for (size_t k = next; k <= next + 1; ++k) {
            ASSERT_EQ(Decode(guard, units[k].bytes, picture), 0) << "iteration " << it << " unit " << k;
            ASSERT_EQ(picture, clean[k]) << "iteration " << it << " unit " << k << " is not exact again";
        }
    }
    EXPECT_EQ(GetVideoDecoderCounters(m_decoder).disagreements, 0);
    EXPECT_GT(aborted, 0);
    std::printf("[robustness] %d corruptions, %d frame aborts\n", iterations, aborted);
}

int Iterations()
{
    const char* value = std::getenv("MP4_DECODER_FLIPS");
    return value ? std::atoi(value) : 600;
}

TEST_F(Robustness, RandomBitFlipsInWriterStreams) { FlipAndRecover(WriterStream(), Iterations(), 1); }

TEST_F(Robustness, RandomBitFlipsInStreamsWithVideoPacketsAndFourVectors)
{
    if (!HaveFfmpeg())
        MP4_SKIP_FOR_MISSING("the ffmpeg tool (package ffmpeg)");
    const std::vector<uint8_t> stream =
        MakeStream("robust_packets", "-f lavfi -i testsrc2=s=352x288:r=25 -frames:v 30 -c:v mpeg4 -bf 0 -g 5 "
                                     "-qscale:v 4 -ps 200 -flags +mv4+aic -enc_time_base 1/50000");
    ASSERT_FALSE(stream.empty());
    FlipAndRecover(stream, Iterations(), 2);
}

} // namespace
} // namespace decoder_test
