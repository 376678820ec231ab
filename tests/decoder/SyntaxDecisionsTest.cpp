// The syntax pass's decisions over the decoder's fuzz seeds, kept exactly as they were
// recorded: for every input, whether the header search and the macroblock pass accept
// it, where the reader stands after them (a frame abort resumes from there), the edits
// for xvidcore's copy, the I-VOP end check, and the completeness check's answers as the
// bytes arrive. The inputs are the seeds themselves from every start code on, each VOP
// with seeded bit flips and cuts, under four time resolutions. A faster pass must leave
// every digest as it is; a deliberate change of behaviour records new ones (printed
// with MP4_PRINT_SYNTAX_DECISIONS=1) and says why in its commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "video/BitReader.h"
#include "video/MacroblockSyntax.h"
#include "video/Mpeg4Headers.h"
#include "video/VopCompleteness.h"

namespace decoder_test {
namespace {

// FNV-1a over 64-bit values.
class Digest {
public:
    void Add(int64_t v)
    {
        for (int i = 0; i < 8; ++i) {
            m_hash ^= uint64_t(v >> (8 * i)) & 0xFF;
            m_hash *= 0x100000001B3ull;
        }
    }
    uint64_t Value() const { return m_hash; }

private:
    uint64_t m_hash = 0xCBF29CE484222325ull;
};

// The bytes with the 11 zero bytes of slack the decoder may read behind them.
std::vector<uint8_t> WithSlack(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bytes(data, data + size);
    bytes.resize(size + 11, 0);
    return bytes;
}

// One Decode call's worth of syntax: the header search, the pass, the I-VOP end check.
// Returns 1 when the macroblocks passed, 0 when they were refused, -1 without any.
int RecordPass(const uint8_t* data, size_t size, uint32_t resolution, std::vector<BitEdit>& storage, Digest& d)
{
    const std::vector<uint8_t> bytes = WithSlack(data, size);
    BitReader reader(bytes.data(), int64_t(size));
    VopHeader vop;
    const bool found = SearchHeaders(reader, int64_t(size), resolution, vop);
    d.Add(found);
    d.Add(resolution);
    d.Add(vop.codingType);
    int passed = -1;
    if (found && (vop.codingType == kVopI || vop.codingType == kVopP)) {
        BitEditList edits(storage.data(), int(storage.size()));
        const bool ok = ParseVopMacroblocks(reader, vop, edits);
        d.Add(ok);
        d.Add(edits.Count());
        d.Add(edits.Overflowed());
        for (int i = 0; i < edits.Count(); ++i) {
            const BitEdit& e = edits[i];
            d.Add(e.at);
            d.Add(e.removed);
            d.Add(e.value);
            d.Add(e.length);
            d.Add(e.realign);
        }
        if (ok && vop.codingType == kVopI)
            d.Add(IntraVopEndCheck(reader));
        passed = ok;
    }
    d.Add(reader.LinearPosition());
    d.Add(reader.Position());
    return passed;
}

// The completeness check of one VOP as its bytes arrive `step` at a time.
void RecordArrival(const uint8_t* data, size_t size, uint32_t resolution, size_t step, Digest& d)
{
    VopCompleteness check;
    check.Reset();
    check.SetTimeResolution(resolution);
    size_t arrived = std::min<size_t>(5, size);
    for (;;) {
        const std::vector<uint8_t> bytes = WithSlack(data, arrived);
        int32_t whole = -1;
        d.Add(check.Check(bytes.data(), int32_t(arrived), &whole));
        d.Add(whole);
        if (arrived == size)
            return;
        arrived = std::min(size, arrived + step);
    }
}

std::vector<size_t> StartCodes(const std::vector<uint8_t>& s, bool vopsOnly)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (!vopsOnly || s[i + 3] == 0xB6))
            at.push_back(i);
    }
    return at;
}

struct Recorded {
    uint64_t digest;
    int64_t cases;
    int passed = 0; // damaged VOPs whose macroblocks passed the pass, and refused
    int refused = 0;
};

Recorded RecordFile(const std::vector<uint8_t>& s)
{
    constexpr uint32_t kResolutions[] = {65535, 50000, 25, 1};
    constexpr int kMutations = 300;
    std::vector<BitEdit> storage(kMaxBitEdits);
    std::mt19937 random(7);
    Digest d;
    int64_t cases = 0;
    int passed = 0, refused = 0;
    // As the feeder hands bytes to Decode: from every start code on.
    for (size_t at : StartCodes(s, false)) {
        for (uint32_t resolution : kResolutions) {
            RecordPass(s.data() + at, std::min<size_t>(s.size() - at, FixedStreamParameters::kMaxVopBytes), resolution,
                       storage, d);
            ++cases;
        }
    }
    const std::vector<size_t> vops = StartCodes(s, true);
    for (size_t k = 0; k < vops.size(); ++k) {
        const size_t end = k + 1 < vops.size() ? vops[k + 1] + 4 : s.size();
        const std::vector<uint8_t> unit(s.begin() + long(vops[k]), s.begin() + long(end));
        for (uint32_t resolution : kResolutions) {
            RecordArrival(unit.data(), unit.size(), resolution, 1 + unit.size() / 23, d);
            ++cases;
        }
        for (int m = 0; m < kMutations; ++m) {
            std::vector<uint8_t> bytes = unit;
            const int flips = m % 2 ? 1 : 1 + int(random() % 12);
            for (int f = 0; f < flips; ++f)
                bytes[random() % bytes.size()] ^= uint8_t(1u << (random() % 8));
            if (random() % 8 == 0)
                bytes.resize(random() % bytes.size() + 1);
            const uint32_t resolution = kResolutions[random() % 4];
            const int outcome = RecordPass(bytes.data(), bytes.size(), resolution, storage, d);
            passed += outcome == 1;
            refused += outcome == 0;
            if (m < 5)
                RecordArrival(bytes.data(), bytes.size(), resolution, 1 + bytes.size() / 11, d);
            ++cases;
        }
        for (int c = 0; c < 4; ++c) {
            RecordPass(unit.data(), 1 + random() % unit.size(), 65535, storage, d);
            ++cases;
        }
    }
    return {d.Value(), cases, passed, refused};
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct SeedRecord {
    const char* file;
    uint64_t digest;
    int64_t cases;
};

// Recorded from the pass as it stood before its lookups were regrouped for speed.
constexpr SeedRecord kRecorded[] = {
    {"seedA_pvops.m4v", 0x2aa152dec0388867ull, 624},                // damaged: 79 passed, 219 refused
    {"seedA_stream.m4v", 0xe7b10e18eda45fcbull, 960},               // damaged: 119 passed, 323 refused
    {"seedB_pvops.m4v", 0xfe5587c73ef3637dull, 624},                // damaged: 29 passed, 224 refused
    {"seedB_stream.m4v", 0x7ceff8d33fc74217ull, 956},               // damaged: 66 passed, 332 refused
    {"ffmpeg_dquant.m4v", 0xfe1be1f2b0b2b05aull, 1920},             // damaged: 98 passed, 834 refused
    {"ffmpeg_motion_packets.m4v", 0x4b7d29efbc23670dull, 1296},     // damaged: 139 passed, 478 refused
    {"ffmpeg_packets_mv4_acpred.m4v", 0x5d255f6d47cb7b9bull, 2544}, // damaged: 213 passed, 855 refused
};

TEST(SyntaxDecisions, EveryDecisionOverTheDecoderSeedsIsAsRecorded)
{
    const std::filesystem::path corpus = std::filesystem::path(MP4_SOURCE_DIR) / "fuzz/corpus/fuzz_decoder";
    const bool print = std::getenv("MP4_PRINT_SYNTAX_DECISIONS") != nullptr;
    for (const SeedRecord& seed : kRecorded) {
        const std::vector<uint8_t> bytes = ReadFile(corpus / seed.file);
        ASSERT_FALSE(bytes.empty()) << seed.file;
        const Recorded now = RecordFile(bytes);
        if (print)
            std::printf("    {\"%s\", 0x%016llxull, %lld}, // damaged: %d passed, %d refused\n", seed.file,
                        static_cast<unsigned long long>(now.digest), static_cast<long long>(now.cases), now.passed,
                        now.refused);
        EXPECT_EQ(now.cases, seed.cases) << seed.file;
        // Damage both passes and fails the pass, so the digests hold both kinds of answer.
        EXPECT_GT(now.passed, 0) << seed.file;
        EXPECT_GT(now.refused, 0) << seed.file;
        EXPECT_EQ(now.digest, seed.digest) << seed.file << ": the syntax pass decides differently over it";
    }
}

} // namespace
} // namespace decoder_test
