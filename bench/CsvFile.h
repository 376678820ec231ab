// A CSV file that a benchmark writes beside the table it prints, for bench/plot to draw
// from: its header line written when opened, each row as it is measured.
#pragma once

#include <cstdio>
#include <string>

namespace bench {

class CsvFile {
public:
    CsvFile() = default;
    ~CsvFile();
    CsvFile(const CsvFile&) = delete;
    CsvFile& operator=(const CsvFile&) = delete;

    // Creates (or empties) `path` and writes `header` as its first line. An empty path
    // opens nothing: Row then does nothing and Close succeeds. False, with errno, when
    // the file cannot be made.
    bool Open(const std::string& path, const char* header);
    // One line, printf-style, without its newline.
    void Row(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // False, with errno, when a write or the close failed.
    bool Close();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    FILE* m_file = nullptr;
    int m_writeError = 0; // errno of the first failed write
};

} // namespace bench
