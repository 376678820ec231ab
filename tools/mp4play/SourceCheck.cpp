// mp4play's line about a recorded file that fails its check.
#include "tools/mp4play/SourceCheck.h"

#include <cstring>

namespace mp4play {

std::string CheckLine(const std::string& path, FileCheck check, int reason)
{
    // A source that is no file may have been meant as a server's address.
    if (check == FileCheck::CannotOpen)
        return "cannot open " + path + ": " + std::strerror(reason) + " (neither a readable file nor ADDR:PORT)";
    return path + ": " + CheckWords(check);
}

} // namespace mp4play
