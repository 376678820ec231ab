// The bounded bit reader that all header and macroblock parsing of one Decode call
// goes through: a window of two big-endian 32-bit words over the caller's bytes.
#pragma once

#include <cstdint>
#include <cstring>

// The bytes a reader shows, by linear byte offset: the caller's bytes while they lie
// in the words ever fetched, then the last of those words again and again.
struct ShownBytes {
    const uint8_t* data;
    int64_t fetched; // bytes of all the words ever fetched

    // Eight shown bytes from `byte` on, big-endian.
    uint64_t At(int64_t byte) const
    {
        if (byte + 8 <= fetched) [[likely]] {
            uint64_t v;
            std::memcpy(&v, data + byte, 8);
            return __builtin_bswap64(v);
        }
        return NearTheEnd(byte);
    }

    // From the last eight fetched bytes on (`fetched` is a multiple of 4 and at least
    // 8): those bytes, then their last word again and again.
    uint64_t NearTheEnd(int64_t byte) const
    {
        uint64_t last8;
        std::memcpy(&last8, data + fetched - 8, 8);
        last8 = __builtin_bswap64(last8);
        const uint64_t repeated = (last8 << 32) | (last8 & 0xFFFFFFFFu);
        const int64_t into = byte - (fetched - 8); // 1.. : bytes of last8 already passed
        if (into < 8) {
            const int shift = int(into) * 8;
            return (last8 << shift) | (repeated >> (64 - shift));
        }
        const int phase = int((byte - fetched) & 3) * 8; // where in the word `byte` falls
        return phase == 0 ? repeated : (repeated << phase) | (repeated >> (64 - phase));
    }
};

// Reads bits most significant first. The first eight bytes are always read, whatever
// the length; after that a new word is fetched only while the word being retired began
// before `length`, so no byte beyond length + 10 is ever touched. Past that point the
// last fetched word is seen again and again and the retired-word count stops growing.
//
// The window is not kept as such: what it shows is fixed by the bytes and `length`
// alone (word k of the caller's bytes while k < ceil(length / 4) + 2, else the last of
// those words again), so the reader keeps only its linear bit position and loads the
// next bits straight from the bytes while they lie inside the fetched words. That makes
// consuming bits a plain addition, and every result equals the two-word window's.
class BitReader {
public:
    BitReader(const uint8_t* data, int64_t length)
        : m_data(data), m_fetchingWords(length > 0 ? (length + 3) / 4 : 0), m_shownBytes(4 * (m_fetchingWords + 2))
    {
    }

    // The next n bits (1..32) without consuming them.
    uint32_t Peek(int n) const { return uint32_t(Next64() >> (64 - n)); }

    // Consumes n bits (any n >= 0).
    void Skip(int n) { m_linear += n; }

    uint32_t Read(int n)
    {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }

    uint32_t ReadBit() { return Read(1); }

    // The bit position: 32 times the words retired plus the bits used of the first word.
    int64_t Position() const { return RetiredWords() * 32 + (m_linear & 31); }

    // The count of bits consumed so far, growing even after the last word was fetched;
    // it tells where each bit that was read sits in the sequence the reader has shown.
    int64_t LinearPosition() const { return m_linear; }

    // Bits up to the next byte boundary of the bit position: 1..8, 8 when on one.
    int BitsToByteBoundary() const { return 8 - int(m_linear & 7); }

    void AlignToByte()
    {
        if (m_linear & 7)
            Skip(8 - int(m_linear & 7));
    }

    // True once the reader has moved past a word without fetching a new one: from
    // then on it only shows the last fetched word repeated.
    bool Exhausted() const { return (m_linear >> 5) > m_fetchingWords; }

    // The byte that the reader shows at linear byte offset `offset`, that is the
    // caller's byte while it lies in a fetched word, else a byte of the repeated word.
    uint8_t ShownByte(int64_t offset) const
    {
        const int64_t fetchedBytes = FetchedBytes();
        if (offset < fetchedBytes)
            return m_data[offset];
        return m_data[fetchedBytes - 4 + (offset & 3)];
    }
    // How many leading bytes the reader shows unchanged from the caller's buffer.
    int64_t FetchedBytes() const { return (RetiredWords() + 2) * 4; }
    const uint8_t* Data() const { return m_data; }

    // What the reader shows, for readers that keep bits in a register of their own.
    ShownBytes Shown() const { return {m_data, m_shownBytes}; }

private:
    // Words retired with a fetch: the two-word window's count.
    int64_t RetiredWords() const
    {
        const int64_t passed = m_linear >> 5;
        return passed < m_fetchingWords ? passed : m_fetchingWords;
    }

    // At least 57 bits from the position on, in the high bits.
    uint64_t Next64() const { return Shown().At(m_linear >> 3) << (m_linear & 7); }

    const uint8_t* m_data;
    int64_t m_fetchingWords; // words whose retirement fetches the next: ceil(length / 4)
    int64_t m_shownBytes;    // bytes of all the words ever fetched
    int64_t m_linear = 0;
};
