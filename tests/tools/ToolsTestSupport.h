// Test helpers for the stream tools: a capture of what the writer multiplexed, and a
// strict program-stream reader written apart from the writer.
#pragma once

#include "tests/support/MemorySink.h"
#include "tests/support/ScratchFolder.h"
#include "tools/streamgen/StreamWriter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace streamtest {

using test_support::MemorySink;

// Gathers what a stream writer reports while it works, and reads the written bytes back
// independently, so a test can compare the two. WrittenStream opens its writer on a memory sink
// with a Capture as observer and runs it at once. ParseRecording then cuts the file into 1024-byte
// blocks, joins their contents into one program stream and walks that by start code into units and
// joined payloads. The walk ends at the first broken rule, so check error before relying on the
// other results.
struct Capture : streamgen::StreamObserver {
    std::vector<uint8_t> es;
    std::vector<std::vector<uint8_t>> vops;
    std::vector<uint64_t> videoTimes;
    std::vector<uint8_t> speech;
    std::vector<uint64_t> speechTimes;
    void OnVideoFrame(const uint8_t* data, size_t size, uint64_t time90k) override
    {
        es.insert(es.end(), data, data + size);
        vops.emplace_back(data, data + size);
        videoTimes.push_back(time90k);
    }
    void OnSpeechFrame(const uint8_t* frame, uint64_t time90k) override
    {
        speech.insert(speech.end(), frame, frame + streamgen::kSpeechFrameBytes);
        speechTimes.push_back(time90k);
    }
};

// One structure of the program stream, as the reader found it.
struct Unit {
    uint8_t code = 0;     // 0xBA, 0xB9, or a stream id
    size_t offset = 0;    // in the concatenated program stream
    size_t size = 0;      // whole structure
    uint64_t scr = 0;     // packs
    uint32_t muxRate = 0; // packs, units of 50 bytes/s
    // Value of the 16-bit length field. It counts the bytes after itself, so size is 6 more.
    size_t pesLength = 0; // PES packets
    bool hasPts = false;
    uint64_t pts = 0;
    bool aligned = false; // data_alignment_indicator
    std::vector<uint8_t> payload;
};

struct ParsedStream {
    std::string error; // empty when the stream keeps every rule checked
    std::vector<uint8_t> programStream;
    // One entry per block that carries the header, in file order; both stay empty for a recording
    // without headers.
    std::vector<uint32_t> sequence, hints; // from block headers
    std::vector<Unit> units;
    std::vector<uint8_t> video, audio; // concatenated payloads
};

// Bits [shift, shift + width) of byte p, widened.
inline uint64_t Field(uint8_t p, int shift, int width)
{
    // Field(0xB6, 1, 3) shifts to 0x5B and keeps the low three bits, giving 3. The widening lets
    // callers shift the result by 30 without overflowing an int.
    return static_cast<uint64_t>((p >> shift) & ((1u << width) - 1));
}

// Joins the 3 + 8 + 7 + 8 + 7 bits of a 33-bit stamp. With prefix 2, the bytes 21 00 05 BF 21 give
// 2 << 15 | 191 << 7 | 16 = 90000. The caller must have five readable bytes; the value comes back
// even when ok is false.
inline uint64_t ReadStamp5(const uint8_t* p, uint8_t prefix, bool& ok)
{
    ok = (p[0] >> 4) == prefix && (p[0] & 1) && (p[2] & 1) && (p[4] & 1);
    return Field(p[0], 1, 3) << 30 | Field(p[1], 0, 8) << 22 | Field(p[2], 1, 7) << 15 | Field(p[3], 0, 8) << 7 |
           Field(p[4], 1, 7);
}

// Reads a recording: whole 1024-byte blocks, each with the "qomet" header when
// withHeader, carrying a program stream of MPEG-2 packs, PES packets 0xE0/0xC0, padding
// and a final end code; every field checked that the player or a decoder relies on.
inline ParsedStream ParseRecording(const std::vector<uint8_t>& file, bool withHeader)
{
    ParsedStream out;
    // Keeps the first reason and does not leave the caller's block. Where reading on would pass
    // the end of the data, a break must follow the call.
    auto fail = [&](const std::string& why, size_t at) {
        if (out.error.empty())
            out.error = why + " at " + std::to_string(at);
    };
    if (file.size() % 1024 != 0)
        fail("not whole blocks", file.size());
    for (size_t b = 0; b + 1024 <= file.size(); b += 1024) {
        const uint8_t* block = file.data() + b;
        const bool header = std::string(reinterpret_cast<const char*>(block), 5) == "qomet";
        if (header != withHeader)
            fail("block header present where not expected or missing", b);
        // The header takes 16 bytes, so such a block adds 1008 bytes to the program stream.
        // Sequence and hint are big-endian; the first byte is widened so that its shift cannot
        // reach the sign bit of an int.
        if (header) {
            out.sequence.push_back((uint32_t{block[5]} << 24) | (block[6] << 16) | (block[7] << 8) | block[8]);
            out.hints.push_back((uint32_t{block[9]} << 24) | (block[10] << 16) | (block[11] << 8) | block[12]);
            out.programStream.insert(out.programStream.end(), block + 16, block + 1024);
        } else {
            out.programStream.insert(out.programStream.end(), block, block + 1024);
        }
    }
    const std::vector<uint8_t>& ps = out.programStream;
    size_t at = 0;
    bool ended = false;
    while (at < ps.size() && out.error.empty()) {
        if (ended)
            fail("bytes after the program end code", at);
        if (at + 4 > ps.size() || ps[at] != 0 || ps[at + 1] != 0 || ps[at + 2] != 1) {
            fail("no start code", at);
            break;
        }
        Unit u;
        u.code = ps[at + 3];
        u.offset = at;
        if (u.code == 0xB9) {
            u.size = 4;
            ended = true;
        } else if (u.code == 0xBA) {
            if (at + 14 > ps.size()) {
                fail("pack header cut short", at);
                break;
            }
            const uint8_t* p = ps.data() + at;
            // The mask checks the leading bits 01 of an MPEG-2 pack and the marker bits between
            // the pieces of the clock and after the mux rate.
            if ((p[4] & 0xC4) != 0x44 || (p[6] & 0x04) == 0 || (p[8] & 0x04) == 0 || (p[9] & 1) == 0 ||
                (p[12] & 3) != 3)
                fail("pack header markers", at);
            // The 33-bit clock base lies in pieces of 3, 2, 8, 5, 2, 8 and 5 bits. The 27 MHz
            // extension is not read.
            u.scr = Field(p[4], 3, 3) << 30 | Field(p[4], 0, 2) << 28 | Field(p[5], 0, 8) << 20 |
                    Field(p[6], 3, 5) << 15 | Field(p[6], 0, 2) << 13 | Field(p[7], 0, 8) << 5 | Field(p[8], 3, 5);
            // A 22-bit value: the bytes 00 0F A3 give 15 << 6 | 40 = 1000, which is 50000 bytes/s.
            u.muxRate = (uint32_t{p[10]} << 14) | (p[11] << 6) | (p[12] >> 2);
            // The low three bits count stuffing bytes, so a pack header takes 14 to 21 bytes.
            u.size = 14 + (p[13] & 7);
        } else if (u.code == 0xE0 || u.code == 0xC0 || u.code == 0xBE) {
            if (at + 6 > ps.size()) {
                fail("PES header cut short", at);
                break;
            }
            u.pesLength = (size_t{ps[at + 4]} << 8) | ps[at + 5];
            u.size = 6 + u.pesLength;
            if (at + u.size > ps.size()) {
                fail("PES packet cut short", at);
                break;
            }
            if (u.pesLength > 8186)
                fail("PES packet longer than 8186", at);
            if (u.code != 0xBE) {
                const uint8_t* p = ps.data() + at;
                if ((p[6] & 0xC0) != 0x80)
                    fail("not an MPEG-2 PES header", at);
                u.aligned = (p[6] & 0x04) != 0;
                const uint8_t flags = p[7] >> 6;
                const size_t headerLength = p[8];
                if (9 + headerLength > u.size)
                    fail("PES header longer than the packet", at);
                // Flags 2 mean a PTS alone. A packet with a DTS as well has flags 3 and is refused
                // below.
                if (flags == 2) {
                    bool ok = false;
                    u.hasPts = true;
                    u.pts = ReadStamp5(p + 9, 2, ok);
                    if (!ok || headerLength < 5)
                        fail("PTS field", at);
                } else if (flags != 0) {
                    fail("unexpected PTS/DTS flags", at);
                }
                u.payload.assign(p + 9 + headerLength, p + u.size);
                auto& dest = u.code == 0xE0 ? out.video : out.audio;
                dest.insert(dest.end(), u.payload.begin(), u.payload.end());
                if (u.code == 0xC0 && (u.payload.empty() || u.payload.size() % 24 != 0))
                    fail("speech payload not a whole number of frames", at);
            } else {
                for (size_t i = at + 6; i < at + u.size; ++i)
                    if (ps[i] != 0xFF)
                        fail("padding byte not 0xFF", i);
            }
        } else {
            fail("unexpected start code " + std::to_string(u.code), at);
            break;
        }
        at += u.size;
        out.units.push_back(std::move(u));
    }
    // Catches a stream that stops neatly between two structures, which no check inside the loop
    // would notice.
    if (out.error.empty() && !ended)
        fail("no program end code", ps.size());
    return out;
}

inline std::vector<uint8_t> Cat(const std::vector<std::vector<uint8_t>>& parts)
{
    std::vector<uint8_t> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Writes a whole stream into memory with the given settings.
struct WrittenStream {
    MemorySink sink;
    Capture capture;
    // Declared after sink and capture, so it is destroyed before them. WriteAll takes neither as
    // an argument, so the writer depends on both from Open onwards.
    streamgen::StreamWriter writer;
    // Holds the code from Open if that failed, otherwise the one from WriteAll; check it before
    // using the sink.
    int result = -1;
    explicit WrittenStream(const streamgen::StreamSettings& settings)
    {
        result = writer.Open(settings, sink, &capture);
        if (result == streamgen::kWriterOk)
            result = writer.WriteAll();
    }
};

// Directory for scratch files of one test program, removed when the program ends.
inline std::string ScratchDir() { return test_support::ProgramScratchPath(); }

inline std::string BinDir()
{
    // The fallback is a relative path, so without the variable the tests must run from the
    // directory that holds build.
    const char* bin = std::getenv("MP4_TEST_BIN");
    return bin != nullptr ? bin : "build/bin";
}

} // namespace streamtest
