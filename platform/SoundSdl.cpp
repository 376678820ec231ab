// SDL2 audio: one device opened in the mixer's format (SDL converts to whatever
// the hardware plays); SDL's audio thread pulls the mix, so the play cursors
// advance by what the device really consumed.
#include "platform/SoundBackend.h"

#include <SDL.h>

#include <dlfcn.h>
#include <mutex>
#include <new>

namespace platform {

namespace {

// This backend's own state, passed through the table as the opaque SoundBackendState.
struct SdlSoundState {
    SoundPull pull = nullptr;
    void* context = nullptr;
    SDL_AudioDeviceID device = 0; // host thread only (open, start, close)
};

void SDLCALL Callback(void* userdata, Uint8* stream, int len)
{
    auto* s = static_cast<SdlSoundState*>(userdata);
    s->pull(s->context, stream, static_cast<uint32_t>(len));
}

// ALSA's handler type: void (*)(const char* file, int line, const char* function,
// int err, const char* fmt, ...).
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

// ALSA prints its failures to find a device itself (eight lines without a sound card)
// where every host would show them; the output's start says it in one line instead.
// SDL loads libasound itself: loading it first (and keeping it) lets the handler be set
// before SDL's first call. Without the library there is nothing to quiet.
void QuietSoundLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!alsa)
            return;
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler")))
            set(&IgnoreAlsaError);
    });
}

SdlSoundState* Self(SoundBackendState* state) { return reinterpret_cast<SdlSoundState*>(state); }

int SdlOpen(const SoundConfig&, SoundPull pull, void* context, SoundBackendState** state)
{
    *state = nullptr;
    QuietSoundLibrary();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return kSoundNoDevice;
    auto* s = new (std::nothrow) SdlSoundState;
    if (!s) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return kSoundOutOfMemory;
    }
    s->pull = pull;
    s->context = context;
    *state = reinterpret_cast<SoundBackendState*>(s);
    return kSoundOk;
}

void SdlClose(SoundBackendState* state)
{
    SdlSoundState* s = Self(state);
    if (!s)
        return;
    if (s->device)
        SDL_CloseAudioDevice(s->device); // waits for a callback that runs
    delete s;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    // SDL keeps helpers (its D-Bus connection) until SDL_Quit; the last user quits.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

int SdlStartStream(SoundBackendState* state, const WaveFormat& format)
{
    SdlSoundState* s = Self(state);
    if (s->device) {
        SDL_CloseAudioDevice(s->device);
        s->device = 0;
    }
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = static_cast<int>(format.samplesPerSec);
    want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
    want.channels = static_cast<Uint8>(format.channels);
    // About 30 ms a pull: small enough for the 125 ms segments of the sound output.
    Uint16 samples = 64;
    while (samples < 4096 && samples * 1000u / format.samplesPerSec < 30)
        samples = static_cast<Uint16>(samples * 2);
    want.samples = samples;
    want.callback = Callback;
    want.userdata = s;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts from exactly this format to the device's.
    s->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!s->device)
        return kSoundNoDevice;
    SDL_PauseAudioDevice(s->device, 0);
    return kSoundOk;
}

} // namespace

// No wake: the device plays all the time, silence included.
const SoundBackendOps kSdlSoundBackend = {
    .name = "sdl2",
    .kind = SoundKind::Sdl,
    .open = SdlOpen,
    .close = SdlClose,
    .startStream = SdlStartStream,
};

} // namespace platform
