// The table of operations one sound backend gives the mixer: SDL2 audio
// (SoundSdl.cpp) and the null device (SoundNull.cpp). Only the mixer calls these.
#pragma once

#include <cstdint>

#include "platform/Sound.h"

namespace platform {

// Opaque: never defined; each backend casts its own state to it.
struct SoundBackendState;

// How a backend pulls sound: `pull(context, out, bytes)` fills `out` with the next
// `bytes` bytes of the output, in the format the stream was opened with, and
// returns whether any buffer was playing (false: `out` is silence). Called on the
// backend's own thread (SDL's audio thread, the null device's clock thread) or, for
// a stepped null device, on the thread that steps it.
using SoundPull = bool (*)(void* context, uint8_t* out, uint32_t bytes);

struct SoundBackendOps {
    const char* name;
    SoundKind kind;

    // Required. Once. Opens the output device; kSoundOk or kSoundNoDevice.
    int (*open)(const SoundConfig& config, SoundPull pull, void* context, SoundBackendState** state);
    // Required. Once; also after a failed open (null state). Stops the pulls first.
    void (*close)(SoundBackendState* state);
    // Required. Starts (or restarts) pulling in `format`; the previous stream, if
    // any, has ended when it returns. kSoundOk or kSoundUnsupported.
    int (*startStream)(SoundBackendState* state, const WaveFormat& format);
    // Optional. A buffer started playing: a backend that idles while nothing plays
    // wakes up. Called with no lock held.
    void (*wake)(SoundBackendState* state);
    // Optional. Null device knobs.
    void (*stall)(SoundBackendState* state, bool stalled);
    uint32_t (*advance)(SoundBackendState* state, uint32_t bytes);
    void (*captured)(SoundBackendState* state, std::vector<uint8_t>* out, bool clear);
};

extern const SoundBackendOps kNullSoundBackend;
extern const SoundBackendOps kSdlSoundBackend;

} // namespace platform
