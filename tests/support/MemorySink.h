// Generated recordings held in memory: a block sink that keeps what the stream writer
// gives it, and a whole stream written into one.
#pragma once

#include "tools/streamgen/StreamWriter.h"

#include <cstdint>
#include <vector>

namespace test_support {

struct MemorySink : streamgen::BlockSink {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> due; // each block's due time (ms)
    int failAfter = -1;        // refuse blocks from this index on
    int WriteBlock(const uint8_t* block, uint64_t dueMs) override;
    size_t Blocks() const { return due.size(); }
};

// A whole stream written with `settings` (and seen by `observer`); empty when the writer
// fails.
std::vector<uint8_t> WriteStream(const streamgen::StreamSettings& settings,
                                 streamgen::StreamObserver* observer = nullptr);

} // namespace test_support
