// The bounded bit reader that all header and macroblock parsing of one Decode call
// goes through: a window of two big-endian 32-bit words over the caller's bytes.
#pragma once

#include <cstdint>

// Reads bits most significant first. The first eight bytes are always read, whatever
// the length; after that a new word is fetched only while the word being retired began
// before `length`, so no byte beyond length + 10 is ever touched. Past that point the
// last fetched word is seen again and again and the retired-word count stops growing.
class BitReader {
public:
    BitReader(const uint8_t* data, int64_t length)
        : m_data(data), m_length(length) {
        m_window = (uint64_t(LoadWord(0)) << 32) | LoadWord(4);
    }

    // The next n bits (1..32) without consuming them.
    uint32_t Peek(int n) const {
        return uint32_t((m_window << m_used) >> (64 - n));
    }

    // Consumes n bits (0..32).
    void Skip(int n) {
        m_used += n;
        if (m_used >= 32) {
            m_used -= 32;
            Advance();
        }
    }

    uint32_t Read(int n) {
        const uint32_t value = Peek(n);
        Skip(n);
        return value;
    }

    uint32_t ReadBit() { return Read(1); }

    // The bit position: 32 times the words retired plus the bits used of the first word.
    int64_t Position() const { return int64_t(m_retired) * 32 + m_used; }

    // The count of bits consumed so far, growing even after the last word was fetched;
    // it tells where each bit that was read sits in the sequence the reader has shown.
    int64_t LinearPosition() const { return int64_t(m_passed) * 32 + m_used; }

    // Bits up to the next byte boundary of the bit position: 1..8, 8 when on one.
    int BitsToByteBoundary() const { return 8 - (m_used & 7); }

    void AlignToByte() {
        if (m_used & 7) Skip(8 - (m_used & 7));
    }

    // True once the reader has moved past a word without fetching a new one: from
    // then on it only shows the last fetched word repeated.
    bool Exhausted() const { return m_passed != m_retired; }

    // The byte that the reader shows at linear byte offset `offset`, that is the
    // caller's byte while it lies in a fetched word, else a byte of the repeated word.
    uint8_t ShownByte(int64_t offset) const {
        const int64_t fetchedBytes = (int64_t(m_retired) + 2) * 4;
        if (offset < fetchedBytes) return m_data[offset];
        return m_data[fetchedBytes - 4 + (offset & 3)];
    }
    // How many leading bytes the reader shows unchanged from the caller's buffer.
    int64_t FetchedBytes() const { return (int64_t(m_retired) + 2) * 4; }
    const uint8_t* Data() const { return m_data; }

private:
    uint32_t LoadWord(int64_t offset) const {
        const uint8_t* p = m_data + offset;
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }

    void Advance() {
        ++m_passed;
        if (int64_t(m_retired) * 4 < m_length) {
            const uint32_t next = LoadWord((int64_t(m_retired) + 2) * 4);
            m_window = (m_window << 32) | next;
            ++m_retired;
        } else {
            // The second word moves up and stays: the last fetched word repeats.
            m_window = (m_window << 32) | (m_window & 0xFFFFFFFFu);
        }
    }

    const uint8_t* m_data;
    int64_t m_length;
    uint64_t m_window;   // first word in the high half, second in the low half
    int m_used = 0;      // bits used of the first word, 0..31
    uint32_t m_retired = 0;
    uint32_t m_passed = 0;
};
