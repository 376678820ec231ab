// The table of operations one sound backend gives the mixer: SDL2 audio
// (SoundSdl.cpp) and the null device (SoundNull.cpp). Only the mixer calls these;
// the null device's test knobs are its own (SoundNull.h).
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
    const char* name = "";
    SoundKind kind = SoundKind::None;

    // Required. The thread that starts the output (StartSoundOutput), once. Opens the
    // output device; `pull` and `context` are kept for the pulls. Returns kSoundOk,
    // kSoundNoDevice when there is no device, or kSoundOutOfMemory.
    int (*open)(const SoundConfig& config, SoundPull pull, void* context, SoundBackendState** state) = nullptr;
    // Required. Once: on the thread that lets go of the output last (the last of
    // StopSoundOutput, a replacing StartSoundOutput, and the devices and buffers made on
    // it), or after a failed open on the opening thread, with whatever state open left
    // (possibly null). Stops the pulls first: none runs once it returns. No result.
    void (*close)(SoundBackendState* state) = nullptr;
    // Required. The thread that opened the output, or the one that sets the primary
    // buffer's format. Starts (or restarts) pulling in `format`; the previous stream, if
    // any, has ended when it returns. Returns kSoundOk or kSoundUnsupported.
    int (*startStream)(SoundBackendState* state, const WaveFormat& format) = nullptr;
    // Optional. The thread that started a buffer playing, with no lock held: a backend
    // that idles while nothing plays wakes up. No result.
    void (*wake)(SoundBackendState* state) = nullptr;
};

extern const SoundBackendOps kNullSoundBackend;
extern const SoundBackendOps kSdlSoundBackend;

} // namespace platform
