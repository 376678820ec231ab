// Header layer of the MPEG-4 decoder: start-code search and the accept/reject rules
// for visual object, VOL and VOP headers.
#include "video/Mpeg4Headers.h"

#include "video/BitWriter.h"

namespace {

// video_object_layer_shape
constexpr uint32_t kRectangular = 0, kBinaryOnly = 2, kGrayscale = 3;

// A quantiser matrix as the standard lays it down: up to 64 8-bit values, a 0
// ending the list early.
void SkipQuantMatrix(BitReader& reader)
{
    // The ending 0 is consumed as well. A full list of 64 values has no 0 after it, so the count
    // alone must stop the loop.
    for (int i = 0; i < 64; ++i) {
        if (reader.Read(8) == 0)
            break;
    }
}

} // namespace

int TimeIncrementBits(uint32_t resolution)
{
    // Resolution 1 would give 0 bits below, and resolution 0 would wrap to the largest uint32_t
    // and give 32.
    if (resolution <= 1)
        return 1;
    int bits = 0;
    // Counts the bits of the largest increment, resolution - 1: for 25 that is 24, or 11000 in
    // binary, so 5 bits; for 16 it is 15, so 4 bits.
    for (uint32_t v = resolution - 1; v != 0; v >>= 1)
        ++bits;
    return bits;
}

int IntraDcThreshold(int intraDcVlcThr)
{
    // Code 7 means the DC always comes with the AC coefficients: no quantiser is below 1.
    static constexpr int kThresholds[8] = {32, 13, 15, 17, 19, 21, 23, 1};
    // The mask keeps the index inside the table for any argument. Code 0 gives 32, above the
    // largest 5-bit quantiser of 31, so the DC then has its own code at every quantiser.
    return kThresholds[intraDcVlcThr & 7];
}

bool SkipModuloTimeBase(BitReader& reader)
{
    while (reader.ReadBit() != 0) {
        // Tested only after a 1-bit; a 0-bit ends the run with success without asking.
        if (reader.Exhausted())
            return false;
    }
    return true;
}

VopTimeRead ReadVopTime(BitReader& reader, int64_t availableBits, uint32_t timeResolution, uint32_t maxSeconds,
                        VopTime& time)
{
    // The limit is a linear position fixed at entry, and each read below is preceded by a check
    // against it, so kNeedMore is returned before a field is read past the available bits. `time`
    // may be partly filled when the result is not kRead.
    const int64_t end = reader.LinearPosition() + availableBits;
    auto has = [&](int64_t bits) { return reader.LinearPosition() + bits <= end; };
    // Two bits of coding type and the first bit of modulo_time_base, which the loop reads before
    // it checks again.
    if (!has(3))
        return VopTimeRead::kNeedMore;
    time.codingType = int(reader.Read(2));
    time.seconds = 0;
    while (reader.ReadBit() != 0) {
        // Tested ahead of the remaining bits, so a run that is already too long is invalid even if
        // the data ends there; waiting for more could not mend it.
        if (++time.seconds > maxSeconds)
            return VopTimeRead::kInvalid;
        if (!has(1))
            return VopTimeRead::kNeedMore;
    }
    if (timeResolution == 0)
        return VopTimeRead::kInvalid;
    const int bits = TimeIncrementBits(timeResolution);
    // The increment and the marker bit on each side of it are asked for together. With resolution
    // 25 that is 5 + 2 = 7 bits.
    if (!has(bits + 2))
        return VopTimeRead::kNeedMore;
    const bool markerBefore = reader.ReadBit() != 0;
    time.increment = reader.Read(bits);
    const bool markerAfter = reader.ReadBit() != 0;
    // The field can hold more than the resolution allows: 5 bits reach 31, but with resolution 25
    // only 0 to 24 are valid.
    return markerBefore && markerAfter && time.increment < timeResolution ? VopTimeRead::kRead : VopTimeRead::kInvalid;
}

bool ParseVisualObjectHeader(BitReader& reader)
{
    if (reader.ReadBit()) { // is_visual_object_identified
        reader.Skip(4);     // visual_object_verid
        reader.Skip(3);     // visual_object_priority
    }
    if (reader.Read(4) != 1)
        return false;           // visual_object_type: video only
    // These fields are not kept. They are read because the optional ones decide how far the reader
    // has to move.
    if (reader.ReadBit()) {     // video_signal_type
        reader.Skip(3);         // video_format
        reader.Skip(1);         // video_range
        if (reader.ReadBit()) { // colour_description
            reader.Skip(8);
            reader.Skip(8);
            reader.Skip(8);
        }
    }
    return true;
}

bool ParseVolHead(BitReader& reader, VolHead& head)
{
    reader.Skip(1); // random_accessible_vol
    const uint32_t typeIndication = reader.Read(8);
    if (typeIndication != 0 && typeIndication != 1 && typeIndication != 3 && typeIndication != 4)
        return false;
    // A header without an identifier counts as version 1. The version matters later because it
    // changes which fields are present and how wide they are.
    head.verid = 1;
    if (reader.ReadBit()) { // is_object_layer_identifier
        head.verid = reader.Read(4);
        reader.Skip(3); // video_object_layer_priority
    }
    if (reader.Read(4) == 15) { // aspect_ratio_info: extended PAR
        reader.Skip(8);
        reader.Skip(8);
    }
    if (reader.ReadBit()) {     // vol_control_parameters
        reader.Skip(2);         // chroma_format
        reader.Skip(1);         // low_delay
        if (reader.ReadBit()) { // vbv_parameters
            // Field widths in stream order, 79 bits in total; the single bits are markers between
            // the parts.
            static constexpr int kVbvFields[] = {15, 1, 15, 1, 15, 1, 3, 11, 1, 15, 1};
            for (int bits : kVbvFields)
                reader.Skip(bits);
        }
    }
    head.shape = reader.Read(2);
    if (head.shape == kGrayscale && head.verid != 1)
        reader.Skip(4); // shape extension
    reader.Skip(1);     // marker_bit
    head.timeResolution = reader.Read(16);
    reader.Skip(1); // marker_bit
    head.fixedRate = reader.ReadBit() != 0;
    // The increment is present only at a fixed rate, and its width comes from the resolution just
    // read, so the two must be read in this order.
    head.fixedIncrement = head.fixedRate ? reader.Read(TimeIncrementBits(head.timeResolution)) : 0;
    return true;
}

bool ParseVolHeader(BitReader& reader, uint32_t& rememberedTimeResolution)
{
    VolHead head;
    if (!ParseVolHead(reader, head))
        return false;
    // Stored before the remaining checks, so a header refused further down has still changed the
    // width with which later VOPs read their time increment.
    rememberedTimeResolution = head.timeResolution;
    const uint32_t verid = head.verid;
    const uint32_t shape = head.shape;
    // This shape has a short header with no size or coding tools. It is also the one way for a
    // version other than 1 to be accepted, since the long form below refuses those.
    if (shape == kBinaryOnly) {
        if (verid != 1 && reader.ReadBit())
            return false; // scalability
        reader.Skip(1);   // resync_marker_disable
        return true;
    }
    // Only a rectangular layer carries its size here, so only then can it be compared with the
    // fixed picture size.
    if (shape == kRectangular) {
        reader.Skip(1);
        const uint32_t width = reader.Read(13);
        reader.Skip(1);
        const uint32_t height = reader.Read(13);
        reader.Skip(1);
        if (width != FixedStreamParameters::kWidth || height != FixedStreamParameters::kHeight)
            return false;
    }
    reader.Skip(1); // interlaced: decoded progressive anyway
    if (reader.ReadBit() == 0)
        return false; // obmc_disable must be 1
    // The field is one bit in version 1 and two in later ones; reading the wrong width would shift
    // everything after it.
    if (reader.Read(verid == 1 ? 1 : 2) != 0)
        return false; // sprite_enable
    if (verid != 1 && shape != kRectangular)
        reader.Skip(1);     // sadct_disable
    if (reader.ReadBit()) { // not_8_bit
        // The fields are passed over although the header is refused, because a false result leaves
        // the reader's position as the point of the abort.
        reader.Skip(4);     // quant_precision
        reader.Skip(4);     // bits_per_pixel
        return false;
    }
    if (shape == kGrayscale) {
        reader.Skip(1);
        reader.Skip(1);
        reader.Skip(1);
        return false;
    }
    // Each of the two matrices has its own load flag, and a matrix is in the stream only when its
    // flag is 1.
    if (reader.ReadBit()) { // quant_type: read past, never used for decoding
        if (reader.ReadBit())
            SkipQuantMatrix(reader);
        if (reader.ReadBit())
            SkipQuantMatrix(reader);
    }
    if (verid != 1) {
        reader.Skip(1); // quarter_sample
        return false;
    }
    if (reader.ReadBit() == 0)
        return false;       // complexity_estimation_disable must be 1
    reader.Skip(1);         // resync_marker_disable
    if (reader.ReadBit()) { // data_partitioned
        reader.Skip(1);     // reversible_vlc
        return false;
    }
    if (reader.ReadBit())
        return false; // scalability
    return true;
}

bool ParseVopHeader(BitReader& reader, uint32_t rememberedTimeResolution, VopHeader& vop)
{
    // Fields that this header does not carry keep what `vop` held before, so the caller should
    // pass a fresh VopHeader, as SearchHeaders does.
    vop.codingType = int(reader.Read(2));
    if (!SkipModuloTimeBase(reader))
        return false;
    // Marker bits are passed over without a test here, unlike in ReadVopTime, which reports a 0
    // marker as invalid.
    reader.Skip(1); // marker_bit
    // As wide as the VOL's resolution asks; a resolution of 0 fails the header after
    // 16 bits, the width before any VOL.
    if (rememberedTimeResolution != 0)
        vop.timeIncrementBits = TimeIncrementBits(rememberedTimeResolution);
    vop.timeIncrementLinear = reader.LinearPosition();
    vop.timeIncrement = reader.Read(vop.timeIncrementBits);
    if (rememberedTimeResolution == 0)
        return false;
    reader.Skip(1);              // marker_bit
    // An uncoded VOP ends here. Its coding type is replaced, and the quantiser and fcode positions
    // stay at -1 as no such fields exist.
    if (reader.ReadBit() == 0) { // vop_coded
        vop.codingType = kVopNotCoded;
        return true;
    }
    if (vop.codingType == kVopP)
        vop.roundingType = int(reader.ReadBit());
    vop.intraDcVlcThr = int(reader.Read(3));
    // Taken before the read, so it points at the first bit of the field. It still marks the coded
    // field when a 0 is raised to 1 below.
    vop.quantLinear = reader.LinearPosition();
    vop.quant = int(reader.Read(FixedStreamParameters::kQuantBits));
    if (vop.quant == 0)
        vop.quant = 1;
    if (vop.codingType != kVopI) {
        vop.fcodeLinear = reader.LinearPosition();
        vop.fcodeForward = int(reader.Read(3));
    }
    if (vop.codingType == kVopB)
        vop.fcodeBackward = int(reader.Read(3));
    return true;
}

bool SearchHeaders(BitReader& reader, int64_t length, uint32_t& rememberedTimeResolution, VopHeader& vop)
{
    for (;;) {
        reader.AlignToByte();
        // The end is tested on whole bytes after aligning, before each look ahead, so data without
        // a VOP ends with false.
        if (reader.Position() / 8 >= length)
            return false;
        const uint32_t bits = reader.Peek(32);
        // Without a start code the search moves one byte and tries again, which also carries it
        // over user data and leftover header bytes.
        if (!start_code::IsStartCode(bits)) {
            reader.Skip(8);
            continue;
        }
        const int64_t startLinear = reader.LinearPosition();
        // The order of these tests matters: bits is at least 0x100 here, so this branch means
        // 0x100 to 0x11F and the next one 0x120 to 0x12F.
        if (bits <= start_code::kVideoObjectLast) {
            reader.Skip(32);
        } else if (bits <= start_code::kVolLast) {
            reader.Skip(32);
            // A resolution read here reaches the VOP header later in this call and, through the
            // reference, those of later calls.
            if (!ParseVolHeader(reader, rememberedTimeResolution))
                return false;
        } else if (bits == start_code::kVisualObjectSequence) {
            reader.Skip(32);
            reader.Skip(8); // profile_and_level_indication
        } else if (bits == start_code::kVisualObjectSequenceEnd || bits == start_code::kUserData) {
            reader.Skip(32); // user data bytes are passed over one by one afterwards
        } else if (bits == start_code::kGroupOfVop) {
            reader.Skip(32);
            // The three skips take 20 bits and end inside a byte; aligning at the top of the loop
            // passes the rest.
            reader.Skip(18); // time_code
            reader.Skip(1);  // closed_gov
            reader.Skip(1);  // broken_link
        } else if (bits == start_code::kVisualObject) {
            reader.Skip(32);
            if (!ParseVisualObjectHeader(reader))
                return false;
        } else if (bits == start_code::kVop) {
            reader.Skip(32);
            // Clears what an earlier VOP left, so optional fields fall back to their defaults.
            vop = VopHeader{};
            vop.startLinear = startLinear;
            return ParseVopHeader(reader, rememberedTimeResolution, vop);
        } else {
            return false; // a start code this decoder does not take (system codes included)
        }
    }
}

void WriteFixedVolHeader(BitWriter& w)
{
    // The fields must stay in the order and widths that ParseVolHeader reads, as there is no other
    // framing; one field too many or too few shifts all that follow.
    w.PutStartCode(start_code::kVolFirst);
    w.Put(0, 1); // random_accessible_vol
    w.Put(1, 8); // video_object_type_indication: simple object
    // Leaving the identifier out means version 1, which is why sprite_enable below is one bit wide
    // and no quarter_sample is written.
    w.Put(0, 1); // is_object_layer_identifier (verid 1)
    w.Put(1, 4); // aspect_ratio_info: square pixels
    w.Put(1, 1); // vol_control_parameters
    w.Put(1, 2); // chroma_format 4:2:0
    w.Put(1, 1); // low_delay: every VOP is shown as it is decoded
    w.Put(0, 1); // vbv_parameters
    w.Put(FixedStreamParameters::kShape, 2);
    w.Put(1, 1);                                       // marker
    // A resolution of 65535 makes the time increment 16 bits wide, which matches
    // kTimeIncrementBits.
    w.Put(FixedStreamParameters::kTimeResolution, 16); // vop_time_increment_resolution
    w.Put(1, 1);                                       // marker
    // With 0 here no fixed increment may follow; the next bit is the marker ahead of the width.
    w.Put(0, 1);                                       // fixed_vop_rate
    w.Put(1, 1);
    w.Put(FixedStreamParameters::kWidth, 13);
    w.Put(1, 1);
    w.Put(FixedStreamParameters::kHeight, 13);
    w.Put(1, 1);
    w.Put(FixedStreamParameters::kInterlaced, 1);
    w.Put(1, 1); // obmc_disable
    w.Put(0, 1); // sprite_enable
    w.Put(0, 1); // not_8_bit
    // The value 0 has no matrix flags after it. A quantiser type of 1 would need both flags
    // written here.
    w.Put(FixedStreamParameters::kQuantType, 1);
    w.Put(1, 1); // complexity_estimation_disable
    w.Put(0, 1); // resync_marker_disable: video packets may come
    w.Put(0, 1); // data_partitioned
    w.Put(FixedStreamParameters::kScalability, 1);
    w.PutStuffing();
}
