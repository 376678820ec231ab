// What the programs share about their command line: the exit codes, the complaint about
// a bad one (what is wrong, then the usage, on standard error) and whole numbers read
// from an argument.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tools {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// "<program>: <problem>", then the usage; the exit code for a bad command line.
inline int UsageError(const char* program, const std::string& problem, void (*printUsage)(FILE*))
{
    std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
    printUsage(stderr);
    return kExitUsage;
}

// A decimal number that is the whole of `text`, within [min, max]. `signAllowed` false
// refuses a leading + or -.
inline bool ParseWholeNumber(const char* text, long long min, long long max, long long& out, bool signAllowed = true)
{
    if (!signAllowed && (text[0] == '-' || text[0] == '+'))
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    out = v;
    return true;
}

} // namespace tools
