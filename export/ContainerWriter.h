// The clip's container through libavformat: MP4 with the index before the data (fast
// start, so that a browser plays it while it downloads) or Matroska, written on a file
// descriptor the caller owns, with the video and speech tracks and the clip's metadata.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct AVCodecParameters;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;
struct AVRational;
struct AVDictionary;

namespace clip {

enum class Container { Mp4, Matroska };

struct TrackSettings {
    const AVCodecParameters* parameters = nullptr; // null: no such track
    int timeBaseDen = 1000;                        // packets' times count 1 / timeBaseDen s
};

class ContainerWriter {
public:
    ContainerWriter() = default;
    ~ContainerWriter();
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    // Starts the container on `fd`: read and write when `seekable` (MP4 reads its data
    // back to put the index first), else written as it goes (Matroska only). The
    // metadata is written with the header (creation_time among it). False with `error`.
    bool Open(int fd, bool seekable, Container container, const TrackSettings& video, const TrackSettings& audio,
              const std::vector<std::pair<std::string, std::string>>& metadata, std::string& error);
    // A packet of track 0 (video) or 1 (speech), its times in the track's time base.
    bool Write(AVPacket* packet, int track, std::string& error);
    // Metadata known only at the end; MP4 writes it with its index, Matroska with its
    // header only, so for Matroska it is kept in the track's tags as far as possible.
    void SetMetadata(const std::string& key, const std::string& value);
    // A chapter (Matroska: written with the index, so it may be known only at the end).
    bool AddChapter(int64_t startMs, int64_t endMs, const std::string& title);
    // The index and the rest; false with `error` when the container cannot be completed.
    bool Finish(std::string& error);
    // Frees everything without completing the container.
    void Close();

private:
    static int WritePacket(void* opaque, const uint8_t* data, int size);
    static int ReadPacket(void* opaque, uint8_t* data, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
    static int OpenForReading(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int CloseReading(AVFormatContext* s, AVIOContext* pb);
    bool Failed(int code, const char* what, std::string& error);

    // One view of the descriptor with its own position: the writer's, or the reader's
    // during MP4's second pass.
    struct FdCursor {
        int fd = -1;
        int64_t position = 0;
        int64_t size = 0; // for AVSEEK_SIZE
        bool seekable = false;
        int err = 0; // the first failed write's errno
    };
    FdCursor m_writer;
    FdCursor m_reader;
    AVFormatContext* m_format = nullptr;
    AVIOContext* m_io = nullptr;
    bool m_headerWritten = false;
    int m_tracks[2] = {-1, -1};
    int m_timeBaseDen[2] = {1000, 1000};
};

} // namespace clip
