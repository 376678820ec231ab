// The library's own complete-or-nothing output for a clip: written under a temporary
// name beside the target (read and written, as MP4's index-first pass needs) and
// renamed over it only when complete; removed on a failure or a cancellation.
#pragma once

#include <string>

namespace clip {

class ClipOutputFile {
public:
    explicit ClipOutputFile(std::string path) : m_path(std::move(path)) {}
    ~ClipOutputFile() { Discard(); }
    ClipOutputFile(const ClipOutputFile&) = delete;
    ClipOutputFile& operator=(const ClipOutputFile&) = delete;

    // False with the line in `error` ("cannot create PATH: reason").
    bool Open(std::string& error);
    int Fd() const { return m_fd; }
    // To disk, then under its name. False with `error`, nothing left behind.
    bool Commit(std::string& error);
    // Closes and removes the temporary file; safe twice.
    void Discard();

private:
    bool Fail(const char* what, std::string& error);

    std::string m_path, m_temp;
    int m_fd = -1;
};

} // namespace clip
