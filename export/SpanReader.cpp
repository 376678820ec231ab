// A span's bytes through the intake: 1024 bytes at a time across the pieces, each
// queue drained after every read so that neither ever fills.
#include "export/SpanReader.h"

#include "stream/StreamDecoder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace clip {

SpanReader::SpanReader() : m_splitter(&SpanReader::OnCodedPicture, this) {}
SpanReader::~SpanReader() = default;

bool SpanReader::Init()
{
    if (!m_decoder)
        m_decoder.reset(new (std::nothrow) StreamDecoder());
    if (!m_drain)
        m_drain.reset(new (std::nothrow) uint8_t[kDrainBytes]);
    return m_decoder && m_drain && m_decoder->HasStorage() && m_splitter.Init();
}

void SpanReader::OnCodedPicture(void* ctx, const CodedPicture& picture)
{
    auto* self = static_cast<SpanReader*>(ctx);
    if (!self->m_stopped && !self->m_sink->OnPicture(picture))
        self->m_stopped = true;
}

bool SpanReader::Drain()
{
    for (;;) {
        int32_t taken = 0;
        m_decoder->VideoQueue().Read(m_drain.get(), kDrainBytes, &taken);
        if (taken == 0)
            break;
        m_splitter.Feed(m_drain.get(), size_t(taken));
        if (m_stopped)
            return false;
    }
    for (;;) {
        int32_t taken = 0;
        // Whole samples only: the queue holds 16-bit samples written two bytes at a time.
        m_decoder->AudioQueue().Read(m_drain.get(), kDrainBytes, &taken);
        if (taken == 0)
            break;
        if (!m_sink->OnSpeech(reinterpret_cast<const int16_t*>(m_drain.get()), taken / 2)) {
            m_stopped = true;
            return false;
        }
    }
    return true;
}

bool SpanReader::Read(const SourceSpan& span, PictureClock& clock, SpanSink& sink, std::string& error)
{
    error.clear();
    m_sink = &sink;
    m_stopped = false;
    m_decoder->Release();
    m_decoder->Init();
    m_splitter.Reset();
    // Reads of 1024 bytes carried across the pieces, as the stream was received.
    uint8_t block[StreamDecoder::kLiveBlockBytes];
    size_t held = 0;
    uint64_t read = 0;
    const SourcePiece* blockPiece = nullptr; // where the block being filled began
    int64_t blockOffset = 0;
    for (const SourcePiece& piece : span.pieces) {
        FILE* f = std::fopen(piece.path.c_str(), "rb");
        if (!f || (piece.begin > 0 && fseeko(f, off_t(piece.begin), SEEK_SET) != 0)) {
            error = "cannot open " + piece.path + ": " + std::strerror(errno);
            if (f)
                std::fclose(f);
            return false;
        }
        uint64_t left = piece.end - piece.begin;
        int64_t at = int64_t(piece.begin);
        while (left > 0) {
            if (held == 0) {
                blockPiece = &piece;
                blockOffset = at;
            }
            const size_t want = sizeof block - held;
            const size_t n = std::fread(block + held, 1, left < want ? size_t(left) : want, f);
            if (n == 0)
                break;
            held += n;
            left -= n;
            read += n;
            at += int64_t(n);
            if (held < sizeof block)
                continue;
            clock.OnBlock(*blockPiece, blockOffset, block, held);
            m_decoder->IntakeFile(block, uint32_t(held));
            held = 0;
            if (!Drain() || !sink.OnBytes(read)) {
                std::fclose(f);
                return false;
            }
        }
        const bool failed = std::ferror(f) != 0;
        std::fclose(f);
        if (failed) {
            error = "cannot read " + piece.path + ": " + std::strerror(EIO);
            return false;
        }
    }
    if (held > 0) {
        clock.OnBlock(*blockPiece, blockOffset, block, held);
        m_decoder->IntakeFile(block, uint32_t(held));
    }
    // The end of the span: what the intake holds back waiting for more comes out.
    m_decoder->DemultiplexRemaining(true);
    if (!Drain())
        return false;
    m_splitter.Finish();
    return !m_stopped;
}

} // namespace clip
