// The time parser: fixed fields, checked one by one, then the zone.
#include "tools/common/TimeText.h"

#include <ctime>

namespace tools {

namespace {

// `n` digits at text[at]; advances `at`.
bool Digits(const std::string& text, size_t& at, int n, int& value)
{
    // On failure `at` stays on the offending character and `value` holds only the digits before
    // it, so a caller must give up and not use either.
    value = 0;
    for (int i = 0; i < n; ++i, ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9')
            return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

bool Expect(const std::string& text, size_t& at, char c)
{
    if (at >= text.size() || text[at] != c)
        return false;
    ++at;
    return true;
}

// The month must already be within 1..12, as it indexes the table. The century rule makes 2000 a
// leap year and 1900 not.
int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

} // namespace

bool ParseTimeText(const std::string& text, int64_t& ms)
{
    size_t at = 0;
    int year, month, day, hour, minute, second, millis = 0;
    if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) || !Expect(text, at, '-') ||
        !Digits(text, at, 2, day))
        return false;
    if (at >= text.size() || (text[at] != ' ' && text[at] != 'T'))
        return false;
    // Remembered for the end of the text, where a zone is accepted only after a "T".
    const bool iso = text[at] == 'T';
    ++at;
    if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute) ||
        !Expect(text, at, ':') || !Digits(text, at, 2, second))
        return false;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The first digit counts hundreds of milliseconds, so ".5" gives 500 and ".1234" gives
        // 123: after three digits the scale is 0 and further ones are read but add nothing.
        int scale = 100, digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            millis += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
            ++digits;
        }
        if (digits == 0)
            return false;
    }
    // The order matters: the month is checked before DaysInMonth uses it. A leap second (":60") is
    // refused. The fields cannot be negative, because Digits takes no sign.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59)
        return false;
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    time_t when;
    if (at == text.size()) {
        // Minus one lets mktime work out from the local zone's rules whether summer time applies
        // on that date.
        t.tm_isdst = -1;
        // mktime also rewrites t in normal form, so a time that does not exist comes back with
        // another hour or minute than the one typed, which the next test detects.
        when = std::mktime(&t);
        // A local time the clock skipped (the hour a clock change leaves out).
        if (when == time_t(-1) || t.tm_hour != hour || t.tm_min != minute)
            return false;
    } else {
        if (!iso)
            return false; // a zone only with the ISO form
        int offsetMinutes = 0;
        if (text[at] == 'Z') {
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            const int sign = text[at] == '-' ? -1 : 1;
            ++at;
            int oh, om = 0;
            if (!Digits(text, at, 2, oh))
                return false;
            // The colon and the minutes may be left out: "+01", "+0100" and "+01:00" all give 60
            // minutes.
            if (at < text.size() && text[at] == ':')
                ++at;
            if (at < text.size() && !Digits(text, at, 2, om))
                return false;
            if (oh > 23 || om > 59)
                return false;
            offsetMinutes = sign * (oh * 60 + om);
        } else {
            return false;
        }
        if (at != text.size())
            return false;
        // timegm reads the fields as UTC, whatever the local zone. The offset is subtracted
        // because a zone ahead of UTC reaches the same clock time earlier: 14:32 at +01:00 is
        // 13:32 UTC.
        when = timegm(&t) - time_t(offsetMinutes) * 60;
    }
    ms = int64_t(when) * 1000 + millis;
    return true;
}

} // namespace tools
