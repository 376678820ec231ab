// Times the programs take on their command line: "YYYY-MM-DD HH:MM:SS" in local time,
// or ISO 8601 with a "T" ("2027-01-03T14:32:05", with ".mmm", and "Z" or "+01:00" for a
// time that is not local).
#pragma once

#include <cstdint>
#include <string>

namespace tools {

// Milliseconds since the epoch; false when the text is not such a time (or names a day
// or an hour that does not exist).
bool ParseTimeText(const std::string& text, int64_t& ms);

} // namespace tools
