// Writers for the hand-made test bitstreams.
#include "CraftedStreams.h"

namespace decoder_test {

// Fields go out unchecked, so a test can form a header the decoder must refuse. A verid other than
// 1 changes the layout in three places that must agree: the identifier block here, a 2-bit
// sprite_enable and the quarter_sample bit.
void WriteVol(BitWriter& w, const VolFields& f)
{
    w.PutStartCode(0x120);
    w.Put(0, 1);
    w.Put(uint32_t(f.typeIndication), 8);
    if (f.verid != 1) {
        w.Put(1, 1);
        w.Put(uint32_t(f.verid), 4);
        w.Put(1, 3);
    } else {
        w.Put(0, 1);
    }
    w.Put(1, 4); // aspect ratio
    w.Put(0, 1); // no vol_control_parameters
    w.Put(uint32_t(f.shape), 2);
    w.Put(1, 1);
    w.Put(uint32_t(f.timeResolution), 16);
    w.Put(1, 1);
    w.Put(0, 1); // fixed_vop_rate
    if (f.shape == 0) {
        w.Put(1, 1);
        w.Put(uint32_t(f.width), 13);
        w.Put(1, 1);
        w.Put(uint32_t(f.height), 13);
        w.Put(1, 1);
    }
    w.Put(uint32_t(f.interlaced), 1);
    w.Put(uint32_t(f.obmcDisable), 1);
    w.Put(0, f.verid == 1 ? 1 : 2); // sprite_enable
    w.Put(0, 1);                    // not_8_bit
    w.Put(uint32_t(f.quantType), 1);
    if (f.quantType) {
        w.Put(f.intraMatrix ? 1 : 0, 1);
        if (f.intraMatrix) {
            // Ten values, 8 to 17; the 0 after them stands in for the other 54.
            for (int i = 0; i < 10; ++i)
                w.Put(uint32_t(8 + i), 8);
            w.Put(0, 8); // ends the list early
        }
        w.Put(f.interMatrix ? 1 : 0, 1);
        if (f.interMatrix) {
            for (int i = 0; i < 64; ++i)
                w.Put(uint32_t(16 + i / 4), 8);
        }
    }
    if (f.verid != 1)
        w.Put(0, 1); // quarter_sample
    w.Put(uint32_t(f.complexityDisable), 1);
    w.Put(0, 1); // resync_marker_disable
    w.Put(uint32_t(f.dataPartitioned), 1);
    if (f.dataPartitioned)
        w.Put(0, 1);
    w.Put(uint32_t(f.scalability), 1);
    w.PutStuffing();
}

// With 16 increment bits and no modulo ones, an I-VOP header takes 62 bits, P 66, B 68 and a
// not-coded one 54; each modulo one adds a bit.
void WriteVopHeader(BitWriter& w, const VopFields& f)
{
    w.PutStartCode(0x1B6);
    w.Put(uint32_t(f.codingType), 2);
    for (int i = 0; i < f.moduloOnes; ++i)
        w.Put(1, 1);
    w.Put(0, 1);
    w.Put(1, 1);
    // The width must be what the VOL's time resolution implies, 16 bits for 50000, or every later
    // field is misread.
    w.Put(f.timeIncrement, f.timeIncrementBits);
    w.Put(uint32_t(f.markerAfterIncrement), 1);
    w.Put(uint32_t(f.vopCoded), 1);
    if (!f.vopCoded)
        return;
    if (f.codingType == 1)
        w.Put(0, 1); // rounding
    w.Put(uint32_t(f.intraDcVlcThr), 3);
    w.Put(uint32_t(f.quant), 5);
    if (f.codingType != 0)
        w.Put(uint32_t(f.fcode), 3);
    // The backward fcode stays 1 whatever f.fcode is.
    if (f.codingType == 2)
        w.Put(1, 3);
}

// Fits I-VOPs only, as no not_coded bit comes first. The bits are 1 + 1 + 4 + 4 * 3 + 2 * 2 = 22.
void WriteGreyIntraMacroblock(BitWriter& w)
{
    w.Put(1, 1);      // mcbpc: intra, cbpc 0
    w.Put(0, 1);      // ac_pred_flag
    w.Put(0b0011, 4); // cbpy 0
    for (int b = 0; b < 4; ++b)
        w.Put(0b011, 3); // luma dc size 0
    w.Put(0b11, 2);      // chroma dc size 0
    w.Put(0b11, 2);
}

void WriteGreyIntraMacroblocks(BitWriter& w)
{
    // 22 x 18 macroblocks cover 352x288. Their 8712 bits are 1089 whole bytes, so the header alone
    // decides the final bit alignment.
    for (int i = 0; i < 396; ++i)
        WriteGreyIntraMacroblock(w);
}

} // namespace decoder_test
