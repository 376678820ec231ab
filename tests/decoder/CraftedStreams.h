// Small hand-made MPEG-4 bitstreams for the decoder's edge cases: VOL and VOP headers
// with chosen fields, and macroblock data for plain grey pictures.
#pragma once

#include <cstdint>
#include <vector>

#include "video/BitWriter.h"

namespace decoder_test {

// Appends bits to a growing byte vector.
class StreamBuilder {
public:
    StreamBuilder() : m_bytes(1 << 20), m_writer(m_bytes.data(), m_bytes.size()) {}
    BitWriter& w() { return m_writer; }
    int64_t BitPosition() const { return m_writer.BitPosition(); }
    std::vector<uint8_t> Bytes()
    {
        m_writer.Flush();
        return std::vector<uint8_t>(m_bytes.begin(), m_bytes.begin() + long(m_writer.ByteCount()));
    }

private:
    std::vector<uint8_t> m_bytes;
    BitWriter m_writer;
};

struct VolFields {
    int typeIndication = 1;
    int verid = 1; // written with is_object_layer_identifier when not 1
    int shape = 0;
    int timeResolution = 50000;
    int width = 352;
    int height = 288;
    int interlaced = 0;
    int obmcDisable = 1;
    int quantType = 0;
    bool intraMatrix = false; // with quantType 1: load an intra matrix (ended early by a 0)
    bool interMatrix = false; // with quantType 1: load a full inter matrix
    int complexityDisable = 1;
    int dataPartitioned = 0;
    int scalability = 0;
};

void WriteVol(BitWriter& w, const VolFields& f);

struct VopFields {
    int codingType = 0;
    int moduloOnes = 0; // 1-bits of modulo_time_base
    int timeIncrementBits = 16;
    int vopCoded = 1;
    int intraDcVlcThr = 0;
    int quant = 4;
    int fcode = 1;
    uint32_t timeIncrement = 0;
    int markerAfterIncrement = 1;
};

// The VOP header from its start code to vop_fcode (as far as the coding type has one).
void WriteVopHeader(BitWriter& w, const VopFields& f);

// One intra macroblock with no AC coefficients and DC differential 0 in every block
// (a grey picture when all 396 are such): 22 bits.
void WriteGreyIntraMacroblock(BitWriter& w);
// A whole grey I-VOP body (396 such macroblocks).
void WriteGreyIntraMacroblocks(BitWriter& w);
// One not-coded P-VOP macroblock.
inline void WriteNotCodedMacroblock(BitWriter& w) { w.Put(1, 1); }

} // namespace decoder_test
