// A folder of a test's own for the files it writes, removed with everything in it.
#pragma once

#include <string>
#include <vector>

namespace test_support {

class ScratchFolder {
public:
    // Made as <TMPDIR or /tmp>/<prefix>XXXXXX; Path() is empty when it could not be made.
    explicit ScratchFolder(const std::string& prefix = "mp4player-test-");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }
    bool Made() const { return !m_path.empty(); }
    // The path of `name` in the folder.
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }
    // The names in the folder (not . and ..), sorted.
    std::vector<std::string> Names() const;
    // Removes everything in the folder; the folder stays.
    void Clear() const;

private:
    std::string m_path;
};

// The names in a folder (not . and ..), sorted; none when it cannot be read.
std::vector<std::string> FolderNames(const std::string& path);

// A scratch folder for the whole test program, made on first use and removed when the
// program ends.
const std::string& ProgramScratchPath();

} // namespace test_support
