// The look at a file that decides whether it holds a recording at all.
#include "tools/common/SourceCheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

namespace tools {

namespace {

// Decides whether a path names something that holds a recording: stat rules out the wrong kinds of
// file, then the bytes go chunk by chunk through a ProgramStreamSearch until it finds a start code
// or gives up. The search carries its state from one call of Feed to the next, so chunk size has
// no effect on the answer. The outcome is a FileCheck, which CheckWords turns into the words for a
// message.
constexpr size_t kChunkBytes = 64 * 1024;

bool IsStreamCode(uint32_t last4)
{
    const uint32_t code = last4 & 0xFF;
    return (last4 >> 8) == 0x000001 &&
           (code == 0xBA /* pack header */ || code == 0xC0 /* speech */ || code == 0xE0 /* video */);
}

} // namespace

bool ProgramStreamSearch::Feed(const uint8_t* bytes, size_t n)
{
    for (size_t i = 0; i < n && !m_found && m_seen < kSearchBytes; ++i, ++m_seen) {
        // Shifting drops the oldest byte, so a code cut between two pieces still matches: 00 00 at
        // the end of one and 01 BA at the start of the next give 0x000001BA.
        m_last = m_last << 8 | bytes[i];
        m_found = IsStreamCode(m_last);
    }
    return m_found;
}

FileCheck CheckRecording(const std::string& path)
{
    // stat before open: opening a FIFO for reading waits for a writer.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return FileCheck::CannotOpen;
    if (S_ISDIR(st.st_mode))
        return FileCheck::Directory;
    if (!S_ISREG(st.st_mode))
        return FileCheck::NotRegular;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return FileCheck::CannotOpen;
    std::vector<uint8_t> chunk(kChunkBytes);
    ProgramStreamSearch search;
    // Sixteen full chunks of 64 KiB make up the MiB after which the search gives up.
    while (!search.Found() && !search.GaveUp()) {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), f);
        if (got == 0)
            break;
        search.Feed(chunk.data(), got);
    }
    std::fclose(f);
    return search.Found() ? FileCheck::Ok : FileCheck::NoProgramStream;
}

const char* CheckWords(FileCheck check)
{
    switch (check) {
    case FileCheck::Ok:
        return "";
    case FileCheck::CannotOpen:
        return "cannot be opened";
    case FileCheck::Directory:
        return "is a directory";
    case FileCheck::NotRegular:
        return "is not a regular file";
    case FileCheck::NoProgramStream:
        return "no program stream found";
    }
    return "";
}

} // namespace tools
