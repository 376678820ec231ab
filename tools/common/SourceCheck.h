// Whether a file holds a recording at all: it can be opened, is a regular file and has
// a pack header or a speech or video packet in its first MiB. mp4play checks a file
// before a player is given it, and the export tools the input they read, so that the
// three programs say the same words about a file that plays nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tools {

enum class FileCheck {
    Ok,
    CannotOpen, // missing or not readable
    Directory,
    NotRegular,      // a FIFO, a device or a socket
    NoProgramStream, // empty, or no pack header or stream packet in its first MiB
};

// Looks for the start of a program stream in bytes given piece by piece: a pack header
// or a packet of the speech (0xC0) or video (0xE0) stream. A recording opens with one
// within its first blocks; a MiB leaves room for a file that starts with garbage from
// a cut connection. A stream muxed without pack headers is found by its packets.
class ProgramStreamSearch {
public:
    static constexpr uint64_t kSearchBytes = 1 << 20;

    // Takes the next piece; true once a start has been seen (in this piece or before).
    bool Feed(const uint8_t* bytes, size_t n);
    bool Found() const { return m_found; }
    // True when the search has seen its whole MiB without finding a start.
    bool GaveUp() const { return !m_found && m_seen >= kSearchBytes; }

private:
    bool m_found = false;
    uint64_t m_seen = 0;
    uint32_t m_last = 0xFFFFFFFF; // the last bytes seen, for a code cut between pieces
};

// CannotOpen leaves errno as the failed stat or open set it, for the reason's words.
FileCheck CheckRecording(const std::string& path);

// The words said about a failed check ("no program stream found"), after the file's name.
const char* CheckWords(FileCheck check);

} // namespace tools
