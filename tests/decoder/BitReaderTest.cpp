// The bounded bit reader: window fill, bit position, the fetch limit and the repeated
// last word.
#include <gtest/gtest.h>

#include <vector>

#include "video/BitReader.h"
#include "video/BitWriter.h"

namespace {

TEST(BitReader, ReadsBitsMostSignificantFirstAcrossWords) {
    const uint8_t data[16] = {0xA5, 0x0F, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78,
                              0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, 0};
    BitReader r(data, 12);
    EXPECT_EQ(r.Read(1), 1u);
    EXPECT_EQ(r.Read(3), 0b010u);
    EXPECT_EQ(r.Read(12), 0x50Fu);
    EXPECT_EQ(r.Position(), 16);
    EXPECT_EQ(r.Read(32), 0xFF001234u);  // straddles the first two words
    EXPECT_EQ(r.Position(), 48);
    EXPECT_EQ(r.Peek(24), 0x56789Au);
    EXPECT_EQ(r.Position(), 48);
}

// Where the reader stops fetching, per length: the last byte touched is at most
// length + 10, and the repeated word is the last one fetched.
struct LimitCase {
    int length;
    int lastFetchedWord;  // index of the last 4-byte word ever loaded
};

class BitReaderLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BitReaderLimit, FetchesNoWordBeyondLengthPlusTenAndRepeatsTheLast) {
    const LimitCase c = GetParam();
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i / 4 + 1);  // word k holds k+1
    BitReader r(data.data(), c.length);
    for (int i = 0; i < 40; ++i) r.Skip(32);
    EXPECT_EQ(r.FetchedBytes(), (c.lastFetchedWord + 1) * 4);
    EXPECT_LE(r.FetchedBytes() - 1, c.length + 10);
    const uint32_t word = r.Peek(32);
    const uint8_t k = uint8_t(c.lastFetchedWord + 1);
    EXPECT_EQ(word, uint32_t(k) * 0x01010101u);
    EXPECT_TRUE(r.Exhausted());
    // The count of retired words no longer grows: the position stays near the end.
    EXPECT_EQ(r.Position() / 32, c.lastFetchedWord - 1);
    EXPECT_GE(r.Position() / 8, c.length);
    EXPECT_EQ(r.LinearPosition(), 40 * 32);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BitReaderLimit,
                         ::testing::Values(LimitCase{0, 1}, LimitCase{1, 2}, LimitCase{4, 2},
                                           LimitCase{5, 3}, LimitCase{8, 3}, LimitCase{9, 4},
                                           LimitCase{30, 9}, LimitCase{32, 9}, LimitCase{33, 10}));

TEST(BitReader, ShownBytesFollowTheRepeatedWord) {
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    BitReader r(data.data(), 6);  // words 0..3 are fetched (word 1 began before 6), word 3 repeats
    for (int i = 0; i < 6; ++i) r.Skip(32);
    for (int offset = 0; offset < 16; ++offset) EXPECT_EQ(r.ShownByte(offset), offset);
    for (int offset = 16; offset < 28; ++offset) EXPECT_EQ(r.ShownByte(offset), 12 + offset % 4);
}

TEST(BitWriter, RoundTripsThroughTheReader) {
    uint8_t buffer[64] = {};
    BitWriter w(buffer, sizeof buffer - 11);
    w.Put(0x5, 3);
    w.Put(0x1FF, 9);
    w.Put(0xDEADBEEF, 32);
    w.PutStuffing();
    EXPECT_EQ(w.BitPosition() % 8, 0);
    w.PutStuffing();  // a whole byte when already on a boundary
    w.Flush();
    BitReader r(buffer, int64_t(w.ByteCount()));
    EXPECT_EQ(r.Read(3), 0x5u);
    EXPECT_EQ(r.Read(9), 0x1FFu);
    EXPECT_EQ(r.Read(32), 0xDEADBEEFu);
    EXPECT_EQ(r.Read(4), 0b0111u);
    EXPECT_EQ(r.Read(8), 0x7Fu);
    EXPECT_FALSE(w.Overflowed());
}

}  // namespace
