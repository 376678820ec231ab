// What mp4play finds out about a recorded file before a player is given it: that it
// can be opened, is a regular file (a FIFO would block the player's open) and holds a
// program stream at all, so that a wrong file gets one clear line instead of a black
// cell that plays nothing. The check itself is shared with the export tools.
#pragma once

#include "tools/common/SourceCheck.h"

#include <string>

namespace mp4play {

using tools::CheckRecording;
using tools::CheckWords;
using tools::FileCheck;

// The line mp4play prints for a failed check, naming the file; `reason` is the errno
// a CannotOpen left.
std::string CheckLine(const std::string& path, FileCheck check, int reason);

} // namespace mp4play
