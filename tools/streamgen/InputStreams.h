// Existing elementary streams as inputs of the writer: an MPEG-4 Visual stream cut into
// coded pictures, and a raw file of 24-byte G.723.1 frames.
#pragma once

#include "tools/streamgen/Mpeg4Syntax.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace streamgen {

enum InputResult { kInputOk = 0, kInputEnd = 1, kInputError = 2 };

// Reads an MPEG-4 Visual elementary stream one coded picture at a time: a VOP together
// with the headers (VOS, VO, VOL, GOV, user data) that come before it.
class ElementaryStreamReader {
public:
    // Largest coded picture accepted, headers included.
    static constexpr size_t kMaxUnit = 1 << 21;

    ElementaryStreamReader() = default;
    ~ElementaryStreamReader() { Close(); }
    ElementaryStreamReader(const ElementaryStreamReader&) = delete;
    ElementaryStreamReader& operator=(const ElementaryStreamReader&) = delete;

    // Opens the file and reads its first VOL header (for the picture rate). Returns
    // kInputOk, or kInputError with the reason in Error().
    int Open(const std::string& path);
    // The next picture; valid until the next call. kInputEnd at the end of the file.
    int Next(const uint8_t** data, size_t* size);
    void Close();

    // Picture period in 90 kHz units: from a fixed-rate VOL, else 40 ms.
    double Period90k() const { return m_period90k; }
    const VolInfo& Vol() const { return m_vol; }
    bool HasVol() const { return m_hasVol; }
    const std::string& Error() const { return m_error; }

private:
    int Fill();

    FILE* m_file = nullptr;
    std::vector<uint8_t> m_buffer;
    size_t m_begin = 0, m_end = 0; // unread bytes
    bool m_eof = false;
    VolInfo m_vol;
    bool m_hasVol = false;
    double m_period90k = 3600;
    std::string m_error;
};

// Reads raw G.723.1 frames, 24 bytes each; a shorter piece at the end is ignored.
class SpeechFrameReader {
public:
    SpeechFrameReader() = default;
    ~SpeechFrameReader() { Close(); }
    SpeechFrameReader(const SpeechFrameReader&) = delete;
    SpeechFrameReader& operator=(const SpeechFrameReader&) = delete;

    int Open(const std::string& path);
    int Next(uint8_t* frame24);
    void Close();
    const std::string& Error() const { return m_error; }

private:
    FILE* m_file = nullptr;
    std::string m_error;
};

} // namespace streamgen
