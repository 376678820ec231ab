// libavformat on our own descriptor: custom I/O with pwrite and pread, so the container
// goes exactly where the caller's complete-or-nothing output wants it.
#include "export/ContainerWriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace clip {

namespace {

constexpr int kIoBufferBytes = 64 * 1024;

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Builds a libavformat context over one FdCursor, which must outlive it and keep its address. The
// buffer comes from av_malloc because libavformat may free or replace it; once the context exists,
// the buffer belongs to it.
AVIOContext* MakeIo(void* cursor, bool write, bool seekable, int (*readFn)(void*, uint8_t*, int),
                    int (*writeFn)(void*, const uint8_t*, int), int64_t (*seekFn)(void*, int64_t, int))
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (!buffer)
        return nullptr;
    AVIOContext* io =
        avio_alloc_context(buffer, kIoBufferBytes, write ? 1 : 0, cursor, readFn,
                           // libavformat's prototype names the data non-const
                           reinterpret_cast<int (*)(void*, uint8_t*, int)>(writeFn), seekable ? seekFn : nullptr);
    if (!io)
        av_free(buffer);
    else
        io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    return io;
}

// The buffer is freed through the context, since avio_context_free leaves it alone and libavformat
// may have swapped the first one. Nothing is flushed, so bytes still buffered are lost unless the
// caller flushed them.
void FreeIo(AVIOContext*& io)
{
    if (!io)
        return;
    av_freep(&io->buffer);
    avio_context_free(&io);
}

} // namespace

ContainerWriter::~ContainerWriter() { Close(); }

// Goes on until the whole block is out: if 40000 of 65536 bytes are taken, the next round offers
// the other 25536. With pwrite at the cursor's own position, the writer and the reader share a
// seekable descriptor without disturbing each other.
int ContainerWriter::WritePacket(void* opaque, const uint8_t* data, int size)
{
    auto* c = static_cast<FdCursor*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = c->seekable ? pwrite(c->fd, data + done, size_t(size - done), c->position)
                                      : write(c->fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            c->err = n < 0 ? errno : EIO;
            return AVERROR(c->err);
        }
        done += int(n);
        c->position += n;
    }
    // Only growth counts: 100 bytes rewritten at 200 in a file of 1000 leave the size at 1000.
    if (c->position > c->size)
        c->size = c->position;
    return done;
}

int ContainerWriter::ReadPacket(void* opaque, uint8_t* data, int size)
{
    auto* c = static_cast<FdCursor*>(opaque);
    for (;;) {
        const ssize_t n = pread(c->fd, data, size_t(size), c->position);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return AVERROR(errno);
        if (n == 0)
            return AVERROR_EOF;
        c->position += n;
        return int(n);
    }
}

// Moves the cursor, not the descriptor: with a size of 1000, SEEK_END and -100 give 900.
// AVSEEK_SIZE only asks for the size and leaves the position alone.
int64_t ContainerWriter::Seek(void* opaque, int64_t offset, int whence)
{
    auto* c = static_cast<FdCursor*>(opaque);
    if (whence & AVSEEK_SIZE)
        return c->size;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        c->position = offset;
        break;
    case SEEK_CUR:
        c->position += offset;
        break;
    case SEEK_END:
        c->position = c->size + offset;
        break;
    default:
        return AVERROR(EINVAL);
    }
    return c->position;
}

// MP4's fast start reads what it wrote back through a second context: ours, on the
// same descriptor, whatever name it asks for.
int ContainerWriter::OpenForReading(AVFormatContext* s, AVIOContext** pb, const char*, int flags, AVDictionary**)
{
    auto* self = static_cast<ContainerWriter*>(s->opaque);
    if ((flags & AVIO_FLAG_WRITE) || !self->m_writer.seekable)
        return AVERROR(EINVAL);
    // The flush must come before the copy: it puts the buffered data in the file and brings the
    // size up to date, which the reader then takes over. There is one m_reader, so only one
    // reading context can be in use at a time.
    avio_flush(self->m_io);
    self->m_reader = self->m_writer;
    self->m_reader.position = 0;
    *pb = MakeIo(&self->m_reader, false, true, &ReadPacket, nullptr, &Seek);
    return *pb ? 0 : AVERROR(ENOMEM);
}

int ContainerWriter::CloseReading(AVFormatContext*, AVIOContext* pb)
{
    FreeIo(pb);
    return 0;
}

bool ContainerWriter::Failed(int code, const char* what, std::string& error)
{
    // A failed write's errno wins over libavformat's code, so a full disk is reported as one. The
    // string AvError returns lives until the end of this statement, long enough for its c_str.
    error = std::string(what) + ": " + (m_writer.err ? std::strerror(m_writer.err) : AvError(code).c_str());
    return false;
}

bool ContainerWriter::Open(int fd, bool seekable, Container container, const TrackSettings& video,
                           const TrackSettings& audio, const std::vector<std::pair<std::string, std::string>>& metadata,
                           std::string& error)
{
    Close();
    if (container == Container::Mp4 && !seekable) {
        error = "an MP4 clip needs an output it can seek in (a file); Matroska (.mkv) can be streamed";
        return false;
    }
    const char* name = container == Container::Mp4 ? "mp4" : "matroska";
    int r = avformat_alloc_output_context2(&m_format, nullptr, name, nullptr);
    if (r < 0 || !m_format)
        return Failed(r < 0 ? r : AVERROR(ENOMEM), "cannot start the container", error);
    // On a seekable descriptor writing starts at 0 whatever its current offset; the lseek below
    // only learns the size.
    m_writer = FdCursor{fd, 0, 0, seekable, 0};
    if (seekable) {
        const off_t end = lseek(fd, 0, SEEK_END);
        m_writer.size = end > 0 ? end : 0;
    }
    m_io = MakeIo(&m_writer, true, seekable, nullptr, &WritePacket, &Seek);
    if (!m_io)
        return Failed(AVERROR(ENOMEM), "cannot start the container", error);
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->opaque = this;
    m_format->io_open = &OpenForReading;
    m_format->io_close2 = &CloseReading;
    const TrackSettings* tracks[2] = {&video, &audio};
    for (int i = 0; i < 2; ++i) {
        // A track left out keeps -1 in m_tracks, which makes Write refuse its packets.
        if (!tracks[i]->parameters)
            continue;
        AVStream* st = avformat_new_stream(m_format, nullptr);
        if (!st || avcodec_parameters_copy(st->codecpar, tracks[i]->parameters) < 0)
            return Failed(AVERROR(ENOMEM), "cannot start the container", error);
        // A tag copied with the parameters may not suit this container; 0 lets the muxer choose
        // its own.
        st->codecpar->codec_tag = 0;
        st->time_base = AVRational{1, tracks[i]->timeBaseDen};
        m_tracks[i] = st->index;
        m_timeBaseDen[i] = tracks[i]->timeBaseDen;
    }
    for (const auto& [key, value] : metadata)
        av_dict_set(&m_format->metadata, key.c_str(), value.c_str(), 0);
    AVDictionary* options = nullptr;
    if (container == Container::Mp4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    r = avformat_write_header(m_format, &options);
    // avformat_write_header leaves the options it did not use in the dictionary, so it is freed
    // before the result is looked at.
    av_dict_free(&options);
    if (r < 0)
        return Failed(r, "cannot write the container's header", error);
    m_headerWritten = true;
    return true;
}

// Changes the packet in place, its times included: with a timeBaseDen of 48000 and a muxer's base
// of 1/1000, a time of 96000 becomes 2000.
bool ContainerWriter::Write(AVPacket* packet, int track, std::string& error)
{
    if (!m_headerWritten || track < 0 || track > 1 || m_tracks[track] < 0) {
        error = "no such track";
        return false;
    }
    AVStream* st = m_format->streams[m_tracks[track]];
    packet->stream_index = st->index;
    // The muxer may have chosen another time base for the track than the one asked for.
    av_packet_rescale_ts(packet, AVRational{1, m_timeBaseDen[track]}, st->time_base);
    // libavformat may hold packets back to order them across the tracks, so an error can stem from
    // an earlier one. The packet comes back blank, even on failure.
    const int r = av_interleaved_write_frame(m_format, packet);
    if (r < 0)
        return Failed(r, "cannot write the clip", error);
    return true;
}

void ContainerWriter::SetMetadata(const std::string& key, const std::string& value)
{
    if (m_format)
        av_dict_set(&m_format->metadata, key.c_str(), value.c_str(), 0);
}

bool ContainerWriter::AddChapter(int64_t startMs, int64_t endMs, const std::string& title)
{
    if (!m_format)
        return false;
    const int id = int(m_format->nb_chapters) + 1;
    AVChapter** grown = static_cast<AVChapter**>(
        av_realloc_array(m_format->chapters, size_t(m_format->nb_chapters) + 1, sizeof(AVChapter*)));
    if (!grown)
        return false;
    // Stored at once, since the array may have moved. The count rises only when the new slot is
    // filled, so a failure in between leaves a valid list.
    m_format->chapters = grown;
    auto* chapter = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (!chapter)
        return false;
    chapter->id = id;
    chapter->time_base = AVRational{1, 1000};
    chapter->start = startMs;
    chapter->end = endMs;
    av_dict_set(&chapter->metadata, "title", title.c_str(), 0);
    m_format->chapters[m_format->nb_chapters++] = chapter;
    return true;
}

bool ContainerWriter::Finish(std::string& error)
{
    if (!m_headerWritten) {
        error = "the container was not started";
        return false;
    }
    // For MP4 the fast-start pass runs in here, through OpenForReading, so m_io must still be
    // open.
    const int r = av_write_trailer(m_format);
    m_headerWritten = false;
    if (r >= 0)
        avio_flush(m_io);
    // avio_flush returns nothing; a write that fails during it shows only in m_writer.err.
    const bool ok = r >= 0 && m_writer.err == 0;
    if (!ok)
        Failed(r < 0 ? r : AVERROR(m_writer.err), "cannot complete the clip", error);
    Close();
    return ok;
}

// Shared by Open, Finish and the destructor; the pointers end up null, so a second call finds
// nothing to free. The descriptor stays open for its owner.
void ContainerWriter::Close()
{
    if (m_format) {
        m_format->pb = nullptr;
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    FreeIo(m_io);
    m_headerWritten = false;
    m_tracks[0] = m_tracks[1] = -1;
}

} // namespace clip
