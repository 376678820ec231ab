// Parsing of mp4play's command line.
#include "tools/mp4play/Options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <sys/stat.h>

namespace mp4play {

namespace {

// Turns the command line into Options, with the small parsers it needs for numbers, times, sizes
// and live addresses. ParseOptions walks the arguments once, checks each value as it meets it and
// sorts whatever is not an option into live sources and paths; the rules that involve several
// options wait until the walk is over. The first fault ends it with false and a sentence in
// problem, and options may then be partly filled. ParseLocalTime and LocalTimeText convert between
// local time text and milliseconds since the epoch.
bool ParseInt(const std::string& text, long min, long max, long& out)
{
    // strtol would read an empty text as 0 and stop at its end, which looks like success.
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports an overflow through errno and never clears it, so an old error would fail a
    // good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Text left after the digits fails the number, as "12a" does; out is untouched on failure.
    if (errno != 0 || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace

// Accepts a space or a T between date and time and reads the result in the machine's time zone.
// *ms is written only on success.
bool ParseLocalTime(const std::string& text, int64_t* ms)
{
    std::tm t{};
    char between = 0;
    int used = 0;
    // %n stores how many characters were read and is not counted among the 7 conversions;
    // comparing it with the length refuses trailing text such as a zone suffix.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &between, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &used) != 7 ||
        static_cast<size_t>(used) != text.size() || (between != ' ' && between != 'T'))
        return false;
    // mktime would carry values that are out of range instead of refusing them: month 13 would
    // become January of the next year. The lower limit on the year is there because %4d also
    // accepts fewer digits.
    if (t.tm_mon < 1 || t.tm_mon > 12 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
        t.tm_sec > 59 || t.tm_year < 1000)
        return false;
    // struct tm counts years from 1900 and months from 0, so 2027 is stored as 127 and January as
    // 0.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // A negative value leaves it to mktime to find out whether summer time applies at that moment.
    t.tm_isdst = -1;
    const std::time_t when = std::mktime(&t);
    if (when == static_cast<std::time_t>(-1))
        return false;
    *ms = static_cast<int64_t>(when) * 1000;
    return true;
}

std::string LocalTimeText(int64_t ms, bool millis, char between)
{
    // Rounds down before the epoch too, where plain division would round towards zero: -1 ms gives
    // second -1, and the milliseconds below come out as -1 + 1000 = 999, not as a negative number.
    const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d%c%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, between, local.tm_hour, local.tm_min, local.tm_sec);
    std::string out = text;
    if (millis) {
        std::snprintf(text, sizeof text, ".%03d", static_cast<int>(ms - seconds * 1000));
        out += text;
    }
    return out;
}

// Reads a number, with a fraction if wanted, and at most one unit letter in either case; without a
// letter it means bytes. bytes is written only on success.
bool ParseSize(const std::string& text, int64_t& bytes)
{
    // strtod also accepts leading blanks, signs and words such as "inf" or "nan"; requiring a
    // digit or a dot first keeps them out.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.'))
        return false;
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    double unit = 1;
    // The suffix is everything after the number, so "10KB" matches no unit and is refused.
    const std::string suffix = end;
    if (suffix == "K" || suffix == "k")
        unit = 1024.0;
    else if (suffix == "M" || suffix == "m")
        unit = 1024.0 * 1024;
    else if (suffix == "G" || suffix == "g")
        unit = 1024.0 * 1024 * 1024;
    else if (suffix == "T" || suffix == "t")
        unit = 1024.0 * 1024 * 1024 * 1024;
    else if (!suffix.empty())
        return false;
    // Part of a byte is dropped: "1.5K" gives 1536, while "0.5" gives 0 and fails the next check.
    const double value = std::floor(number * unit);
    // The upper limit is 2^62, well inside int64_t, so the cast below cannot overflow; a number
    // too large for a double arrives as infinity.
    if (!std::isfinite(value) || value < 1 || value > 4611686018427387904.0)
        return false;
    bytes = static_cast<int64_t>(value);
    return true;
}

void PrintUsage(FILE* to)
{
    // This text has no link to ParseOptions: an option, range or default changed there has to be
    // changed here by hand.
    std::fputs("usage: mp4play [SOURCE...] [options]\n"
               "  SOURCE              HOST:PORT of a video server (IPv4, [IPv6] or a name), a recorded\n"
               "                      file, or a camera's folder of recordings, played as one timeline\n"
               "  --at \"YYYY-MM-DD HH:MM:SS\"  the folders start at this local time\n"
               "  --sync              every folder cell shows the same time: a seek, pause or step in one\n"
               "                      moves them all\n"
               "  --demo              start the video server in this process (a generated live stream on\n"
               "                      a free loopback port) and play it live\n"
               "  --grid CxR          a video wall of C columns and R rows, sources assigned in turn;\n"
               "                      only the selected cell plays sound (Tab or a click selects)\n"
               "  --headless          no window (also chosen when there is no display)\n"
               "  --seconds S         quit after S seconds\n"
               "  --size 1|2|3        352 x 288, 704 x 576, or stretched to the whole cell (the default)\n"
               "  --colors B,C,H,S    brightness, contrast, hue + 128, saturation (default 128,128,128,64)\n"
               "  --snapshot-dir DIR  where the s key saves snapshots (default: the current directory)\n"
               "  --export-dir DIR    where the x key writes the clip marked with [ and ] (default: the\n"
               "                      current directory)\n"
               "  --record-dir DIR    record each live stream from the start into DIR (with several\n"
               "                      cells into DIR/cell1, DIR/cell2, ...), made when missing; the r\n"
               "                      key toggles it\n"
               "  --keep-bytes SIZE   each recorded cell's folder keeps its recordings within SIZE\n"
               "                      bytes (K, M, G, T: powers of 1024), the oldest removed first\n"
               "  --keep-days D       and removes recordings last written more than D days ago\n"
               "  --reconnect         a live source whose server cannot be reached or is lost is tried\n"
               "                      again after 0.5 s, then after waits doubling up to 10 s\n"
               "  --stats             at the end, one line per player: pictures shown, pictures per second,\n"
               "                      latency from the stream's stamp to the screen (live sources), frames\n"
               "                      missing\n"
               "  --low-latency       live players show each picture as soon as it has arrived, and\n"
               "                      keep the sound just behind it\n"
               "  --control           read commands from standard input, one a line: \"key K\" (K a\n"
               "                      character, or space, Enter, Tab, Escape, Left, Right, Home,\n"
               "                      S-Left, S-Right, PageUp, PageDown), \"click X Y\", \"double-click X Y\",\n"
               "                      \"seek-time YYYY-MM-DD HH:MM:SS\", or \"state\", which prints the\n"
               "                      window, the cells, their overlay texts and picture times\n"
               "  -h, --help          this text\n"
               "The window first fits the screen; the cells follow its size.\n"
               "keys: space pause (a live cell: freeze its picture while the stream goes on), . single\n"
               "      step, left/right seek 10 units, Home start, +/= and - volume,\n"
               "      m mute, 1/2/3 movie size, b/B c/C h/H u/U brightness, contrast, hue, saturation\n"
               "      down/up, 0 neutral controls, s snapshot, r recording on/off, Tab next cell,\n"
               "      f full screen, Enter or a double-click the selected cell alone and back,\n"
               "      o the cells' overlay (on in a wall), q quit, Escape leave full screen, the\n"
               "      enlarged cell, or quit;\n"
               "      a folder: left/right 10 s, with shift 1 minute, Page Up/Down 1 hour, t the\n"
               "      timeline bar (a click on it seeks there), z/Z zoom it in and out\n",
               to);
}

// Decides whether an argument is HOST:PORT. False is no error: ParseOptions then takes the text as
// a path. source is filled only after the last check has passed.
bool ParseLiveSource(const std::string& text, Source& source)
{
    // The last colon divides host and port, because an IPv6 address has colons of its own:
    // "cam:8000" gives "cam" and 8000. A text that starts with its only colon has no host.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    const std::string address = text.substr(0, colon);
    long port = 0;
    if (!ParseInt(text.substr(colon + 1), 1, 65535, port))
        return false;
    // An IPv6 address in brackets, or a host name or IPv4 address: letters, digits,
    // dots and hyphens. A file of that name is a recording all the same.
    const bool bracketed = address.size() > 2 && address.front() == '[' && address.back() == ']';
    // The brackets remain part of the stored address. Without them a colon in the host fails the
    // test below, so a bare IPv6 address is not taken as live.
    const std::string allowed = bracketed ? "0123456789abcdefABCDEF:.[]" : "";
    for (const char ch : address) {
        const bool ok = bracketed ? allowed.find(ch) != std::string::npos
                                  : (std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-');
        if (!ok)
            return false;
    }
    // An existing file or folder wins over the network reading, even when its name looks like a
    // host and a port.
    struct stat st {};
    if (::stat(text.c_str(), &st) == 0)
        return false;
    source.live = true;
    source.address = address;
    source.port = static_cast<int>(port);
    source.text = text;
    return true;
}

// A repeated option overwrites the earlier value, while sources add up in the order given.
bool ParseOptions(int argc, char** argv, Options& options, std::string& problem)
{
    // Kept apart until the end so that keepText names the size before the days, whatever the order
    // of the options.
    std::string keepBytesText;
    std::string keepDaysText;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves i past it, even when it begins with a dash: "--at
        // --sync" tries "--sync" as the time and fails there.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                problem = arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") {
            // The walk goes on after this, so a faulty argument elsewhere still returns false with
            // a problem; only the checks on sources at the end are skipped.
            options.help = true;
        } else if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--headless") {
            options.headless = true;
        } else if (arg == "--stats") {
            options.stats = true;
        } else if (arg == "--control") {
            options.control = true;
        } else if (arg == "--reconnect") {
            options.reconnect = true;
        } else if (arg == "--low-latency") {
            options.lowLatency = true;
        } else if (arg == "--sync") {
            options.sync = true;
        } else if (arg == "--at") {
            if (!value(v))
                return false;
            if (!ParseLocalTime(v, &options.atMs)) {
                problem = "--at needs a local time as \"YYYY-MM-DD HH:MM:SS\"";
                return false;
            }
            options.atGiven = true;
        } else if (arg == "--grid") {
            if (!value(v))
                return false;
            const size_t x = v.find('x');
            long c = 0, r = 0;
            // Splits at the first x: "4x3" gives 4 columns and 3 rows, and in "4x3x2" the
            // remainder "3x2" is no number. The limits keep the wall to 256 cells at most.
            if (x == std::string::npos || !ParseInt(v.substr(0, x), 1, 16, c) || !ParseInt(v.substr(x + 1), 1, 16, r)) {
                problem = "--grid needs CxR, each from 1 to 16";
                return false;
            }
            options.columns = static_cast<int>(c);
            options.rows = static_cast<int>(r);
            options.gridGiven = true;
        } else if (arg == "--seconds") {
            if (!value(v))
                return false;
            char* end = nullptr;
            const double s = std::strtod(v.c_str(), &end);
            // strtod reads "inf" and "nan" as numbers, which the isfinite test turns away.
            if (v.empty() || *end != '\0' || !std::isfinite(s) || s <= 0 || s > 1e7) {
                problem = "--seconds needs a positive number";
                return false;
            }
            options.seconds = s;
        } else if (arg == "--size") {
            long s = 0;
            if (!value(v))
                return false;
            if (!ParseInt(v, 1, 3, s)) {
                problem = "--size is 1, 2 or 3";
                return false;
            }
            options.size = static_cast<int>(s);
        } else if (arg == "--colors") {
            if (!value(v))
                return false;
            size_t start = 0;
            int n = 0;
            // n counts the numbers read. A part that is missing or no number leaves it below 4;
            // the last number has no comma after it, so n is raised by hand before leaving the
            // loop.
            for (; n < 4; ++n) {
                const size_t comma = v.find(',', start);
                const std::string part =
                    v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                long c = 0;
                if (!ParseInt(part, -100000, 100000, c))
                    break;
                options.colors[n] = static_cast<int>(c);
                if (comma == std::string::npos) {
                    ++n;
                    break;
                }
                start = comma + 1;
            }
            // The count of commas catches what n cannot: "1,2,3,4,5" also stops at n = 4, but has
            // 4 commas.
            if (n != 4 || std::count(v.begin(), v.end(), ',') != 3) {
                problem = "--colors needs four numbers: B,C,H,S";
                return false;
            }
            options.colorsGiven = true;
        } else if (arg == "--snapshot-dir") {
            if (!value(options.snapshotDir))
                return false;
        } else if (arg == "--export-dir") {
            if (!value(options.exportDir))
                return false;
        } else if (arg == "--record-dir") {
            if (!value(options.recordDir))
                return false;
        } else if (arg == "--keep-bytes") {
            if (!value(v))
                return false;
            if (!ParseSize(v, options.keepBytes)) {
                problem = "--keep-bytes needs a size above 0, such as 500M or 64G";
                return false;
            }
            keepBytesText = v;
        } else if (arg == "--keep-days") {
            if (!value(v))
                return false;
            char* end = nullptr;
            const double days = std::strtod(v.c_str(), &end);
            // The lower limit is one second, not just above zero, so the rounding below cannot
            // give 0.
            if (v.empty() || *end != '\0' || !std::isfinite(days) || days * 86400 < 1 || days > 1e6) {
                problem = "--keep-days needs a number of days above 0";
                return false;
            }
            // Fractions of a day count: 0.5 becomes 43200 seconds.
            options.keepSeconds = static_cast<int64_t>(std::llround(days * 86400));
            keepDaysText = v;
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" ends up here as well, so it cannot name a source.
            problem = "unknown option " + arg;
            return false;
        } else {
            Source source;
            if (!ParseLiveSource(arg, source)) {
                source = Source{};
                // Whether the path exists is not checked here.
                source.path = arg;
                source.text = arg;
            }
            options.sources.push_back(source);
        }
    }
    if (!keepBytesText.empty())
        options.keepText = keepBytesText;
    // Builds wording from the text as typed: "64G" and "7" give "64G and 7 days", and exactly "1"
    // gives "1 day".
    if (!keepDaysText.empty())
        options.keepText +=
            (options.keepText.empty() ? "" : " and ") + keepDaysText + (keepDaysText == "1" ? " day" : " days");
    if (!options.help && options.sources.empty() && !options.demo) {
        problem = "give a SOURCE or --demo";
        return false;
    }
    // No source is dropped silently: each needs a cell of its own.
    const size_t sources = options.sources.size() + (options.demo ? 1 : 0);
    // The demo stream takes a cell like any other source, so --demo with two files needs three
    // cells.
    const size_t cells = static_cast<size_t>(options.columns) * static_cast<size_t>(options.rows);
    // Asked before the room is counted, so that someone who gave no grid is told about the option,
    // with an example in one row that fits: three sources suggest 3x1.
    if (!options.help && sources > 1 && !options.gridGiven) {
        problem = std::to_string(sources) + " sources need a wall: give --grid CxR with room for them (e.g. --grid " +
                  std::to_string(sources) + "x1)";
        return false;
    }
    // Spare cells are accepted; only too few are refused, as with 5 sources on a 2x2 grid.
    if (!options.help && sources > cells) {
        problem = std::to_string(sources) + " sources but " + std::to_string(cells) +
                  (cells == 1 ? " cell" : " cells") + ": give a --grid with room for every source";
        return false;
    }
    return true;
}

} // namespace mp4play
