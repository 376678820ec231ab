// Running the built programs from tests: exit code and captured output.
#pragma once

#include "ToolsTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace streamtest {

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(f);
    }
    return bytes;
}

inline std::string ReadText(const std::string& path)
{
    const auto bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && written;
}

// Runs a command line (arguments are test-made paths and options, quoted by the caller
// where needed) and collects its exit code, standard output and standard error.
inline ToolRun RunCommand(const std::string& command)
{
    static int counter = 0;
    const std::string base = ScratchDir() + "/run" + std::to_string(++counter);
    const int status = std::system((command + " >" + base + ".out 2>" + base + ".err").c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(base + ".out");
    run.err = ReadText(base + ".err");
    return run;
}

inline bool HaveCommand(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace streamtest
