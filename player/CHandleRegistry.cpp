// The C interface's handle registry: slot and generation in and out of a handle.
#include "player/CHandleRegistry.h"

namespace cinterface {

namespace {

// The low bits name the slot, the high ones its generation (44 bits: a slot reused a
// thousand times a second takes half a millennium to come round).
constexpr unsigned kSlotBits = 20;
constexpr uint64_t kSlotMask = (uint64_t{1} << kSlotBits) - 1;
constexpr uint64_t kGenerationLimit = uint64_t{1} << (64 - kSlotBits);
static_assert(sizeof(uintptr_t) == sizeof(uint64_t), "a handle holds a slot and a 44-bit generation");

uint64_t Bits(const mp4p_player* handle) { return reinterpret_cast<uintptr_t>(handle); }

} // namespace

void HandleRegistry::Reserve()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_slots.reserve(m_slots.size() + 1);
    m_free.reserve(m_slots.size() + 1);
}

mp4p_player* HandleRegistry::Add(mp4p_player* player)
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t index;
    if (!m_free.empty()) {
        index = m_free.back();
        m_free.pop_back();
    } else {
        index = static_cast<uint32_t>(m_slots.size());
        if (index > kSlotMask)
            return nullptr;
        m_slots.emplace_back();
    }
    Slot& slot = m_slots[index];
    slot.player = player;
    return reinterpret_cast<mp4p_player*>(static_cast<uintptr_t>(slot.generation << kSlotBits | index));
}

const HandleRegistry::Slot* HandleRegistry::LiveSlot(const mp4p_player* handle) const
{
    const uint64_t bits = Bits(handle);
    const uint64_t index = bits & kSlotMask;
    if (index >= m_slots.size())
        return nullptr;
    const Slot& slot = m_slots[index];
    if (!slot.player || slot.generation != bits >> kSlotBits)
        return nullptr;
    return &slot;
}

mp4p_player* HandleRegistry::Find(const mp4p_player* handle) const
{
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    const Slot* slot = LiveSlot(handle);
    return slot ? slot->player : nullptr;
}

mp4p_player* HandleRegistry::Remove(const mp4p_player* handle)
{
    if (!handle)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!LiveSlot(handle))
        return nullptr;
    const auto index = static_cast<uint32_t>(Bits(handle) & kSlotMask);
    Slot& slot = m_slots[index];
    mp4p_player* const player = slot.player;
    slot.player = nullptr;
    // A slot whose generations are used up is never given out again.
    if (++slot.generation < kGenerationLimit)
        m_free.push_back(index); // within the room Reserve made
    return player;
}

void HandleRegistry::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_slots.size(); ++i) {
        Slot& slot = m_slots[i];
        if (!slot.player)
            continue;
        slot.player = nullptr;
        if (++slot.generation < kGenerationLimit)
            m_free.push_back(static_cast<uint32_t>(i));
    }
}

} // namespace cinterface
