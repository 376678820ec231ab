// The pixels of one top-level window: what its client area shows. Drawing devices
// write it from any thread; the host's event loop presents it to the screen.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

struct FrameStore {
    std::mutex mutex;
    // --- protected by mutex: written by blits and fills (any thread) and by a
    // resize (host thread), read by the presenter and by read-back
    std::vector<uint32_t> pixels; // 0x..RRGGBB (top byte unused), rows of `width` words, top row first
    int32_t width = 0;
    int32_t height = 0;
    uint64_t drawCount = 0; // bumped by every change, so the presenter skips still frames
    // --- host thread only
    uint64_t presentedCount = 0;
};

} // namespace platform
