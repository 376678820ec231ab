// Fixed-capacity circular byte queue with its own lock: one writer, one reader.
// A write that does not fit drops as many of the oldest bytes as it brings;
// Unread gives back the tail of the last read.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/Lock.h"

class RingBuffer {
public:
    RingBuffer() = default;
    virtual ~RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Takes `size` bytes of storage once and empties the queue. Returns 1, or 0 when
    // the memory could not be had: the queue then has no storage and reports itself
    // empty and full at once, taking nothing and giving nothing.
    int Allocate(int32_t size);
    // Gives the storage back; safe twice and safe without Allocate.
    void Deallocate();

    void Reset();
    // Always true. A write longer than m_nFree first drops `length` old bytes (or all
    // of them); a write longer than the capacity keeps only its newest bytes.
    bool Write(const void* source, int32_t length);
    // Takes up to `wanted` bytes in queue order; a null destination only drops them.
    // The count taken goes to *taken when given, 0 included.
    void Read(void* destination, int32_t wanted, int32_t* taken = nullptr);
    // Moves the read position back by `length`; refused (false, nothing changed) for a
    // negative length or one beyond m_nFree, i.e. when a writer may have overwritten it,
    // and after a Reset since the last Read: the bytes behind the read position are then
    // stale (a live resynchronisation can empty the queue between a fetch and its give-back).
    bool Unread(int32_t length);
    // Drops the newest bytes beyond the oldest `keep` queued (none when no more are);
    // the reader's next bytes stay. Refuses Unread until the next Read, as Reset does.
    void KeepOldest(int32_t keep);
    // Where the first copy of the `length` bytes at `pattern` begins that starts at or
    // after `from` and lies wholly within the first `limit` queued bytes, counted from
    // the read position; -1 when there is none. Searched in place: nothing is copied and
    // the cost grows with the bytes passed over, not with what is queued behind them.
    int32_t Find(const void* pattern, int32_t length, int32_t from, int32_t limit);

    // Unlocked snapshots: the answer may change right after it was read.
    int32_t GetFree() const { return m_nFree.load(std::memory_order_acquire); }
    int32_t GetUsed() const { return m_nCapacity.load(std::memory_order_relaxed) - GetFree(); }
    bool HasAtLeast(uint32_t length) const { return static_cast<uint32_t>(GetUsed()) >= length; }

    int32_t GetCapacity() const { return m_nCapacity.load(std::memory_order_relaxed); }

private:
    // Set by Allocate/Deallocate only, before and after the two threads use the queue;
    // atomic because the unlocked GetUsed reads it.
    std::atomic<int32_t> m_nCapacity{0};
    uint8_t* m_pData = nullptr;
    // --- protected by m_cs (read and written by the locked operations only)
    int32_t m_nWrite = 0;
    int32_t m_nRead = 0;
    bool m_bResetSinceRead = true; // set by Reset, cleared by Read; refuses Unread
    // --- written under m_cs by both threads; read without it by GetFree/GetUsed/HasAtLeast
    std::atomic<int32_t> m_nFree{0};
    core::CriticalSection m_cs;
};
