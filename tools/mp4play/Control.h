// mp4play's --control: commands read from standard input, one a line, so that a
// script or a test can drive the program as the keyboard and mouse do and ask what it
// shows: "key K" (a character, or space, Enter, Tab, Escape, Left, Right, Home, S-Left,
// S-Right, PageUp, PageDown), "click X Y", "double-click X Y" (window client
// coordinates), "seek-time YYYY-MM-DD HH:MM:SS" and "state".
#pragma once

#include "tools/mp4play/SdlInput.h"

#include <string>
#include <vector>

namespace mp4play {

class ControlInput {
public:
    // Host thread, never blocks: the commands that have arrived since the last call.
    // Keys and clicks go to `events`; each "state" line counts one in `stateRequests`.
    // Lines that mean nothing are answered on stderr.
    void Take(std::vector<InputEvent>* events, int* stateRequests);

    // One line's command; false when it is none.
    static bool Parse(const std::string& line, InputEvent* event, bool* state);

private:
    std::string m_partial; // a line not yet ended
    bool m_bClosed = false;
};

} // namespace mp4play
