// Streams written into memory.
#include "tests/support/MemorySink.h"

namespace test_support {

// Appends each block and its due time together, so the number of due times is also the next
// block's index; WriteStream runs a writer into such a sink.
int MemorySink::WriteBlock(const uint8_t* block, uint64_t dueMs)
{
    // With failAfter 2, blocks 0 and 1 are kept and the third is refused.
    if (failAfter >= 0 && static_cast<int>(due.size()) >= failAfter)
        return 1;
    bytes.insert(bytes.end(), block, block + streamgen::kBlockSize);
    due.push_back(dueMs);
    return 0;
}

std::vector<uint8_t> WriteStream(const streamgen::StreamSettings& settings, streamgen::StreamObserver* observer)
{
    MemorySink sink;
    streamgen::StreamWriter writer;
    if (writer.Open(settings, sink, observer) != streamgen::kWriterOk || writer.WriteAll() != streamgen::kWriterOk)
        return {};
    return std::move(sink.bytes);
}

} // namespace test_support
