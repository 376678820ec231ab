// Test knobs of the null sound device. Each acts on the process's sound output when
// that is the null device (SoundKind::Null) and does nothing otherwise.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The output stops taking bytes (cursors freeze) until resumed.
void StallSoundOutput(bool stalled);
// With a manual clock (SoundConfig::manualClock): the output takes `bytes` now, on the
// calling thread. The bytes taken; 0 without a null device.
uint32_t NullSoundAdvance(uint32_t bytes);
// Everything captured so far (empty when no memory for the copy), and forgetting it.
std::vector<uint8_t> NullSoundCaptured();
void NullSoundClearCapture();

} // namespace platform
