// A folder of numbered output files (mp4decode's pictures, NNNNNN.bmp), complete or not
// there at all, as the output files are. The files are written into a temporary folder
// and take their places only in Commit: a folder that did not exist takes its name by
// one rename; into a folder that exists the files are moved with the cleanup signals
// held off. A failed or interrupted run (Ctrl-C, SIGTERM, SIGHUP) leaves the target as
// it was, with nothing of its own left behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class OutputFolder {
public:
    // Files named by their number (at least six digits) followed by `suffix`.
    OutputFolder(std::string path, std::string suffix) : m_path(std::move(path)), m_suffix(std::move(suffix)) {}
    ~OutputFolder() { Discard(); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // False, with the reason in Error(), when the target is not a folder or its
    // temporary folder cannot be made.
    bool Open();
    // Writes the next file (number Count() + 1) whole; on disk before Commit names it.
    bool Add(const void* bytes, size_t n);
    // The files under the target. False, with nothing of this run left, on failure
    // (except files already moved into a folder that existed, named in Error()).
    bool Commit();
    // Removes the temporary folder and its files; safe twice, after a failure and
    // after Commit.
    void Discard();

    uint64_t Count() const { return m_count; }
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what, const std::string& path);
    std::string TemporaryPath(uint64_t n) const;
    // Moves every file from the temporary folder into the folder that exists.
    bool MoveFilesIn();

    std::string m_path; // as the user gave it, without trailing slashes
    std::string m_suffix;
    std::string m_temp; // empty unless a temporary folder exists
    bool m_existed = false;
    int m_slot = -1;      // where m_temp is registered for the signal clean-up
    uint64_t m_count = 0; // files written into m_temp
    std::string m_error;
};
