// The handles the C interface gives out: a slot and its generation packed into the
// pointer-sized value the host holds, never the player's address. A destroyed
// player's slot moves on to its next generation, so its old handle matches nothing,
// even when the allocator places a new player where the old one was.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct mp4p_player;

namespace cinterface {

class HandleRegistry {
public:
    // Room for one more player, so that the next Add and the Remove of every handle
    // cannot fail for want of memory (throws std::bad_alloc when it cannot be made).
    void Reserve();
    // The handle for a new live player, within the room Reserve made; nullptr when
    // there are as many players as handles can name.
    mp4p_player* Add(mp4p_player* player);
    // The live player a handle names; nullptr for null, a destroyed player's handle or
    // any other value.
    mp4p_player* Find(const mp4p_player* handle) const;
    // Ends a handle: the player it named, or nullptr when it named none.
    mp4p_player* Remove(const mp4p_player* handle);
    // Ends every handle (mp4p_shutdown).
    void Clear();

private:
    struct Slot {
        mp4p_player* player = nullptr;
        uint64_t generation = 1; // the generation its next handle gets
    };
    // --- protected by m_lock: any thread looks a handle up, the host thread adds and
    // removes them
    mutable std::mutex m_lock;
    std::vector<Slot> m_slots;
    std::vector<uint32_t> m_free; // slots whose player was removed

    // Locked: the slot a handle names while its player lives, else nullptr.
    const Slot* LiveSlot(const mp4p_player* handle) const;
};

} // namespace cinterface
