// The checks of a recorded file before it is played.
#include "tools/mp4play/SourceCheck.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

namespace mp4play {

namespace {

// A recording opens with a pack header or a stream packet within its first blocks;
// a MiB leaves room for a file that starts with garbage from a cut connection.
constexpr size_t kSearchBytes = 1 << 20;
constexpr size_t kChunkBytes = 64 * 1024;

bool IsStreamCode(uint8_t code)
{
    return code == 0xBA /* pack header */ || code == 0xC0 /* speech */ || code == 0xE0 /* video */;
}

} // namespace

FileCheck CheckRecording(const std::string& path)
{
    // stat before open: opening a FIFO for reading waits for a writer.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return FileCheck::CannotOpen;
    if (S_ISDIR(st.st_mode))
        return FileCheck::Directory;
    if (!S_ISREG(st.st_mode))
        return FileCheck::NotRegular;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return FileCheck::CannotOpen;
    std::vector<uint8_t> chunk(kChunkBytes + 3);
    size_t kept = 0; // the last three bytes of the previous chunk, for codes across the cut
    size_t total = 0;
    bool found = false;
    while (!found && total < kSearchBytes) {
        const size_t got = std::fread(chunk.data() + kept, 1, kChunkBytes, f);
        if (got == 0)
            break;
        total += got;
        const size_t end = kept + got;
        for (size_t i = 0; i + 3 < end; ++i) {
            if (chunk[i] == 0 && chunk[i + 1] == 0 && chunk[i + 2] == 1 && IsStreamCode(chunk[i + 3])) {
                found = true;
                break;
            }
        }
        kept = end < 3 ? end : 3;
        for (size_t i = 0; i < kept; ++i)
            chunk[i] = chunk[end - kept + i];
    }
    std::fclose(f);
    return found ? FileCheck::Ok : FileCheck::NoProgramStream;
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

std::string CheckLine(const std::string& path, FileCheck check)
{
    if (check == FileCheck::CannotOpen)
        return "cannot open " + path + " (neither a readable file nor ADDR:PORT)";
    return path + ": " + CheckWords(check);
}

} // namespace mp4play
