// VOL header fields read with a bounded bit reader.
#include "tools/streamgen/Mpeg4Syntax.h"

namespace streamgen {

namespace {

// Reads big-endian bits; reading past the end sets a sticky failure and gives zeros.
class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_data(data), m_bits(size * 8) {}
    // Counts above 32 are allowed for skipping: earlier bits shift out of the value while the
    // position still advances by the full count.
    uint32_t Read(int count)
    {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i) {
            value <<= 1;
            if (m_pos < m_bits)
                value |= (m_data[m_pos >> 3] >> (7 - (m_pos & 7))) & 1;
            else
                m_failed = true;
            ++m_pos;
        }
        return value;
    }
    bool Failed() const { return m_failed; }

private:
    const uint8_t* m_data;
    size_t m_bits;
    size_t m_pos = 0;
    bool m_failed = false;
};

} // namespace

// Writing the bound as i + 2 < size keeps it right for sizes below 3, where a subtraction would
// wrap. A prefix may be found with no code byte after it, so callers must check at + 3 themselves.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from)
{
    for (size_t i = from; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    return size;
}

int TimeIncrementBits(uint32_t resolution)
{
    // 25 gives 5 bits, since 16 is too few and 32 is enough; 30000 gives 15. The 64-bit shift
    // stays correct up to the limit of 32.
    int bits = 1;
    while (bits < 32 && (uint64_t{1} << bits) < resolution)
        ++bits;
    return bits;
}

// Fields are read strictly in order, because many widths and presences depend on earlier values. A
// skipped field still has to be consumed or everything after it shifts.
bool ParseVolHeader(const uint8_t* data, size_t size, VolInfo& out)
{
    size_t at = FindStartCode(data, size, 0);
    while (at + 3 < size && (data[at + 3] & 0xF0) != 0x20)
        at = FindStartCode(data, size, at + 3);
    if (at + 3 >= size)
        return false;
    BitReader bits(data + at + 4, size - at - 4);
    VolInfo vol;
    bits.Read(1); // random_accessible_vol
    vol.videoObjectTypeIndication = static_cast<int>(bits.Read(8));
    // Without the identifier verid stays 1, which later selects the one-bit sprite field and
    // leaves out the version 2 bits.
    if (bits.Read(1)) { // is_object_layer_identifier
        vol.verid = static_cast<int>(bits.Read(4));
        bits.Read(3);
    }
    if (bits.Read(4) == 15) // aspect_ratio_info: extended PAR
        bits.Read(16);
    if (bits.Read(1)) { // vol_control_parameters
        bits.Read(2);   // chroma_format
        vol.lowDelay = bits.Read(1) != 0;
        if (bits.Read(1)) // vbv_parameters
            bits.Read(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
    vol.shape = static_cast<int>(bits.Read(2));
    if (vol.shape == 3 && vol.verid != 1)
        bits.Read(4);
    bits.Read(1); // marker
    vol.timeIncrementResolution = bits.Read(16);
    bits.Read(1);
    // The width must be known before the fixed increment is read, as that field has just this many
    // bits.
    vol.timeIncrementBits = TimeIncrementBits(vol.timeIncrementResolution);
    vol.fixedVopRate = bits.Read(1) != 0;
    if (vol.fixedVopRate)
        vol.fixedVopTimeIncrement = bits.Read(vol.timeIncrementBits);
    if (vol.shape != 2) {
        if (vol.shape == 0) {
            bits.Read(1);
            vol.width = static_cast<int>(bits.Read(13));
            bits.Read(1);
            vol.height = static_cast<int>(bits.Read(13));
            bits.Read(1);
        }
        vol.interlaced = bits.Read(1) != 0;
        bits.Read(1); // obmc_disable
        vol.spriteEnable = static_cast<int>(bits.Read(vol.verid == 1 ? 1 : 2));
        // With sprites enabled, parsing stops here, so not8Bit and quantType keep their defaults.
        if (vol.spriteEnable == 0) {
            if (vol.verid != 1 && vol.shape != 0)
                bits.Read(1); // sadct_disable
            vol.not8Bit = bits.Read(1) != 0;
            if (vol.not8Bit)
                bits.Read(8);
            if (vol.shape == 3)
                bits.Read(3);
            vol.quantType = static_cast<int>(bits.Read(1));
        }
    }
    // One check is enough because a read past the end stays recorded. out is assigned only on
    // success, so a failed parse leaves the caller's value alone.
    if (bits.Failed() || vol.timeIncrementResolution == 0)
        return false;
    out = vol;
    return true;
}

int FirstVopCodingType(const uint8_t* data, size_t size)
{
    // The coding type is the top two bits of the byte after the start code, so that byte must
    // exist too: 0x50 gives 1, a P picture.
    for (size_t at = FindStartCode(data, size, 0); at + 4 < size; at = FindStartCode(data, size, at + 3))
        if (data[at + 3] == kVopStartCode)
            return data[at + 4] >> 6;
    return -1;
}

} // namespace streamgen
