// The macroblock-layer code tables, built at compile time from the code lists of the
// MPEG-4 Visual standard (MCBPC, CBPY, DC size, motion code and TCOEF tables).
#include "video/MacroblockVlc.h"

#include <cstddef>

namespace mb_vlc {
namespace {

// Expands short lists of prefix codes into arrays indexed directly by the next bits of the stream,
// so that one load finds a code. BuildTable makes the plain tables, while BuildCoefficients turns
// one shared code list into the inter or the intra coefficient table. BuildInterHead and
// BuildMotionPairFcode1 then join entries of finished tables, so kMcbpcInter, kCbpy and
// kMotionCode must be defined ahead of the tables derived from them. A zero length or bit count
// marks an index that gives no whole code, and a conflict inside a code list ends the compilation.
struct Code {
    uint8_t length;
    // The code as a right-aligned number. Its leading zeros exist only through `length`, so {4, 1}
    // and {5, 1} are two different codes.
    uint16_t bits;
    int8_t value;
};

// Fills every index whose leading `length` bits are the code. Two codes claiming one
// index (a list that is not prefix-free) stop the compilation.
template <int kBits, size_t kCount> constexpr std::array<Entry, (1 << kBits)> BuildTable(const Code (&codes)[kCount])
{
    // Starts zeroed, so an index that no code claims keeps length 0, the mark for a pattern of no
    // code.
    std::array<Entry, (1 << kBits)> table{};
    for (const Code& c : codes) {
        // The index bits below the code, which may hold anything. In the 6-bit CBPY table the code
        // 11 has 4 spare bits, so it starts at 3 << 4 = 48 and fills 48 to 63. A code longer than
        // kBits would make the shift negative, which a constant expression does not allow.
        const int spare = kBits - c.length;
        const int first = c.bits << spare;
        for (int i = 0; i < (1 << spare); ++i) {
            // A filled entry has a length of at least 1, so a nonzero length means that another
            // code already owns this index. Reaching the throw makes the initialiser no constant
            // expression.
            if (table[first + i].length != 0)
                throw "codes overlap";
            table[first + i] = Entry{c.length, c.value};
        }
    }
    return table;
}

// Packs both parts into one value: dividing by 4 gives the type back and the low two bits give
// cbpc. The largest, type 4 with cbpc 3, is 19 and fits the int8_t of an entry; kStuffing is
// negative and so cannot collide with a packed value.
constexpr int Mcbpc(int mbType, int cbpc) { return mbType * 4 + cbpc; }

constexpr Code kMcbpcIntraCodes[] = {
    {1, 0b1, Mcbpc(3, 0)},      {3, 0b001, Mcbpc(3, 1)},    {3, 0b010, Mcbpc(3, 2)},
    {3, 0b011, Mcbpc(3, 3)},    {4, 0b0001, Mcbpc(4, 0)},   {6, 0b000001, Mcbpc(4, 1)},
    {6, 0b000010, Mcbpc(4, 2)}, {6, 0b000011, Mcbpc(4, 3)}, {9, 0b000000001, kStuffing},
};

// With these codes index 0 is the one 9-bit pattern left without a code.
constexpr Code kMcbpcInterCodes[] = {
    {1, 0b1, Mcbpc(0, 0)},         {4, 0b0011, Mcbpc(0, 1)},      {4, 0b0010, Mcbpc(0, 2)},
    {6, 0b000101, Mcbpc(0, 3)},    {3, 0b011, Mcbpc(1, 0)},       {7, 0b0000111, Mcbpc(1, 1)},
    {7, 0b0000110, Mcbpc(1, 2)},   {9, 0b000000101, Mcbpc(1, 3)}, {3, 0b010, Mcbpc(2, 0)},
    {7, 0b0000101, Mcbpc(2, 1)},   {7, 0b0000100, Mcbpc(2, 2)},   {8, 0b00000101, Mcbpc(2, 3)},
    {5, 0b00011, Mcbpc(3, 0)},     {8, 0b00000100, Mcbpc(3, 1)},  {8, 0b00000011, Mcbpc(3, 2)},
    {7, 0b0000011, Mcbpc(3, 3)},   {6, 0b000100, Mcbpc(4, 0)},    {9, 0b000000100, Mcbpc(4, 1)},
    {9, 0b000000011, Mcbpc(4, 2)}, {9, 0b000000010, Mcbpc(4, 3)}, {9, 0b000000001, kStuffing},
};

constexpr Code kCbpyCodes[] = {
    {4, 0b0011, 0},   {5, 0b00101, 1}, {5, 0b00100, 2}, {4, 0b1001, 3},   {5, 0b00011, 4}, {4, 0b0111, 5},
    {6, 0b000010, 6}, {4, 0b1011, 7},  {5, 0b00010, 8}, {6, 0b000011, 9}, {4, 0b0101, 10}, {4, 0b1010, 11},
    {4, 0b0100, 12},  {4, 0b1000, 13}, {4, 0b0110, 14}, {2, 0b11, 15},
};

// From size 4 on the code is a single 1 after size - 2 zeros, so its length is size - 1: size 12
// takes 11 bits, the full width of this table.
constexpr Code kDcSizeLumaCodes[] = {
    {3, 0b011, 0}, {2, 0b11, 1}, {2, 0b10, 2}, {3, 0b010, 3}, {3, 0b001, 4}, {4, 1, 5},   {5, 1, 6},
    {6, 1, 7},     {7, 1, 8},    {8, 1, 9},    {9, 1, 10},    {10, 1, 11},   {11, 1, 12},
};

// From size 2 on the length equals the size, so size 12 needs 12 bits, one more than for luma.
constexpr Code kDcSizeChromaCodes[] = {
    {2, 0b11, 0}, {2, 0b10, 1}, {2, 0b01, 2}, {3, 1, 3},   {4, 1, 4},   {5, 1, 5},   {6, 1, 6},
    {7, 1, 7},    {8, 1, 8},    {9, 1, 9},    {10, 1, 10}, {11, 1, 11}, {12, 1, 12},
};

// The values are magnitudes 0 to 32. The sign bit that follows a nonzero one is not part of the
// code, so whoever uses the lengths has to add it.
constexpr Code kMotionCodeCodes[] = {
    {1, 1, 0},    {2, 1, 1},    {3, 1, 2},    {4, 1, 3},    {6, 3, 4},    {7, 5, 5},    {7, 4, 6},
    {7, 3, 7},    {9, 11, 8},   {9, 10, 9},   {9, 9, 10},   {10, 17, 11}, {10, 16, 12}, {10, 15, 13},
    {10, 14, 14}, {10, 13, 15}, {10, 12, 16}, {10, 11, 17}, {10, 10, 18}, {10, 9, 19},  {10, 8, 20},
    {10, 7, 21},  {10, 6, 22},  {10, 5, 23},  {10, 4, 24},  {11, 7, 25},  {11, 6, 26},  {11, 5, 27},
    {11, 4, 28},  {11, 3, 29},  {11, 2, 30},  {12, 3, 31},  {12, 2, 32},
};

// The TCOEF codes (without their sign bit) with the event each means in the inter
// table and in the intra table: last, run, level.
struct CoefficientCode {
    uint8_t length;
    // Eight bits are enough although codes run to 12 bits: the long ones begin with zeros, and the
    // largest 12-bit code is 95.
    uint8_t bits;
    uint8_t inter[3];
    uint8_t intra[3];
};

constexpr CoefficientCode kCoefficientCodes[] = {
    {2, 2, {0, 0, 1}, {0, 0, 1}},     {4, 15, {0, 0, 2}, {0, 0, 3}},    {6, 21, {0, 0, 3}, {0, 0, 6}},
    {7, 23, {0, 0, 4}, {0, 0, 9}},    {8, 31, {0, 0, 5}, {0, 0, 10}},   {9, 37, {0, 0, 6}, {0, 0, 13}},
    {9, 36, {0, 0, 7}, {0, 0, 14}},   {10, 33, {0, 0, 8}, {0, 0, 17}},  {10, 32, {0, 0, 9}, {0, 0, 18}},
    {11, 7, {0, 0, 10}, {0, 0, 21}},  {11, 6, {0, 0, 11}, {0, 0, 22}},  {11, 32, {0, 0, 12}, {0, 0, 23}},
    {3, 6, {0, 1, 1}, {0, 0, 2}},     {6, 20, {0, 1, 2}, {0, 1, 2}},    {8, 30, {0, 1, 3}, {0, 0, 11}},
    {10, 15, {0, 1, 4}, {0, 0, 19}},  {11, 33, {0, 1, 5}, {0, 0, 24}},  {12, 80, {0, 1, 6}, {0, 0, 25}},
    {4, 14, {0, 2, 1}, {0, 1, 1}},    {8, 29, {0, 2, 2}, {0, 0, 12}},   {10, 14, {0, 2, 3}, {0, 0, 20}},
    {12, 81, {0, 2, 4}, {0, 0, 26}},  {5, 13, {0, 3, 1}, {0, 0, 4}},    {9, 35, {0, 3, 2}, {0, 0, 15}},
    {10, 13, {0, 3, 3}, {0, 1, 7}},   {5, 12, {0, 4, 1}, {0, 0, 5}},    {9, 34, {0, 4, 2}, {0, 4, 2}},
    {12, 82, {0, 4, 3}, {0, 0, 27}},  {5, 11, {0, 5, 1}, {0, 2, 1}},    {10, 12, {0, 5, 2}, {0, 2, 4}},
    {12, 83, {0, 5, 3}, {0, 1, 9}},   {6, 19, {0, 6, 1}, {0, 0, 7}},    {10, 11, {0, 6, 2}, {0, 3, 4}},
    {12, 84, {0, 6, 3}, {0, 6, 3}},   {6, 18, {0, 7, 1}, {0, 0, 8}},    {10, 10, {0, 7, 2}, {0, 4, 3}},
    {6, 17, {0, 8, 1}, {0, 3, 1}},    {10, 9, {0, 8, 2}, {0, 8, 2}},    {6, 16, {0, 9, 1}, {0, 4, 1}},
    {10, 8, {0, 9, 2}, {0, 5, 3}},    {7, 22, {0, 10, 1}, {0, 1, 3}},   {12, 85, {0, 10, 2}, {0, 1, 10}},
    {7, 21, {0, 11, 1}, {0, 2, 2}},   {7, 20, {0, 12, 1}, {0, 7, 1}},   {8, 28, {0, 13, 1}, {0, 1, 4}},
    {8, 27, {0, 14, 1}, {0, 3, 2}},   {9, 33, {0, 15, 1}, {0, 0, 16}},  {9, 32, {0, 16, 1}, {0, 1, 5}},
    {9, 31, {0, 17, 1}, {0, 1, 6}},   {9, 30, {0, 18, 1}, {0, 2, 3}},   {9, 29, {0, 19, 1}, {0, 3, 3}},
    {9, 28, {0, 20, 1}, {0, 5, 2}},   {9, 27, {0, 21, 1}, {0, 6, 2}},   {9, 26, {0, 22, 1}, {0, 7, 2}},
    {11, 34, {0, 23, 1}, {0, 1, 8}},  {11, 35, {0, 24, 1}, {0, 9, 2}},  {12, 86, {0, 25, 1}, {0, 2, 5}},
    {12, 87, {0, 26, 1}, {0, 7, 3}},  {4, 7, {1, 0, 1}, {1, 0, 1}},     {9, 25, {1, 0, 2}, {0, 11, 1}},
    {11, 5, {1, 0, 3}, {1, 0, 6}},    {6, 15, {1, 1, 1}, {1, 1, 1}},    {11, 4, {1, 1, 2}, {1, 0, 7}},
    {6, 14, {1, 2, 1}, {1, 2, 1}},    {6, 13, {1, 3, 1}, {0, 5, 1}},    {6, 12, {1, 4, 1}, {1, 0, 2}},
    {7, 19, {1, 5, 1}, {1, 5, 1}},    {7, 18, {1, 6, 1}, {0, 6, 1}},    {7, 17, {1, 7, 1}, {1, 3, 1}},
    {7, 16, {1, 8, 1}, {1, 4, 1}},    {8, 26, {1, 9, 1}, {1, 9, 1}},    {8, 25, {1, 10, 1}, {0, 8, 1}},
    {8, 24, {1, 11, 1}, {0, 9, 1}},   {8, 23, {1, 12, 1}, {0, 10, 1}},  {8, 22, {1, 13, 1}, {1, 0, 3}},
    {8, 21, {1, 14, 1}, {1, 6, 1}},   {8, 20, {1, 15, 1}, {1, 7, 1}},   {8, 19, {1, 16, 1}, {1, 8, 1}},
    {9, 24, {1, 17, 1}, {0, 12, 1}},  {9, 23, {1, 18, 1}, {1, 0, 4}},   {9, 22, {1, 19, 1}, {1, 1, 2}},
    {9, 21, {1, 20, 1}, {1, 10, 1}},  {9, 20, {1, 21, 1}, {1, 11, 1}},  {9, 19, {1, 22, 1}, {1, 12, 1}},
    {9, 18, {1, 23, 1}, {1, 13, 1}},  {9, 17, {1, 24, 1}, {1, 14, 1}},  {10, 7, {1, 25, 1}, {0, 13, 1}},
    {10, 6, {1, 26, 1}, {1, 0, 5}},   {10, 5, {1, 27, 1}, {1, 1, 3}},   {10, 4, {1, 28, 1}, {1, 2, 2}},
    {11, 36, {1, 29, 1}, {1, 3, 2}},  {11, 37, {1, 30, 1}, {1, 4, 2}},  {11, 38, {1, 31, 1}, {1, 15, 1}},
    {11, 39, {1, 32, 1}, {1, 16, 1}}, {12, 88, {1, 33, 1}, {0, 14, 1}}, {12, 89, {1, 34, 1}, {1, 0, 8}},
    {12, 90, {1, 35, 1}, {1, 5, 2}},  {12, 91, {1, 36, 1}, {1, 6, 2}},  {12, 92, {1, 37, 1}, {1, 17, 1}},
    {12, 93, {1, 38, 1}, {1, 18, 1}}, {12, 94, {1, 39, 1}, {1, 19, 1}}, {12, 95, {1, 40, 1}, {1, 20, 1}},
};

constexpr uint8_t kEscapeBits = 0b0000011;

constexpr CoefficientTable BuildCoefficients(bool intra)
{
    CoefficientTable t{};
    // The largest run listed for each last and level. It needs a full pass over the list before
    // the first claim, because escapedRun uses the final maximum. Levels serve only this purpose
    // here and are not stored in the table.
    uint8_t maxRun[2][64]{}; // [last][level]
    for (const CoefficientCode& c : kCoefficientCodes) {
        const uint8_t* e = intra ? c.intra : c.inter;
        if (e[1] > maxRun[e[0]][e[2]])
            maxRun[e[0]][e[2]] = e[1];
    }
    // Gives one code all its indexes in both `lookup` and `escapedRun`, so the two arrays stay in
    // step.
    auto claim = [&t](int length, int bits, Coefficient c, uint8_t escapedRun) {
        const int spare = kCoefficientBits - length;
        for (int i = 0; i < (1 << spare); ++i) {
            const int index = (bits << spare) + i;
            // The escape entry has bits 0, so the event must be tested too, or an overlap with the
            // escape would pass unseen.
            if (t.lookup[index].bits != 0 || t.lookup[index].event != 0)
                throw "codes overlap";
            t.lookup[index] = c;
            t.escapedRun[index] = escapedRun;
        }
    };
    for (const CoefficientCode& c : kCoefficientCodes) {
        const uint8_t* e = intra ? c.intra : c.inter;
        const uint8_t last = e[0] ? kLastEvent : 0;
        // The extra bit is the sign, which lies outside the code and may lie outside the index: a
        // 12-bit code gives 13. For the inter code 10 (last 0, run 0, level 1) the entry takes 3
        // bits, and as the largest run for that last and level is 26, its escapedRun is 0 + 26 + 1
        // = 27. escapedRun can pass the 6-bit run range: last 1, run 40, level 1 gives 81.
        claim(c.length, c.bits, Coefficient{uint8_t(c.length + 1), uint8_t(last | e[1])},
              uint8_t(e[1] + maxRun[e[0]][e[2]] + 1));
    }
    // Claimed like any other code, filling indexes 96 to 127, so a list entry running into the
    // escape is caught as well.
    claim(kEscapeLength, kEscapeBits, Coefficient{0, kEscape}, 0);
    // Groups are put together from `lookup`, so this pass must come after all claims. For
    // 100100100100 in the inter table, four 3-bit events of run 0 fit: bits goes 3, 6, 9, 12 and
    // the group is 12 bits with an advance of 4.
    for (int next = 0; next < (1 << kCoefficientBits); ++next) {
        const Coefficient first = t.lookup[next];
        if (first.bits == 0) {
            // Patterns of no code: 0; the escape says so itself.
            t.groups[next] = EventGroup{0, uint8_t(first.event == kEscape ? kGroupEscape : 0)};
            continue;
        }
        int bits = first.bits;
        // An event passes over its run of zeros and then its own coefficient, hence run + 1.
        int advance = (first.event & kRunMask) + 1;
        bool last = (first.event & kLastEvent) != 0;
        // A first event of 12 or 13 bits already uses up the index and stays alone. Nothing may
        // follow a last event, since the bits after it no longer belong to this block.
        while (!last && bits < kCoefficientBits) {
            // The bits after the events so far that the 12 give, zeros below them: an
            // entry as long as they are is decided by them alone.
            const Coefficient more = t.lookup[(next << bits) & ((1 << kCoefficientBits) - 1)];
            // An escape or an unknown pattern also has bits 0. It is left out of the group and
            // turns up as the first event of the next lookup.
            if (more.bits == 0 || more.bits > kCoefficientBits - bits)
                break;
            bits += more.bits;
            advance += (more.event & kRunMask) + 1;
            last = (more.event & kLastEvent) != 0;
        }
        // The advance shares its byte with kGroupLast, so a sum above 127 would set that flag by
        // mistake.
        if (advance > kGroupAdvanceMask)
            throw "advance out of range";
        t.groups[next] = EventGroup{uint8_t(bits), uint8_t(advance | (last ? kGroupLast : 0))};
    }
    return t;
}

} // namespace

// constexpr forces the builders to run in the compiler, which is what turns their throws into
// build errors. A const at namespace scope would normally be local to this file; the extern
// declarations in the header give these tables external linkage.
constexpr std::array<Entry, (1 << kMcbpcBits)> kMcbpcIntra = BuildTable<kMcbpcBits>(kMcbpcIntraCodes);
constexpr std::array<Entry, (1 << kMcbpcBits)> kMcbpcInter = BuildTable<kMcbpcBits>(kMcbpcInterCodes);
constexpr std::array<Entry, (1 << kCbpyBits)> kCbpy = BuildTable<kCbpyBits>(kCbpyCodes);
constexpr std::array<Entry, (1 << kDcSizeLumaBits)> kDcSizeLuma = BuildTable<kDcSizeLumaBits>(kDcSizeLumaCodes);
constexpr std::array<Entry, (1 << kDcSizeChromaBits)> kDcSizeChroma = BuildTable<kDcSizeChromaBits>(kDcSizeChromaCodes);
constexpr std::array<Entry, (1 << kMotionCodeBits)> kMotionCode = BuildTable<kMotionCodeBits>(kMotionCodeCodes);

namespace {

constexpr std::array<InterHead, (1 << kInterHeadBits)> BuildInterHead()
{
    std::array<InterHead, (1 << kInterHeadBits)> table{};
    constexpr int kMask = (1 << kInterHeadBits) - 1;
    for (int next = 0; next <= kMask; ++next) {
        // The top bit is not_coded. When it is 1 the macroblock ends there, so the other nine bits
        // do not matter and half of the table gets this same entry.
        if (next >> (kInterHeadBits - 1)) {
            table[next] = InterHead{1, kNotCoded, 0};
            continue;
        }
        const Entry mcbpc = kMcbpcInter[next & ((1 << kMcbpcBits) - 1)];
        // A 9-bit MCBPC fills the index together with not_coded and leaves no room for CBPY.
        // Skipped indexes keep length 0, which sends the reader to the single tables.
        if (mcbpc.length == 0 || mcbpc.value == kStuffing || 1 + mcbpc.length >= kInterHeadBits)
            continue;
        const bool intra = mcbpc.value / 4 >= 3;
        // Types 3 and 4 have ac_pred_flag between MCBPC and CBPY. It is counted here but its value
        // is not stored, so a user of the entry must take it from the stream bits.
        const int used = 1 + mcbpc.length + (intra ? 1 : 0);
        // The bits after what is used, zeros below them: a CBPY code as long as they
        // are is decided by them alone.
        const Entry cbpy = kCbpy[((next << used) & kMask) >> (kInterHeadBits - kCbpyBits)];
        if (cbpy.length == 0 || cbpy.length > kInterHeadBits - used)
            continue;
        table[next] =
            InterHead{uint8_t(used + cbpy.length), mcbpc.value, uint8_t(intra ? cbpy.value : 15 - cbpy.value)};
    }
    return table;
}

constexpr std::array<uint8_t, (1 << kMotionCodeBits)> BuildMotionPairFcode1()
{
    std::array<uint8_t, (1 << kMotionCodeBits)> table{};
    constexpr int kMask = (1 << kMotionCodeBits) - 1;
    for (int next = 0; next <= kMask; ++next) {
        const Entry first = kMotionCode[next];
        // A zero magnitude has no sign bit, so the shortest component is the single bit 1.
        const int firstBits = first.length + (first.value != 0 ? 1 : 0);
        if (first.length == 0 || firstBits >= kMotionCodeBits)
            continue;
        // Zeros below the bits the 12 give: a code as long as they are is decided by them.
        const Entry second = kMotionCode[(next << firstBits) & kMask];
        // Two zero components give 1 + 1 = 2 bits; magnitude 1 followed by zero gives 3 + 1 = 4.
        // No pair is shorter than 2, so 0 is free to mean that the pair does not fit.
        const int secondBits = second.length + (second.value != 0 ? 1 : 0);
        if (second.length == 0 || firstBits + secondBits > kMotionCodeBits)
            continue;
        table[next] = uint8_t(firstBits + secondBits);
    }
    return table;
}

} // namespace

constexpr std::array<InterHead, (1 << kInterHeadBits)> kInterHead = BuildInterHead();
constexpr std::array<uint8_t, (1 << kMotionCodeBits)> kMotionPairFcode1 = BuildMotionPairFcode1();

// Both tables share the same codes and differ only in the event that each code means, so a block
// must be read with the table that matches its macroblock type.
constexpr CoefficientTable kInterCoefficients = BuildCoefficients(false);
constexpr CoefficientTable kIntraCoefficients = BuildCoefficients(true);

} // namespace mb_vlc
