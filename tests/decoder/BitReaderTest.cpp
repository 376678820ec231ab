// The bounded bit reader: window fill, bit position, the fetch limit and the repeated
// last word.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "video/BitReader.h"
#include "video/BitWriter.h"

namespace {

TEST(BitReader, ReadsBitsMostSignificantFirstAcrossWords)
{
    const uint8_t data[16] = {0xA5, 0x0F, 0xFF, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0, 0, 0, 0};
    BitReader r(data, 12);
    EXPECT_EQ(r.Read(1), 1u);
    EXPECT_EQ(r.Read(3), 0b010u);
    EXPECT_EQ(r.Read(12), 0x50Fu);
    EXPECT_EQ(r.Position(), 16);
    EXPECT_EQ(r.Read(32), 0xFF001234u); // straddles the first two words
    EXPECT_EQ(r.Position(), 48);
    EXPECT_EQ(r.Peek(24), 0x56789Au);
    EXPECT_EQ(r.Position(), 48);
}

// Where the reader stops fetching, per length: the last byte touched is at most
// length + 10, and the repeated word is the last one fetched.
struct LimitCase {
    int length;
    int lastFetchedWord; // index of the last 4-byte word ever loaded
};

class BitReaderLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(BitReaderLimit, FetchesNoWordBeyondLengthPlusTenAndRepeatsTheLast)
{
    const LimitCase c = GetParam();
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i / 4 + 1); // word k holds k+1
    BitReader r(data.data(), c.length);
    for (int i = 0; i < 40; ++i)
        r.Skip(32);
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
                         ::testing::Values(LimitCase{0, 1}, LimitCase{1, 2}, LimitCase{4, 2}, LimitCase{5, 3},
                                           LimitCase{8, 3}, LimitCase{9, 4}, LimitCase{30, 9}, LimitCase{32, 9},
                                           LimitCase{33, 10}));

TEST(BitReader, ShownBytesFollowTheRepeatedWord)
{
    std::vector<uint8_t> data(32);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t(i);
    BitReader r(data.data(), 6); // words 0..3 are fetched (word 1 began before 6), word 3 repeats
    for (int i = 0; i < 6; ++i)
        r.Skip(32);
    for (int offset = 0; offset < 16; ++offset)
        EXPECT_EQ(r.ShownByte(offset), offset);
    for (int offset = 16; offset < 28; ++offset)
        EXPECT_EQ(r.ShownByte(offset), 12 + offset % 4);
}

// The two-word window as it is defined, word by word: what the reader must equal.
class WindowModel {
public:
    WindowModel(const uint8_t* data, int64_t length) : m_data(data), m_length(length)
    {
        m_first = Word(0);
        m_second = Word(4);
    }
    uint32_t Peek(int n) const
    {
        const uint64_t window = (uint64_t(m_first) << 32) | m_second;
        return uint32_t((window << m_used) >> (64 - n));
    }
    void Skip(int n)
    {
        m_used += n;
        while (m_used >= 32) {
            m_used -= 32;
            ++m_passed;
            m_first = m_second;
            if (m_retired * 4 < m_length) { // the retired word began before length
                m_second = Word((m_retired + 2) * 4);
                ++m_retired;
            }
        }
    }
    int64_t Position() const { return m_retired * 32 + m_used; }
    int64_t Linear() const { return m_passed * 32 + m_used; }
    bool Exhausted() const { return m_passed != m_retired; }
    int64_t FetchedBytes() const { return (m_retired + 2) * 4; }

private:
    uint32_t Word(int64_t at) const
    {
        return (uint32_t(m_data[at]) << 24) | (uint32_t(m_data[at + 1]) << 16) | (uint32_t(m_data[at + 2]) << 8) |
               m_data[at + 3];
    }
    const uint8_t* m_data;
    int64_t m_length;
    uint32_t m_first, m_second;
    int m_used = 0;
    int64_t m_retired = 0, m_passed = 0;
};

// Bytes that end 11 bytes after `length`, right before an inaccessible page, so that a
// read beyond length + 10 faults.
class GuardedBytes {
public:
    GuardedBytes(const std::vector<uint8_t>& bytes, int64_t length)
    {
        m_page = size_t(sysconf(_SC_PAGESIZE));
        void* p = mmap(nullptr, 2 * m_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        m_base = static_cast<uint8_t*>(p);
        mprotect(m_base + m_page, m_page, PROT_NONE);
        const size_t readable = size_t(std::max<int64_t>(length, 0) + 11);
        m_data = m_base + m_page - std::max<size_t>(readable, 8);
        std::memcpy(m_data, bytes.data(), m_base + m_page - m_data);
    }
    ~GuardedBytes()
    {
        if (m_base)
            munmap(m_base, 2 * m_page);
    }
    const uint8_t* Data() const { return m_data; }

private:
    uint8_t* m_base = nullptr;
    uint8_t* m_data = nullptr;
    size_t m_page = 0;
};

// Random peeks and skips, well past the end: every value, position and shown byte the
// reader gives equals the window's, and nothing beyond length + 10 is touched.
TEST(BitReader, EqualsTheTwoWordWindowEverywhere)
{
    std::mt19937 random(5);
    for (int64_t length = -1; length <= 41; ++length) {
        std::vector<uint8_t> bytes(64);
        for (uint8_t& b : bytes)
            b = uint8_t(random());
        GuardedBytes guarded(bytes, length);
        ASSERT_NE(guarded.Data(), nullptr);
        for (int round = 0; round < 20; ++round) {
            BitReader reader(guarded.Data(), length);
            WindowModel model(guarded.Data(), length);
            const WindowModel atStart = model;
            for (int step = 0; step < 60; ++step) {
                const int n = 1 + int(random() % 32);
                ASSERT_EQ(reader.Peek(n), model.Peek(n)) << "length " << length << " bit " << model.Linear();
                const int skip = int(random() % 33);
                reader.Skip(skip);
                model.Skip(skip);
                ASSERT_EQ(reader.Position(), model.Position()) << "length " << length;
                ASSERT_EQ(reader.LinearPosition(), model.Linear());
                ASSERT_EQ(reader.Exhausted(), model.Exhausted());
                ASSERT_EQ(reader.FetchedBytes(), model.FetchedBytes());
            }
            // The eight bytes shown from any offset, as the window shows them there.
            const int64_t byte = int64_t(random() % 96);
            WindowModel there = atStart;
            for (int64_t left = byte * 8; left > 0; left -= std::min<int64_t>(left, 32))
                there.Skip(int(std::min<int64_t>(left, 32)));
            uint64_t expected = there.Peek(32);
            there.Skip(32);
            expected = (expected << 32) | there.Peek(32);
            ASSERT_EQ(reader.Shown().At(byte), expected) << "length " << length << " byte " << byte;
        }
    }
}

TEST(BitWriter, RoundTripsThroughTheReader)
{
    uint8_t buffer[64] = {};
    BitWriter w(buffer, sizeof buffer - 11);
    w.Put(0x5, 3);
    w.Put(0x1FF, 9);
    w.Put(0xDEADBEEF, 32);
    w.PutStuffing();
    EXPECT_EQ(w.BitPosition() % 8, 0);
    w.PutStuffing(); // a whole byte when already on a boundary
    w.Flush();
    BitReader r(buffer, int64_t(w.ByteCount()));
    EXPECT_EQ(r.Read(3), 0x5u);
    EXPECT_EQ(r.Read(9), 0x1FFu);
    EXPECT_EQ(r.Read(32), 0xDEADBEEFu);
    EXPECT_EQ(r.Read(4), 0b0111u);
    EXPECT_EQ(r.Read(8), 0x7Fu);
    EXPECT_FALSE(w.Overflowed());
}

} // namespace
