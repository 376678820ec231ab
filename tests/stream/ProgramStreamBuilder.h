// Builds small program streams for tests: pack headers of both layouts, audio and
// video PES packets of both layouts, VOPs, and the cutting into blocks with or
// without the "qomet" block header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace psbuild {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline void Append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// n bytes that never form a start-code prefix (no zero bytes), varied by `seed`.
inline Bytes Filler(size_t n, uint8_t seed = 0x11)
{
    Bytes out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = uint8_t(0x10 + (seed + i * 7) % 0xE0);
    return out;
}

inline Bytes ProgramEnd() { return {0x00, 0x00, 0x01, 0xB9}; }

// MPEG-2 pack header: 14 bytes plus `stuffing` (0..7) stuffing bytes of `stuffingByte`.
inline Bytes PackMpeg2(int stuffing = 0, uint8_t stuffingByte = 0xFF)
{
    Bytes out = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, uint8_t(0xF8 | (stuffing & 7))};
    out.insert(out.end(), size_t(stuffing & 7), stuffingByte);
    return out;
}

// MPEG-1 pack header: 12 bytes.
inline Bytes PackMpeg1() { return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x1B, 0x91}; }

// Any packet: prefix, code, the 16-bit length of `body` (or `lengthField` if given), body.
inline Bytes Packet(uint8_t code, const Bytes& body, int lengthField = -1)
{
    const unsigned len = lengthField < 0 ? unsigned(body.size()) : unsigned(lengthField);
    Bytes out = {0x00, 0x00, 0x01, code, uint8_t(len >> 8), uint8_t(len & 0xFF)};
    Append(out, body);
    return out;
}

// MPEG-2 PES header bytes 6..8 and `headerData` bytes of optional fields (a PTS
// when 5 or more, padded with 0xFF).
inline Bytes Mpeg2PesHeader(int headerData)
{
    Bytes out = {0x81, uint8_t(headerData >= 5 ? 0x80 : 0x00), uint8_t(headerData)};
    for (int i = 0; i < headerData; ++i)
        out.push_back(i < 5 && headerData >= 5 ? uint8_t(i == 0 ? 0x21 : (i % 2 ? 0x00 : 0x01)) : 0xFF);
    return out;
}

// Audio PES packet (always MPEG-2 layout) carrying `frames` (24-byte G.723.1 frames).
inline Bytes AudioPes(const Bytes& frames, int headerData = 0)
{
    return Packet(0xC0, Cat({Mpeg2PesHeader(headerData), frames}));
}

inline Bytes VideoPesMpeg2(const Bytes& payload, int headerData = 5)
{
    return Packet(0xE0, Cat({Mpeg2PesHeader(headerData), payload}));
}

enum class Stamp { None, Pts, PtsDts };

// Video PES packet in the MPEG-1 layout: stuffing 0xFF bytes, optional STD buffer
// fields, then the time-stamp field.
inline Bytes VideoPesMpeg1(const Bytes& payload, int stuffing = 0, bool stdBuffer = false, Stamp stamp = Stamp::None)
{
    Bytes body(size_t(stuffing), 0xFF);
    if (stdBuffer)
        Append(body, {0x60, 0x2E});
    switch (stamp) {
    case Stamp::None:
        body.push_back(0x0F);
        break;
    case Stamp::Pts:
        Append(body, {0x21, 0x00, 0x01, 0x00, 0x01});
        break;
    case Stamp::PtsDts:
        Append(body, {0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00, 0x01, 0x00, 0x01});
        break;
    }
    Append(body, payload);
    return Packet(0xE0, body);
}

// A VOP: start code, header byte (coding type in its top two bits), `bodyBytes` bytes.
inline Bytes Vop(bool intra, size_t bodyBytes, uint8_t seed = 0x21)
{
    Bytes out = {0x00, 0x00, 0x01, 0xB6, uint8_t(intra ? 0x12 : 0x52)};
    Append(out, Filler(bodyBytes, seed));
    return out;
}

// Cuts a program stream into blocks of `blockBytes`; with `header`, every block opens
// with a 16-byte "qomet" header and carries blockBytes - 16 stream bytes. The last
// block is padded with 0xFF bytes (never a start code).
inline Bytes CutIntoBlocks(const Bytes& stream, size_t blockBytes, bool header)
{
    const size_t content = header ? blockBytes - 16 : blockBytes;
    Bytes out;
    uint8_t counter = 0;
    for (size_t off = 0; off < stream.size(); off += content) {
        if (header)
            Append(out,
                   {'q', 'o', 'm', 'e', 't', 0x00, 0x10, counter++, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
        const size_t n = stream.size() - off < content ? stream.size() - off : content;
        out.insert(out.end(), stream.begin() + long(off), stream.begin() + long(off + n));
        out.insert(out.end(), content - n, 0xFF);
    }
    return out;
}

// A recorded live stream: 1024-byte blocks each with the block header (read back from
// a file, they are pairs of 512-byte blocks of which only the first has the header).
inline Bytes Recording(const Bytes& stream) { return CutIntoBlocks(stream, 1024, true); }

} // namespace psbuild
