// What a recording file is called: the name built from a directory and a local time
// (14 digits, then "0_Z000000_1F.dat"), the search for a free one, and the name read
// back into the local date and time it carries.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace recordings {

// The fixed text after the 14 digits of local time.
inline constexpr std::string_view kNameTail = "0_Z000000_1F.dat";
inline constexpr size_t kStampDigits = 14;
inline constexpr size_t kNameLength = kStampDigits + kNameTail.size();

// The local time of `when` within four-digit years: a clock outside them (or one no
// calendar date fits) gives the nearest second inside, the first of year 1000 or the
// last of 9999, so that the names built from it keep their form.
std::tm LocalTimeInFourDigitYears(std::time_t when);

// The directory, a '/' unless it already ends with one or is empty (the current
// directory), the local time of `when` as "%Y%m%d%H%M%S", then kNameTail. A time
// whose year has not four digits is named as the nearest one that has
// (10000101000000 or 99991231235959), so the stamp is always 14 digits.
std::string RecordFileName(const std::string& directory, std::time_t when);

// `now` minus `spanSeconds`, saturated instead of overflowing.
std::time_t RecordTime(std::time_t now, long long spanSeconds);

// A recording never shares a file: a name taken (by another recording of the
// process, another program or an earlier file within the same second) is passed
// over for the next second's name, at most this many times.
inline constexpr int kMaxNameSteps = 3600;

// Opens a new recording file for `directory` named from `when`, or from the first
// later second whose name is free; never opens or empties an existing file. The open
// file, with its name in `name`; null with errno's value in `error` when none could
// be made (EEXIST once every name tried was taken, ENOMEM when no name could be made).
// `named`, when given, receives the time the name was made from.
FILE* OpenNewRecordFile(const std::string& directory, std::time_t when, std::string* name, int* error,
                        std::time_t* named = nullptr);

// The local date and time a recording's name carries.
struct LocalStamp {
    int year = 0;   // 1000..9999
    int month = 0;  // 1..12
    int day = 0;    // 1..the month's last day
    int hour = 0;   // 0..23
    int minute = 0; // 0..59
    int second = 0; // 0..59; a leap second (60) is not a name the recorder makes
};

// Whether `name` (a file name, no directory) is a recording's: exactly 14 digits that
// make a real calendar date and time, then kNameTail. Its stamp in `stamp` when it is.
bool ParseRecordingName(std::string_view name, LocalStamp* stamp);

} // namespace recordings
