// The recording mp4decode and mp4demux read, checked before any output is made: a file
// that holds no recording (empty, text, random bytes), a directory, a FIFO or a device
// gets one line naming it instead of an empty output. A pipe (/dev/stdin fed by another
// program) is read as it comes; what the check reads ahead is handed out again first.
#pragma once

#include "tools/common/SourceCheck.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace tools {

class RecordingInput {
public:
    RecordingInput() = default;
    ~RecordingInput();
    RecordingInput(const RecordingInput&) = delete;
    RecordingInput& operator=(const RecordingInput&) = delete;

    // Opens the file and reads until the start of a program stream. False, with the
    // line to print in Error() ("FILE: no program stream found", "cannot open FILE: ..."),
    // when it cannot be read or holds no recording.
    bool Open(const std::string& path);
    // Fills `to` with n bytes, fewer only at the end of the input or on a read error.
    size_t Read(uint8_t* to, size_t n);
    bool ReadFailed() const { return m_readErrno != 0; }
    // "cannot read FILE: reason", after a failed Read.
    std::string ReadError() const;

    const std::string& Error() const { return m_error; }
    // The opened input, to tell an output that would replace it.
    const struct stat& Stat() const { return m_stat; }

private:
    bool Fail(const std::string& line);
    bool FailWithReason(const char* what); // "WHAT FILE: reason" from errno

    std::string m_path;
    FILE* m_file = nullptr;
    struct stat m_stat {};
    std::string m_error;
    int m_readErrno = 0;
    std::unique_ptr<uint8_t[]> m_ahead; // read while looking for the program stream
    size_t m_aheadBytes = 0, m_aheadTaken = 0;
};

} // namespace tools
