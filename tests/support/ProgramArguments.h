// The argument vector a program is started with (execv, posix_spawn) from strings.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Pointers into `args` (which must outlive them), ended by a null pointer.
inline std::vector<char*> ArgumentPointers(const std::vector<std::string>& args)
{
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    for (const std::string& a : args)
        pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace test_support
