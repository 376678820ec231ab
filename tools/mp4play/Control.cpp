// Reading and parsing of --control's commands.
#include "tools/mp4play/Control.h"

#include "tools/mp4play/Options.h"

#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

namespace mp4play {

namespace {

// Turns text lines from standard input into input events. Take drains what has arrived into
// m_partial, cuts off the complete lines and hands each to Parse, which recognises the command by
// its prefix and leaves the argument to KeyNamed, TwoNumbers or ParseLocalTime. A piece without
// its newline waits in m_partial for a later call. Once the input has ended, m_bClosed stops
// further reading.
bool KeyNamed(const std::string& name, int32_t* key)
{
    struct Named {
        const char* name;
        int32_t key;
    };
    static const Named kNames[] = {{"space", ' '},         {"Enter", kKeyEnter},      {"Tab", kKeyTab},
                                   {"Escape", kKeyEscape}, {"Left", kKeyLeft},        {"Right", kKeyRight},
                                   {"Home", kKeyHome},     {"S-Left", kKeyShiftLeft}, {"S-Right", kKeyShiftRight},
                                   {"PageUp", kKeyPageUp}, {"PageDown", kKeyPageDown}};
    for (const Named& n : kNames) {
        if (name == n.name) {
            *key = n.key;
            return true;
        }
    }
    // Other keys stand for themselves, from "!" to "~". A blank or a control character is refused,
    // so the space bar has to be written as "space". Case counts: "b" and "B" are different keys.
    if (name.size() == 1 && name[0] > ' ' && name[0] < 0x7F) {
        *key = name[0];
        return true;
    }
    return false;
}

// Reads "120 45" as x 120 and y 45. Text after the second number fails the line, and the outputs
// are written only when both numbers are good.
bool TwoNumbers(const std::string& text, int32_t* x, int32_t* y)
{
    char* end = nullptr;
    const long a = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != ' ')
        return false;
    const char* second = end + 1;
    const long b = std::strtol(second, &end, 10);
    if (end == second || *end != '\0')
        return false;
    *x = static_cast<int32_t>(a);
    *y = static_cast<int32_t>(b);
    return true;
}

} // namespace

// The kind is set before the argument is checked, so after false the event may be half filled and
// must be dropped, as Take does.
bool ControlInput::Parse(const std::string& line, InputEvent* event, bool* state)
{
    *state = false;
    if (line == "state") {
        *state = true;
        return true;
    }
    // rfind with position 0 matches only at the start of the line, so "double-click 5 5" is not
    // mistaken for a click.
    if (line.rfind("key ", 0) == 0) {
        event->kind = InputEvent::Key;
        return KeyNamed(line.substr(4), &event->key);
    }
    if (line.rfind("click ", 0) == 0) {
        event->kind = InputEvent::Click;
        return TwoNumbers(line.substr(6), &event->x, &event->y);
    }
    if (line.rfind("seek-time ", 0) == 0) {
        event->kind = InputEvent::SeekTime;
        std::string when = line.substr(10);
        // The time may be quoted as on the command line; one pair of quotes is taken off.
        if (when.size() >= 2 && when.front() == '"' && when.back() == '"')
            when = when.substr(1, when.size() - 2);
        return ParseLocalTime(when, &event->timeMs);
    }
    if (line.rfind("double-click ", 0) == 0) {
        event->kind = InputEvent::DoubleClick;
        return TwoNumbers(line.substr(13), &event->x, &event->y);
    }
    return false;
}

void ControlInput::Take(std::vector<InputEvent>* events, int* stateRequests)
{
    *stateRequests = 0;
    // Whatever is there now, without waiting: the event loop goes on at its pace.
    while (!m_bClosed) {
        pollfd p{STDIN_FILENO, POLLIN, 0};
        // A timeout of 0 makes poll return at once. POLLHUP counts as readable so that a closed
        // pipe reaches read, which then reports the end.
        if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0)
            break;
        char chunk[512];
        const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            m_bClosed = true; // the end of the commands is not the end of the program
            break;
        }
        m_partial.append(chunk, static_cast<size_t>(got));
    }
    // One read can bring several lines or part of one: "key Le" stays here until "ft" and its
    // newline arrive.
    for (size_t newline; (newline = m_partial.find('\n')) != std::string::npos;) {
        std::string line = m_partial.substr(0, newline);
        m_partial.erase(0, newline + 1);
        // Lines that end in CR LF work too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        InputEvent e;
        bool state = false;
        if (!Parse(line, &e, &state))
            std::fprintf(stderr, "mp4play: unknown command \"%s\"\n", line.c_str());
        else if (state)
            ++*stateRequests;
        else
            events->push_back(e);
    }
}

} // namespace mp4play
