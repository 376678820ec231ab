// Fixed-capacity circular byte queue: storage taken once, every copy at most two
// contiguous pieces (before and after the wrap point).
#include "core/RingBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

// Queues bytes in one circular block, with m_nFree as the record of how full it is: the read and
// write positions coincide both when the queue is empty and when it is full, so they cannot tell
// the two apart. Each operation holds m_cs while it moves a position and adjusts m_nFree to match.
// The lock has to be re-entrant because Allocate calls Deallocate, both call Reset, and Write
// calls Read. Both positions stay below the capacity whenever there is storage, wrapping to 0 on
// reaching it.
RingBuffer::~RingBuffer() { Deallocate(); }

int RingBuffer::Allocate(int32_t size)
{
    core::LockGuard guard(m_cs);
    // The old storage goes first, so a refused size or a failed allocation leaves an empty queue
    // without storage, not the previous contents.
    Deallocate();
    if (size <= 0)
        return 0;
    m_pData = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
    if (!m_pData)
        return 0; // capacity stays 0: empty and full, every write is dropped
    m_nCapacity.store(size, std::memory_order_relaxed);
    // Must follow the capacity store, since Reset takes the free count from it.
    Reset();
    return 1;
}

void RingBuffer::Deallocate()
{
    core::LockGuard guard(m_cs);
    delete[] m_pData;
    m_pData = nullptr;
    m_nCapacity.store(0, std::memory_order_relaxed);
    Reset();
}

void RingBuffer::Reset()
{
    core::LockGuard guard(m_cs);
    m_nWrite = 0;
    m_nRead = 0;
    m_bResetSinceRead = true;
    m_nFree.store(m_nCapacity.load(std::memory_order_relaxed), std::memory_order_release);
}

bool RingBuffer::Write(const void* source, int32_t length)
{
    core::LockGuard guard(m_cs);
    if (length <= 0 || !source)
        return true;
    const int32_t capacity = m_nCapacity.load(std::memory_order_relaxed);
    // With capacity 10, 8 queued and 3 to write, 3 old bytes go although 1 would do, leaving 5 and
    // then 8 queued. Afterwards either the free space covers `length` or the queue is empty.
    if (length > m_nFree.load(std::memory_order_relaxed))
        Read(nullptr, length); // drops `length` old bytes, not merely the shortfall
    if (capacity == 0)
        return true;
    auto src = static_cast<const uint8_t*>(source);
    if (length > capacity) {
        // Everything old is gone already; only the newest `capacity` bytes can stay.
        src += length - capacity;
        length = capacity;
    }
    const int32_t room = capacity - m_nWrite;
    if (length <= room) {
        std::memcpy(m_pData + m_nWrite, src, static_cast<size_t>(length));
        m_nWrite = (length == room) ? 0 : m_nWrite + length;
    } else {
        std::memcpy(m_pData + m_nWrite, src, static_cast<size_t>(room));
        std::memcpy(m_pData, src + room, static_cast<size_t>(length - room));
        m_nWrite = length - room;
    }
    // Released only after the bytes are copied, pairing with the acquire in GetFree.
    m_nFree.fetch_sub(length, std::memory_order_release);
    return true;
}

void RingBuffer::KeepOldest(int32_t keep)
{
    core::LockGuard guard(m_cs);
    const int32_t capacity = m_nCapacity.load(std::memory_order_relaxed);
    const int32_t used = capacity - m_nFree.load(std::memory_order_relaxed);
    if (keep < 0)
        keep = 0;
    if (used <= keep)
        return;
    const int32_t dropped = used - keep;
    // Capacity 10, write position 2, 6 queued, keep 2: 4 are dropped and the position becomes (2 +
    // 10 - 4) % 10 = 8. The capacity cannot be 0 here, because something is queued.
    m_nWrite = (m_nWrite + capacity - dropped) % capacity;
    // Behind the read position the free space now reaches the dropped bytes.
    m_bResetSinceRead = true;
    m_nFree.fetch_add(dropped, std::memory_order_release);
}

void RingBuffer::Read(void* destination, int32_t wanted, int32_t* taken)
{
    core::LockGuard guard(m_cs);
    const int32_t capacity = m_nCapacity.load(std::memory_order_relaxed);
    const int32_t used = capacity - m_nFree.load(std::memory_order_relaxed);
    const int32_t n = wanted < 0 ? 0 : (wanted < used ? wanted : used);
    if (taken)
        *taken = n;
    m_bResetSinceRead = false;
    if (n == 0)
        return;
    auto dst = static_cast<uint8_t*>(destination);
    const int32_t toEnd = capacity - m_nRead;
    const int32_t first = n < toEnd ? n : toEnd;
    if (dst)
        std::memcpy(dst, m_pData + m_nRead, static_cast<size_t>(first));
    // Capacity 10, read position 8, 5 bytes taken: 2 come from the end, 3 from the start, and the
    // position ends at 3.
    m_nRead = (first == toEnd) ? 0 : m_nRead + first;
    if (n > first) {
        if (dst)
            std::memcpy(dst + first, m_pData, static_cast<size_t>(n - first));
        m_nRead = n - first;
    }
    m_nFree.fetch_add(n, std::memory_order_release);
}

bool RingBuffer::Unread(int32_t length)
{
    core::LockGuard guard(m_cs);
    if (length == 0)
        return true;
    if (length < 0 || length > m_nFree.load(std::memory_order_relaxed) || m_bResetSinceRead)
        return false;
    const int32_t capacity = m_nCapacity.load(std::memory_order_relaxed);
    // The reverse of Read's wrap: from position 3 with capacity 10, giving back 5 leads to 10 - 5
    // + 3 = 8.
    m_nRead = (m_nRead >= length) ? m_nRead - length : capacity - length + m_nRead;
    m_nFree.fetch_sub(length, std::memory_order_release);
    return true;
}

int32_t RingBuffer::Find(const void* pattern, int32_t length, int32_t from, int32_t limit)
{
    core::LockGuard guard(m_cs);
    const auto* wanted = static_cast<const uint8_t*>(pattern);
    const int64_t capacity = m_nCapacity.load(std::memory_order_relaxed);
    const int64_t end = std::min<int64_t>(limit, capacity - m_nFree.load(std::memory_order_relaxed));
    // Passing this check also means that from + length is at most `end`, so the 32-bit sum that
    // starts the search cannot overflow.
    if (!wanted || length <= 0 || from < 0 || end - from < length)
        return -1;
    // Storage index of the queued byte at `offset`.
    const auto index = [&](int64_t offset) {
        const int64_t i = m_nRead + offset;
        return i < capacity ? i : i - capacity;
    };
    // Candidates are found by the pattern's last byte, one contiguous run of the
    // storage at a time (at most two: before and after the wrap point).
    const uint8_t last = wanted[length - 1];
    for (int64_t at = from + length - 1; at < end;) {
        const int64_t i = index(at);
        const int64_t run = std::min(end - at, capacity - i);
        const void* hit = std::memchr(m_pData + i, last, static_cast<size_t>(run));
        if (!hit) {
            at += run;
            continue;
        }
        const int64_t found = at + (static_cast<const uint8_t*>(hit) - (m_pData + i));
        const int64_t start = found - (length - 1);
        bool same = true;
        for (int32_t k = 0; k + 1 < length && same; ++k)
            same = m_pData[index(start + k)] == wanted[k];
        if (same)
            return static_cast<int32_t>(start);
        // Moves on by one byte only, as matches may overlap a failed candidate: "aba" in "cbaba"
        // fails at 0 and is found at 2.
        at = found + 1;
    }
    return -1;
}
