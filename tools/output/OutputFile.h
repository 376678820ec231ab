// The output files of mkstream, mp4decode and mp4demux. A regular file (new, existing,
// or the file a symlink leads to) is written under a temporary name beside it and
// renamed into place by Commit, so it appears only once complete. A target that exists
// and is not a regular file (a device such as /dev/null, a FIFO) is written in place,
// and "-" stands for standard output; those are written as they go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

// Call once at the start of a tool, before any output is opened. SIGINT, SIGTERM and
// SIGHUP then remove every temporary file still open and end the process by the same
// signal (a signal the caller ignored stays ignored); SIGPIPE and SIGXFSZ are ignored so
// that a reader going away or a file-size limit is a write error, reported and cleaned up.
void InstallOutputCleanup();

class OutputFile {
public:
    explicit OutputFile(std::string path) : m_path(std::move(path)) {}
    ~OutputFile() { Discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // False, with the reason in Error(), when the target cannot be written: a folder, a
    // missing folder, no permission. Opening a FIFO waits for its reader, as any writer does.
    bool Open();
    bool Write(const void* bytes, size_t n);
    // Overwrites bytes already written (a header whose sizes are known only at the end).
    // Only where CanWriteAt() is true.
    bool WriteAt(uint64_t offset, const void* bytes, size_t n);
    // Flushes and closes (and for a temporary file, forces it to disk). False, with the
    // temporary file removed, on failure.
    bool Finish();
    // Finishes when not done yet, then renames the temporary file over the target.
    // False, with nothing left behind, on failure.
    bool Commit();
    // Closes and removes the temporary file; safe twice, after a failure and after Commit.
    void Discard();

    // The stream to write to between Open and Finish, for writers that take a FILE*.
    FILE* Stream() const { return m_file; }
    bool IsStandardOutput() const { return m_path == "-"; }
    // True when written straight into the target (standard output, a device, a FIFO).
    bool InPlace() const { return m_inPlace; }
    // False for standard output and for a target that cannot seek (a FIFO, a terminal).
    bool CanWriteAt() const { return m_seekable; }
    uint64_t Bytes() const { return m_bytes; }
    const std::string& Path() const { return m_path; }
    // "cannot create PATH: reason" and the like; Reason() is the part after the colon.
    const std::string& Error() const { return m_error; }
    const std::string& Reason() const { return m_reason; }

private:
    bool OpenInPlace(const std::string& target);
    bool OpenTemporary(const std::string& target);
    bool Fail(const char* what);

    std::string m_path;   // as the user gave it
    std::string m_target; // the file renamed over: symlinks followed
    std::string m_temp;   // empty unless a temporary file exists
    int m_slot = -1;      // where m_temp is registered for the signal clean-up
    FILE* m_file = nullptr;
    bool m_inPlace = false;
    bool m_seekable = false;
    bool m_finished = false;
    uint64_t m_bytes = 0;
    std::string m_error, m_reason;
};
