// Where the server's blocks come from: recorded files (paced by their own clocks) or
// the stream writer encoding live.
#pragma once

#include "tools/streamgen/BlockTimer.h"
#include "tools/streamgen/StreamFormat.h"
#include "tools/streamgen/StreamWriter.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace mp4serve {

enum BlockSourceResult { kSourceBlock = 0, kSourceEnd = 1, kSourceError = 2, kSourceStopped = 3 };

// Lets a live source wait for the moment its next content exists.
class MediaClock {
public:
    virtual ~MediaClock() = default;
    // Waits until mediaMs (from the stream's start) is due; false when the server stops.
    virtual bool WaitUntil(uint64_t mediaMs) = 0;
};

class BlockSource {
public:
    virtual ~BlockSource() = default;
    // Fills one 1024-byte block and the media time at which it may be sent.
    virtual int Next(uint8_t* block, uint64_t& dueMs) = 0;
    virtual std::string Error() const = 0;
};

// Recorded files played one after the other (and again from the first with loop).
// Times come from the packs' clock references; a stream that claims more than the
// floor rate (or has no packs) is held to it, so even a file without clock references
// is paced.
class FileBlockSource : public BlockSource {
public:
    static constexpr uint64_t kFloorBytesPerSecond = 5'000'000;

    FileBlockSource(std::vector<std::string> paths, bool loop);
    ~FileBlockSource() override;
    FileBlockSource(const FileBlockSource&) = delete;
    FileBlockSource& operator=(const FileBlockSource&) = delete;

    // Checks that every file can be opened and that there is something to send.
    int Open();
    int Next(uint8_t* block, uint64_t& dueMs) override;
    std::string Error() const override { return m_error; }

private:
    int OpenFile(size_t index);

    const std::vector<std::string> m_paths;
    const bool m_loop;
    size_t m_index = 0;
    FILE* m_file = nullptr;
    bool m_blockInPass = false; // a block came from the current pass over the files
    streamgen::BlockTimer m_timer;
    uint64_t m_blocks = 0;
    std::string m_error;
};

// The stream writer encoding in real time: each picture is made when its time comes and
// stamped with the wall clock.
class GeneratorBlockSource : public BlockSource, private streamgen::BlockSink {
public:
    GeneratorBlockSource(const streamgen::StreamSettings& settings, MediaClock& clock);
    int Open();
    int Next(uint8_t* block, uint64_t& dueMs) override;
    std::string Error() const override { return m_error; }

private:
    int WriteBlock(const uint8_t* block, uint64_t dueMs) override;

    streamgen::StreamSettings m_settings;
    MediaClock& m_clock;
    streamgen::StreamWriter m_writer;
    // Blocks made by one picture, waiting to be taken (room for the largest picture).
    std::vector<uint8_t> m_queue;
    std::vector<uint64_t> m_queueDue;
    size_t m_head = 0, m_count = 0;
    std::string m_error;
};

} // namespace mp4serve
