// An output file of mp4decode that appears under its name only once it is complete:
// written under a temporary name in the same folder and renamed into place by Commit.
// The name "-" stands for standard output, written as it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class OutputFile {
public:
    explicit OutputFile(std::string path) : m_path(std::move(path)) {}
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False, with the reason in Error(), when the temporary file cannot be made.
    bool Open();
    bool Write(const void* bytes, size_t n);
    // Overwrites bytes already written (a header whose sizes are known only at the end).
    // Not for standard output.
    bool WriteAt(uint64_t offset, const void* bytes, size_t n);
    // Flushes, closes and renames into place. False, with nothing left behind, on failure.
    bool Commit();
    // Removes the temporary file; safe twice and after Commit.
    void Discard();

    bool IsStandardOutput() const { return m_path == "-"; }
    uint64_t Bytes() const { return m_bytes; }
    const std::string& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const char* what);

    std::string m_path;
    std::string m_temp;
    FILE* m_file = nullptr;
    uint64_t m_bytes = 0;
    std::string m_error;
};
