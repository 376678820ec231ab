// The null sound device: it takes bytes from the mixer at the stream's byte rate
// on the real clock (or when stepped by hand), keeps what it played in memory and
// in a WAV file for tests, and can stop taking bytes to play a device that hangs;
// its knobs (SoundNull.h) reach it while it is the process's output.
#include "platform/SoundNull.h"

#include "platform/SoundBackend.h"
#include "platform/SoundMixer.h"
#include "platform/WriteSignals.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace platform {

namespace {

constexpr uint32_t kTickMs = 5;
constexpr uint32_t kChunkBytes = 4096;
constexpr uint32_t kWavHeaderBytes = 44;

void PutLe(uint8_t* p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Each backend has a state type of its own; the table passes it as the opaque
// SoundBackendState.
struct NullSoundState {
    SoundPull pull = nullptr;
    void* context = nullptr;
    SoundConfig config;

    std::mutex mutex;
    std::condition_variable wakeUp;
    // --- protected by mutex
    WaveFormat format;
    bool streaming = false;
    bool stalled = false;
    bool quit = false;
    bool woken = false;
    std::vector<uint8_t> capture; // reserved to captureLimitBytes at open
    std::FILE* wav = nullptr;
    uint32_t wavBytes = 0;

    // --- the puller's own (the clock thread, or the stepping thread)
    std::vector<uint8_t> chunk;
    std::thread clock;
};

void WriteWavHeaderLocked(NullSoundState& s)
{
    if (!s.wav)
        return;
    uint8_t h[kWavHeaderBytes];
    std::memcpy(h, "RIFF", 4);
    PutLe(h + 4, 36 + s.wavBytes, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, s.format.formatTag, 2);
    PutLe(h + 22, s.format.channels, 2);
    PutLe(h + 24, s.format.samplesPerSec, 4);
    PutLe(h + 28, s.format.avgBytesPerSec, 4);
    PutLe(h + 32, s.format.blockAlign, 2);
    PutLe(h + 34, s.format.bitsPerSample, 2);
    std::memcpy(h + 36, "data", 4);
    PutLe(h + 40, s.wavBytes, 4);
    std::fseek(s.wav, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, s.wav);
    std::fseek(s.wav, 0, SEEK_END);
    std::fflush(s.wav);
}

void KeepLocked(NullSoundState& s, const uint8_t* data, uint32_t bytes)
{
    const size_t room = s.config.captureLimitBytes - std::min<size_t>(s.capture.size(), s.config.captureLimitBytes);
    s.capture.insert(s.capture.end(), data, data + std::min<size_t>(room, bytes));
    if (s.wav && std::fwrite(data, 1, bytes, s.wav) == bytes)
        s.wavBytes += bytes;
}

// Pulls `bytes` in chunks; keeps what was played. Called with s.mutex not held.
// Returns false when nothing was playing.
bool PullAndKeep(NullSoundState& s, uint32_t bytes)
{
    bool any = false;
    for (uint32_t done = 0; done < bytes;) {
        const uint32_t n = std::min(bytes - done, static_cast<uint32_t>(s.chunk.size()));
        const bool playing = s.pull(s.context, s.chunk.data(), n);
        if (playing) {
            std::lock_guard<std::mutex> lock(s.mutex);
            KeepLocked(s, s.chunk.data(), n);
        }
        any = any || playing;
        done += n;
    }
    return any;
}

void ClockThread(NullSoundState* s)
{
    // Its capture file is written here: a file-size limit fails the write.
    BlockWriteSignalsInThisThread();
    using clock = std::chrono::steady_clock;
    bool running = false; // a buffer played at the last pull
    clock::time_point start;
    uint64_t taken = 0;
    std::unique_lock<std::mutex> lock(s->mutex);
    while (!s->quit) {
        if (running)
            s->wakeUp.wait_for(lock, std::chrono::milliseconds(kTickMs), [s] { return s->quit; });
        else
            s->wakeUp.wait(lock, [s] { return s->quit || s->woken; });
        if (s->quit)
            break;
        if (s->woken || !running) {
            s->woken = false;
            running = true;
            start = clock::now();
            taken = 0;
        }
        if (s->stalled || !s->streaming) {
            start = clock::now();
            taken = 0;
            continue;
        }
        const WaveFormat f = s->format;
        const double seconds = std::chrono::duration<double>(clock::now() - start).count() * s->config.clockRate;
        uint64_t due = static_cast<uint64_t>(seconds * f.avgBytesPerSec);
        due -= due % f.blockAlign;
        if (due <= taken)
            continue;
        // After a long pause of this thread, play on instead of rushing a backlog.
        const uint64_t most = f.avgBytesPerSec / 4;
        const uint32_t bytes = static_cast<uint32_t>(std::min<uint64_t>(due - taken, most - most % f.blockAlign));
        taken = due;
        lock.unlock();
        running = PullAndKeep(*s, bytes);
        lock.lock();
    }
}

NullSoundState* Self(SoundBackendState* state) { return reinterpret_cast<NullSoundState*>(state); }

int NullOpen(const SoundConfig& config, SoundPull pull, void* context, SoundBackendState** state)
{
    *state = nullptr;
    auto* s = new (std::nothrow) NullSoundState;
    if (!s)
        return kSoundOutOfMemory;
    s->pull = pull;
    s->context = context;
    try {
        s->config = config;
        if (!(s->config.clockRate > 0.0))
            s->config.clockRate = 1.0;
        s->chunk.assign(kChunkBytes, 0);
        s->capture.reserve(config.captureLimitBytes);
        if (!config.manualClock)
            s->clock = std::thread(ClockThread, s);
    } catch (const std::exception&) {
        delete s;
        return kSoundOutOfMemory;
    }
    if (!config.captureWavPath.empty()) {
        s->wav = std::fopen(config.captureWavPath.c_str(), "wb");
        if (s->wav) {
            std::lock_guard<std::mutex> lock(s->mutex);
            WriteWavHeaderLocked(*s);
        }
    }
    *state = reinterpret_cast<SoundBackendState*>(s);
    return kSoundOk;
}

void NullClose(SoundBackendState* state)
{
    NullSoundState* s = Self(state);
    if (!s)
        return;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->quit = true;
    }
    s->wakeUp.notify_all();
    if (s->clock.joinable())
        s->clock.join();
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->wav) {
            WriteWavHeaderLocked(*s);
            std::fclose(s->wav);
            s->wav = nullptr;
        }
    }
    delete s;
}

int NullStartStream(SoundBackendState* state, const WaveFormat& format)
{
    NullSoundState* s = Self(state);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->streaming && !(s->format == format)) {
        // What was kept was in the old format; a capture holds one format only.
        s->capture.clear();
        s->wavBytes = 0;
        if (s->wav) {
            std::fclose(s->wav);
            s->wav = std::fopen(s->config.captureWavPath.c_str(), "wb");
        }
    }
    s->format = format;
    s->streaming = true;
    WriteWavHeaderLocked(*s);
    return kSoundOk;
}

void NullWake(SoundBackendState* state)
{
    NullSoundState* s = Self(state);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->woken = true;
    }
    s->wakeUp.notify_all();
}

void NullStall(SoundBackendState* state, bool stalled)
{
    NullSoundState* s = Self(state);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->stalled = stalled;
        s->woken = true;
    }
    s->wakeUp.notify_all();
}

uint32_t NullAdvance(SoundBackendState* state, uint32_t bytes)
{
    NullSoundState* s = Self(state);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        if (!s->config.manualClock || s->stalled || !s->streaming)
            return 0;
        bytes -= bytes % s->format.blockAlign;
    }
    PullAndKeep(*s, bytes);
    return bytes;
}

void NullCaptured(SoundBackendState* state, std::vector<uint8_t>* out, bool clear)
{
    NullSoundState* s = Self(state);
    std::lock_guard<std::mutex> lock(s->mutex);
    if (out) {
        try {
            *out = s->capture;
        } catch (const std::bad_alloc&) {
            out->clear(); // no memory for a copy: nothing to show
        }
    }
    if (clear)
        s->capture.clear();
}

} // namespace

const SoundBackendOps kNullSoundBackend = {
    .name = "null",
    .kind = SoundKind::Null,
    .open = NullOpen,
    .close = NullClose,
    .startStream = NullStartStream,
    .wake = NullWake,
};

namespace {

// The null device's state while it is the process's output, else null; the mixer
// `output` holds keeps it alive.
SoundBackendState* NullOutputState(const std::shared_ptr<SoundMixer>& output)
{
    return output && &output->Ops() == &kNullSoundBackend ? output->State() : nullptr;
}

} // namespace

void StallSoundOutput(bool stalled)
{
    const auto output = CurrentSoundOutput();
    if (SoundBackendState* state = NullOutputState(output))
        NullStall(state, stalled);
}

uint32_t NullSoundAdvance(uint32_t bytes)
{
    const auto output = CurrentSoundOutput();
    SoundBackendState* state = NullOutputState(output);
    return state ? NullAdvance(state, bytes) : 0;
}

std::vector<uint8_t> NullSoundCaptured()
{
    std::vector<uint8_t> captured;
    const auto output = CurrentSoundOutput();
    if (SoundBackendState* state = NullOutputState(output))
        NullCaptured(state, &captured, false);
    return captured;
}

void NullSoundClearCapture()
{
    const auto output = CurrentSoundOutput();
    if (SoundBackendState* state = NullOutputState(output))
        NullCaptured(state, nullptr, true);
}

} // namespace platform
