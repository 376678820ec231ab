// What the fuzz targets share for reading their input and for failing: a reader that
// takes the input front to back (every value past its end is 0), and a check that
// aborts, which libFuzzer and the replay programs report as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzinput {

inline void Check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint32_t Byte() { return at < size ? data[at++] : 0u; }
    uint32_t U16()
    {
        const uint32_t low = Byte();
        return low | (Byte() << 8);
    }
    int32_t S16() { return static_cast<int16_t>(U16()); }
    uint64_t U64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t{Byte()} << (8 * i);
        return v;
    }
};

} // namespace fuzzinput
