// A small big-endian bit writer: builds the headers the decoder gives xvidcore and
// the edited copy of each VOP, and lets tests craft bitstreams.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes into a caller-owned buffer; writes past its capacity are dropped and mark
// the writer as overflowed, so a caller checks Overflowed() once at the end.
class BitWriter {
public:
    BitWriter(uint8_t* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {}

    // Appends the low n bits (0..32) of value.
    void Put(uint32_t value, int n)
    {
        if (n <= 0)
            return;
        const uint64_t bits = n == 32 ? value : (value & ((1u << n) - 1));
        m_acc = (m_acc << n) | bits;
        m_accBits += n;
        while (m_accBits >= 8) {
            m_accBits -= 8;
            PutByte(uint8_t(m_acc >> m_accBits));
        }
        m_acc &= (uint64_t(1) << m_accBits) - 1;
    }

    void PutBit(uint32_t bit) { Put(bit & 1, 1); }

    // MPEG-4 stuffing up to the next byte boundary: a 0 followed by 1s, one whole
    // byte (01111111) when already on a boundary.
    void PutStuffing()
    {
        const int n = 8 - m_accBits;
        Put((1u << (n - 1)) - 1, n);
    }

    // Zero bits up to the next byte boundary (nothing when on one).
    void PadWithZeros()
    {
        if (m_accBits)
            Put(0, 8 - m_accBits);
    }

    void PutStartCode(uint32_t code)
    {
        PadWithZeros();
        Put(code, 32);
    }

    int64_t BitPosition() const { return int64_t(m_bytes) * 8 + m_accBits; }
    // Bytes written so far, counting a partly written last byte.
    size_t ByteCount() const { return m_bytes + (m_accBits ? 1 : 0); }
    // Flushes a partly written last byte (low bits zero).
    void Flush() { PadWithZeros(); }
    bool Overflowed() const { return m_overflow; }

private:
    void PutByte(uint8_t b)
    {
        if (m_bytes < m_capacity) {
            m_buffer[m_bytes] = b;
        } else {
            m_overflow = true;
        }
        ++m_bytes;
    }

    uint8_t* m_buffer;
    size_t m_capacity;
    size_t m_bytes = 0;
    uint64_t m_acc = 0;
    int m_accBits = 0;
    bool m_overflow = false;
};
