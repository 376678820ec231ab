// How every program's main runs its body: a std::bad_alloc that reaches main ends the
// program with "<program>: out of memory" on standard error and exit code 1, after
// the body's objects have been unwound (temporary outputs removed), instead of
// std::terminate.
#pragma once

#include <cstdio>
#include <new>

namespace tools {

inline constexpr int kExitOutOfMemory = 1;

inline int RunProgram(const char* program, int (*body)(int argc, char** argv), int argc, char** argv) noexcept
{
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        // Standard error has no buffer: this needs no memory.
        std::fprintf(stderr, "%s: out of memory\n", program);
        return kExitOutOfMemory;
    }
}

} // namespace tools
