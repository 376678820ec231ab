// What mp4play finds out about a recorded file before a player is given it: that it
// can be opened, is a regular file (a FIFO would block the player's open) and holds a
// program stream at all, so that a wrong file gets one clear line instead of a black
// cell that plays nothing.
#pragma once

#include <string>

namespace mp4play {

enum class FileCheck {
    Ok,
    CannotOpen,      // missing or not readable
    Directory,
    NotRegular,      // a FIFO, a device or a socket
    NoProgramStream, // empty, or no pack header or stream packet in its first MiB
};

FileCheck CheckRecording(const std::string& path);

// The words a cell's overlay shows for a failed check ("no program stream found").
const char* CheckWords(FileCheck check);

// The line mp4play prints for a failed check, naming the file.
std::string CheckLine(const std::string& path, FileCheck check);

} // namespace mp4play
