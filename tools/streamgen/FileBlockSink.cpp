// Writing whole blocks to a file.
#include "tools/streamgen/FileBlockSink.h"

#include <cerrno>
#include <cstring>

namespace streamgen {

int FileBlockSink::WriteBlock(const uint8_t* block, uint64_t /*dueMs*/)
{
    if (std::fwrite(block, 1, kBlockSize, m_file) != kBlockSize) {
        m_error = std::strerror(errno);
        return 1;
    }
    m_bytes += kBlockSize;
    return 0;
}

} // namespace streamgen
