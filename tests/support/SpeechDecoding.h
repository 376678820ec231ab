// The PCM an intake should queue for multiplexed G.723.1 frames.
#pragma once

#include <cstdint>
#include <vector>

namespace test_support {

// The 24-byte frames through a fresh decoder, as the intake's starts: 240 samples each.
std::vector<uint8_t> DecodeSpeech(const std::vector<uint8_t>& frames);

} // namespace test_support
