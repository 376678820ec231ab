// Cutting an elementary stream into pictures at the start codes, and reading speech frames.
#include "tools/streamgen/InputStreams.h"

#include "tools/streamgen/StreamFormat.h"

#include <cerrno>
#include <cstring>

namespace streamgen {

namespace {
// Start codes that open the headers of a new picture (or the picture itself).
bool OpensPicture(uint8_t code)
{
    // User data (0xB2) is not listed, so when it follows a VOP it stays with that picture instead
    // of starting the next.
    return code == kVopStartCode || code == kVisualObjectSequenceStartCode || code == 0xB3 /* GOV */ ||
           code == 0xB5 /* visual object */ || code <= 0x2F /* video object, VOL */;
}
} // namespace

int ElementaryStreamReader::Open(const std::string& path)
{
    Close();
    m_error.clear();
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr) {
        m_error = path + ": " + std::strerror(errno);
        return kInputError;
    }
    // The 4096 bytes beyond the largest picture leave room to see the start code that ends it.
    m_buffer.assign(kMaxUnit + 4096, 0);
    m_begin = m_end = 0;
    m_eof = false;
    // The buffer must be filled first: the VOL header and the start code are looked for only in
    // this first window of the file.
    if (Fill() != kInputOk)
        return kInputError;
    m_hasVol = ParseVolHeader(m_buffer.data(), m_end, m_vol);
    m_period90k = 3600;
    // The increment is in ticks of the resolution: 1 of 25 gives 3600, 1001 of 30000 gives 3003.
    // ParseVolHeader rejects a resolution of 0, so the division is defined.
    if (m_hasVol && m_vol.fixedVopRate && m_vol.fixedVopTimeIncrement > 0)
        m_period90k = 90000.0 * m_vol.fixedVopTimeIncrement / m_vol.timeIncrementResolution;
    if (FindStartCode(m_buffer.data(), m_end, 0) == m_end) {
        m_error = path + ": no MPEG-4 start code found";
        return kInputError;
    }
    return kInputOk;
}

// Moves the unread bytes to the front, then reads until the buffer is full or the file ends. The
// move is why a picture returned by Next is valid only until the following call.
int ElementaryStreamReader::Fill()
{
    if (m_begin > 0) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    while (!m_eof && m_end < m_buffer.size()) {
        const size_t got = std::fread(m_buffer.data() + m_end, 1, m_buffer.size() - m_end, m_file);
        m_end += got;
        if (got == 0) {
            if (std::ferror(m_file)) {
                m_error = std::string("read error: ") + std::strerror(errno);
                return kInputError;
            }
            m_eof = true;
        }
    }
    return kInputOk;
}

int ElementaryStreamReader::Next(const uint8_t** data, size_t* size)
{
    if (m_file == nullptr)
        return kInputError;
    // Refills only when less than a largest picture is left, which avoids moving the buffer for
    // every picture.
    if (m_end - m_begin < kMaxUnit && !m_eof && Fill() != kInputOk)
        return kInputError;
    if (m_begin == m_end)
        return kInputEnd;
    // The picture ends where, after its VOP start code, the next picture's first start
    // code appears.
    const uint8_t* base = m_buffer.data();
    // Headers before the first VOP must not cut. In VOS, VOL, VOP, VOP the first picture takes the
    // first three units and ends at the second VOP.
    bool seenVop = false;
    size_t cut = m_end;
    for (size_t at = FindStartCode(base, m_end, m_begin); at + 3 < m_end; at = FindStartCode(base, m_end, at + 3)) {
        const uint8_t code = base[at + 3];
        if (seenVop && OpensPicture(code)) {
            cut = at;
            break;
        }
        if (code == kVopStartCode)
            seenVop = true;
    }
    // Running out of buffer ends a picture only at the end of the file; before that, it means the
    // picture did not fit.
    if ((cut == m_end && !m_eof) || cut - m_begin > kMaxUnit) {
        m_error = "a coded picture is larger than 2 MiB";
        return kInputError;
    }
    *data = base + m_begin;
    *size = cut - m_begin;
    m_begin = cut;
    return kInputOk;
}

void ElementaryStreamReader::Close()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

int SpeechFrameReader::Open(const std::string& path)
{
    Close();
    m_error.clear();
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr) {
        m_error = path + ": " + std::strerror(errno);
        return kInputError;
    }
    return kInputOk;
}

int SpeechFrameReader::Next(uint8_t* frame24)
{
    if (m_file == nullptr)
        return kInputError;
    const size_t got = std::fread(frame24, 1, kSpeechFrameBytes, m_file);
    if (got == kSpeechFrameBytes)
        return kInputOk;
    // A short read without an error is the end of the file, and an incomplete last frame is
    // dropped. frame24 may already hold part of it.
    if (std::ferror(m_file)) {
        m_error = std::string("read error: ") + std::strerror(errno);
        return kInputError;
    }
    return kInputEnd;
}

void SpeechFrameReader::Close()
{
    if (m_file != nullptr) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

} // namespace streamgen
