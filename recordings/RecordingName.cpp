// Recording names: built from the local time (and a free one found in a directory),
// and read back into the local date and time they carry.
#include "recordings/RecordingName.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace recordings {
namespace {

// Far beyond the four-digit years, yet well inside what localtime_r can convert.
constexpr std::time_t kTimeBound = 400000000000; // about 12,700 years from 1970

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month)
{
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The decimal value of `count` digits at `text`; -1 when one is not a digit.
int Digits(std::string_view text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

} // namespace

std::tm LocalTimeInFourDigitYears(std::time_t when)
{
    when = std::clamp(when, -kTimeBound, kTimeBound);
    std::tm local{};
    const bool known = localtime_r(&when, &local) != nullptr;
    if (!known || local.tm_year < 1000 - 1900) {
        local = std::tm{};
        local.tm_year = 1000 - 1900;
        local.tm_mday = 1;
    } else if (local.tm_year > 9999 - 1900) {
        local = std::tm{};
        local.tm_year = 9999 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 59;
    }
    return local;
}

std::string RecordFileName(const std::string& directory, std::time_t when)
{
    const std::tm local = LocalTimeInFourDigitYears(when);
    char stamp[32];
    if (std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 0)
        stamp[0] = '\0';
    // An empty directory is the current one, as an empty snapshot prefix is.
    std::string name = directory;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += stamp;
    name += kNameTail;
    return name;
}

std::time_t RecordTime(std::time_t now, long long spanSeconds)
{
    std::time_t when = 0;
    if (__builtin_sub_overflow(now, spanSeconds, &when))
        return spanSeconds > 0 ? std::numeric_limits<std::time_t>::min() : std::numeric_limits<std::time_t>::max();
    return when;
}

FILE* OpenNewRecordFile(const std::string& directory, std::time_t when, std::string* name, int* error,
                        std::time_t* named)
{
    when = std::clamp(when, -kTimeBound, kTimeBound);
    for (int step = 0; step < kMaxNameSteps; ++step) {
        try {
            *name = RecordFileName(directory, when + step);
        } catch (const std::bad_alloc&) {
            *error = ENOMEM; // tried again after the hold-off, as any failed open
            return nullptr;
        }
        // O_EXCL: a name that exists, even as a dangling link, is never written into.
        const int fd = ::open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            *error = errno;
            return nullptr;
        }
        FILE* file = ::fdopen(fd, "wb");
        if (!file) {
            *error = errno;
            ::close(fd);
            ::unlink(name->c_str());
            return nullptr;
        }
        if (named)
            *named = when + step;
        return file;
    }
    *error = EEXIST;
    return nullptr;
}

bool ParseRecordingName(std::string_view name, LocalStamp* stamp)
{
    if (name.size() != kNameLength || name.substr(kStampDigits) != kNameTail)
        return false;
    LocalStamp s;
    s.year = Digits(name, 0, 4);
    s.month = Digits(name, 4, 2);
    s.day = Digits(name, 6, 2);
    s.hour = Digits(name, 8, 2);
    s.minute = Digits(name, 10, 2);
    s.second = Digits(name, 12, 2);
    if (s.year < 1000 || s.month < 1 || s.month > 12 || s.day < 1 || s.day > DaysInMonth(s.year, s.month) ||
        s.hour < 0 || s.hour > 23 || s.minute < 0 || s.minute > 59 || s.second < 0 || s.second > 59)
        return false;
    *stamp = s;
    return true;
}

} // namespace recordings
