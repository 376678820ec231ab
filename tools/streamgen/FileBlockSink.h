// Block sink that writes a recording file, with the write errors it meets.
#pragma once

#include "tools/streamgen/BlockCutter.h"

#include <cstdio>
#include <string>

namespace streamgen {

class FileBlockSink : public BlockSink {
public:
    explicit FileBlockSink(FILE* file) : m_file(file) {}
    int WriteBlock(const uint8_t* block, uint64_t dueMs) override;
    uint64_t BytesWritten() const { return m_bytes; }
    const std::string& Error() const { return m_error; }

private:
    FILE* m_file;
    uint64_t m_bytes = 0;
    std::string m_error;
};

} // namespace streamgen
