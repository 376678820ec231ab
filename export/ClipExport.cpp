// The export: spans read in time order, pictures chosen by their times, a copy or a
// transcode of each, speech kept in step, gaps cut out, the container completed.
#include "export/ClipExport.h"

#include "export/AacSpeech.h"
#include "export/HeldPictures.h"
#include "export/SpanReader.h"
#include "export/VideoTranscoder.h"
#include "video/BitWriter.h"
#include "video/Mpeg4Headers.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace clip {

namespace {

constexpr int kSamplesPerMs = AacSpeech::kSampleRate / 1000;
constexpr int64_t kLongestHeldSpeechMs = 120000; // speech kept while the start is looked for
constexpr uint64_t kProgressEveryPictures = 10;
constexpr uint64_t kProgressEveryBytes = 1 << 20;

// Visual object sequence (simple profile, level 3), visual object (video), video object:
// what goes in front of the fixed VOL when the stream brought none of its own.
constexpr uint8_t kSequenceHeaders[] = {0x00, 0x00, 0x01, 0xB0, 0x03, 0x00, 0x00,
                                        0x01, 0xB5, 0x09, 0x00, 0x00, 0x01, 0x00};

std::string UtcText(int64_t ms)
{
    const time_t s = time_t(ms / 1000);
    std::tm t{};
    gmtime_r(&s, &t);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &t);
    char full[80];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, int(ms % 1000));
    return full;
}

class ClipExporter final : public SpanSink, public PacketSink {
public:
    ClipExporter(ClipSource& source, const ExportSettings& settings, const ProgressFn& progress)
        : m_source(source), m_settings(settings), m_progress(progress)
    {
    }

    ExportResult Run(int fd, bool seekable, ExportSummary* summary, std::string& error);

    bool OnPicture(const CodedPicture& picture) override;
    bool OnSpeech(const int16_t* samples, int32_t count) override;
    bool OnBytes(uint64_t bytes) override;
    bool OnPacket(AVPacket* packet, int track) override;

private:
    bool StartSpan(const CodedPicture& picture, int64_t time);
    bool OutputPicture(const CodedPicture& picture, int64_t time, bool show);
    bool OpenContainer(const CodedPicture& first);
    bool PutSpeech(const int16_t* samples, int32_t count, int64_t spanSample);
    void EndSpan();
    bool Report(bool force);
    int64_t EstimatedTotal() const;
    bool Fail(const std::string& line)
    {
        if (m_error.empty())
            m_error = line;
        m_failed = true;
        return false;
    }
    int64_t From() const { return m_settings.fromMs; }
    bool BeforeEnd(int64_t t) const { return m_settings.toMs == kNoTime || t < m_settings.toMs; }

    ClipSource& m_source;
    const ExportSettings& m_settings;
    const ProgressFn& m_progress;
    SpanReader m_reader;
    VideoTranscoder m_video;
    AacSpeech m_speech;
    ContainerWriter m_container;
    HeldPictures m_held;
    int m_fd = -1;
    bool m_seekable = false;

    // The span being read.
    const SourceSpan* m_span = nullptr;
    std::unique_ptr<PictureClock> m_clock;
    bool m_spanStarted = false;
    int64_t m_spanClipStartWall = 0;   // wall time of the span's first picture in the clip
    int64_t m_spanClipStartOut = 0;    // where in the clip that picture lies
    int64_t m_spanSpeechSamples = 0;   // speech samples of the span read so far
    std::vector<int16_t> m_heldSpeech; // before the span's start is found
    int64_t m_heldSpeechFirst = 0;     // span sample index of m_heldSpeech[0]

    // The clip so far.
    bool m_open = false;
    bool m_reachedEnd = false;
    bool m_cancelled = false;
    bool m_failed = false;
    int64_t m_nextSpanOut = 0; // where the next span begins in the clip
    int64_t m_lastOut = -1;
    int64_t m_firstWall = 0, m_lastWall = 0;
    uint64_t m_pictures = 0;
    uint64_t m_lastReported = 0;
    uint64_t m_lastReportedBytes = 0;
    int64_t m_doneBefore = 0; // clip time of the spans finished
    int64_t m_total = 0;      // from the spans' listed ends
    int64_t m_totalAfter = 0; // the part of m_total after the span being read
    uint64_t m_spanBytes = 0, m_spanBytesRead = 0;
    std::vector<std::pair<int64_t, int64_t>> m_spanStarts; // (clip ms, wall ms)
    std::string m_error;
};

bool ClipExporter::Report(bool force)
{
    if (!m_progress)
        return true;
    if (!force && m_pictures - m_lastReported < kProgressEveryPictures)
        return true;
    m_lastReported = m_pictures;
    ExportProgress p;
    p.doneMs = m_lastOut < 0 ? 0 : m_lastOut + kPictureMs;
    p.totalMs = std::max(EstimatedTotal(), p.doneMs);
    p.pictures = m_pictures;
    if (!m_progress(p)) {
        m_cancelled = true;
        return false;
    }
    return true;
}

int64_t ClipExporter::EstimatedTotal() const
{
    if (!m_span || !m_spanStarted || m_spanBytesRead == 0 || m_spanBytes == 0 || m_lastWall <= m_span->startMs)
        return m_total;
    // The span's end from how far its bytes have come: a file's times say more than its
    // modification time, which a copied file does not keep.
    const double share = double(m_spanBytesRead) / double(m_spanBytes);
    int64_t end = m_span->startMs + int64_t(double(m_lastWall - m_span->startMs) / std::min(share, 1.0));
    if (m_settings.toMs != kNoTime)
        end = std::min(end, m_settings.toMs);
    return m_spanClipStartOut + std::max<int64_t>(0, end - m_spanClipStartWall) + m_totalAfter;
}

bool ClipExporter::OnBytes(uint64_t bytes)
{
    m_spanBytesRead = bytes;
    // A long run before the start writes nothing; the caller may still want to stop it.
    if (bytes - m_lastReportedBytes < kProgressEveryBytes)
        return true;
    m_lastReportedBytes = bytes;
    return Report(true);
}

bool ClipExporter::OnPacket(AVPacket* packet, int track)
{
    // A picture lasts until the next one; the last one its period (an MP4 index would
    // otherwise give it no time at all and players leave it out).
    if (track == 0 && packet->duration <= 0)
        packet->duration = kPictureMs;
    std::string error;
    if (!m_container.Write(packet, track, error))
        return Fail(error);
    return true;
}

bool ClipExporter::OpenContainer(const CodedPicture& first)
{
    AVCodecParameters* copyParameters = nullptr;
    TrackSettings video, audio;
    if (m_settings.copy) {
        // The stream's own sequence headers when the first picture brings them (a camera
        // repeats them before each I-VOP), else the fixed ones every VOP is decoded with.
        std::vector<uint8_t> headers;
        if (first.hasVol) {
            int32_t end = first.vopOffset;
            for (int32_t i = 0; i + 3 < first.vopOffset; ++i)
                if (first.bytes[i] == 0 && first.bytes[i + 1] == 0 && first.bytes[i + 2] == 1 &&
                    first.bytes[i + 3] == 0xB3) {
                    end = i; // a GOV header is the picture's, not the sequence's
                    break;
                }
            headers.assign(first.bytes, first.bytes + end);
        } else {
            uint8_t vol[64] = {};
            BitWriter writer(vol, sizeof vol);
            WriteFixedVolHeader(writer);
            headers.assign(kSequenceHeaders, kSequenceHeaders + sizeof kSequenceHeaders);
            headers.insert(headers.end(), vol, vol + writer.ByteCount());
        }
        copyParameters = avcodec_parameters_alloc();
        if (!copyParameters)
            return Fail("out of memory");
        copyParameters->codec_type = AVMEDIA_TYPE_VIDEO;
        copyParameters->codec_id = AV_CODEC_ID_MPEG4;
        copyParameters->width = 352;
        copyParameters->height = 288;
        copyParameters->sample_aspect_ratio = AVRational{1, 1};
        copyParameters->extradata = static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!copyParameters->extradata) {
            avcodec_parameters_free(&copyParameters);
            return Fail("out of memory");
        }
        std::memcpy(copyParameters->extradata, headers.data(), headers.size());
        copyParameters->extradata_size = int(headers.size());
        video.parameters = copyParameters;
    } else {
        video.parameters = m_video.Parameters();
    }
    video.timeBaseDen = 1000;
    audio.parameters = m_speech.Parameters();
    audio.timeBaseDen = AacSpeech::kSampleRate;
    std::vector<std::pair<std::string, std::string>> metadata = {
        {"creation_time", UtcText(m_spanClipStartWall)},
        {"date", LocalTimeText(m_spanClipStartWall, false).substr(0, 10)},
    };
    std::string error;
    const bool ok = m_container.Open(m_fd, m_seekable, m_settings.container, video, audio, metadata, error);
    avcodec_parameters_free(&copyParameters);
    if (!ok)
        return Fail(error);
    m_open = true;
    m_firstWall = m_spanClipStartWall;
    return true;
}

bool ClipExporter::OutputPicture(const CodedPicture& picture, int64_t time, bool show)
{
    const int64_t out = time - m_spanClipStartWall + m_spanClipStartOut;
    std::string error;
    if (m_settings.copy) {
        AVPacket* packet = av_packet_alloc();
        if (!packet || av_new_packet(packet, picture.size) < 0) {
            av_packet_free(&packet);
            return Fail("out of memory");
        }
        std::memcpy(packet->data, picture.bytes, size_t(picture.size));
        packet->pts = packet->dts = out > m_lastOut ? out : m_lastOut + 1;
        packet->duration = kPictureMs;
        if (picture.intra)
            packet->flags |= AV_PKT_FLAG_KEY;
        const int64_t written = packet->pts;
        const bool ok = OnPacket(packet, 0);
        av_packet_free(&packet);
        if (!ok)
            return false;
        m_lastOut = written;
    } else {
        const uint64_t shownBefore = m_video.Shown();
        if (!m_video.Put(picture, show, out, time, *this, error))
            return Fail(error.empty() ? m_error : error);
        if (m_video.Shown() == shownBefore)
            return true; // unseen, or not shown (before the first I-VOP, rejected)
        m_lastOut = std::max(out, m_lastOut + 1);
    }
    m_lastWall = time;
    ++m_pictures;
    return Report(false);
}

bool ClipExporter::StartSpan(const CodedPicture& picture, int64_t time)
{
    // Where the span's part of the clip begins: the held I-VOP for a copy (at or before
    // the start), the first picture in the range for a transcode.
    const bool fromHeld = m_settings.copy ? !picture.intra && !m_held.Empty() : false;
    if (m_settings.copy && !picture.intra && m_held.Empty())
        return true; // nothing to begin a copy with until an I-VOP comes
    m_spanClipStartWall = fromHeld ? m_held.At(0).timeMs : time;
    m_spanClipStartOut = m_nextSpanOut;
    m_spanStarted = true;
    m_spanStarts.emplace_back(m_spanClipStartOut, m_spanClipStartWall);
    if (!m_open && !OpenContainer(fromHeld ? m_held.At(0) : picture))
        return false;
    if (fromHeld) {
        for (size_t i = 0; i < m_held.Count(); ++i) {
            const CodedPicture held = m_held.At(i);
            if (!OutputPicture(held, held.timeMs, true))
                return false;
        }
    } else if (!m_settings.copy) {
        // The pictures since the last I-VOP are decoded unseen, for the references.
        for (size_t i = 0; i < m_held.Count(); ++i)
            if (!OutputPicture(m_held.At(i), 0, false))
                return false;
    }
    m_held.Clear();
    // The speech held back since the span's start was looked for, from the clip's start on.
    const int64_t firstSample = (m_spanClipStartWall - m_span->startMs) * kSamplesPerMs;
    if (!m_heldSpeech.empty()) {
        const int64_t skip = std::max<int64_t>(0, firstSample - m_heldSpeechFirst);
        if (skip < int64_t(m_heldSpeech.size()) &&
            !PutSpeech(m_heldSpeech.data() + skip, int32_t(int64_t(m_heldSpeech.size()) - skip),
                       m_heldSpeechFirst + skip))
            return false;
        m_heldSpeech.clear();
    }
    return OutputPicture(picture, time, true);
}

bool ClipExporter::OnPicture(const CodedPicture& coded)
{
    CodedPicture picture = coded;
    const int64_t time = picture.timeMs = m_clock->TimeOf(picture.index);
    if (!BeforeEnd(time)) {
        m_reachedEnd = true;
        return false;
    }
    if (m_spanStarted)
        return OutputPicture(picture, time, true);
    if (From() != kNoTime && time < From()) {
        m_held.Hold(picture);
        if (picture.intra && !m_heldSpeech.empty()) {
            // Speech before this I-VOP can no longer be in the clip.
            const int64_t keepFrom = (time - m_span->startMs) * kSamplesPerMs;
            const int64_t drop = std::min<int64_t>(keepFrom - m_heldSpeechFirst, int64_t(m_heldSpeech.size()));
            if (drop > 0) {
                m_heldSpeech.erase(m_heldSpeech.begin(), m_heldSpeech.begin() + drop);
                m_heldSpeechFirst += drop;
            }
        }
        return true;
    }
    return StartSpan(picture, time);
}

bool ClipExporter::PutSpeech(const int16_t* samples, int32_t count, int64_t spanSample)
{
    // Speech past the range's end is not part of the clip.
    if (m_settings.toMs != kNoTime) {
        const int64_t endSample = (m_settings.toMs - m_span->startMs) * kSamplesPerMs;
        if (spanSample >= endSample)
            return true;
        count = int32_t(std::min<int64_t>(count, endSample - spanSample));
    }
    const int64_t clipSample =
        m_spanClipStartOut * kSamplesPerMs + spanSample - (m_spanClipStartWall - m_span->startMs) * kSamplesPerMs;
    if (clipSample + count <= 0)
        return true;
    if (clipSample < 0) {
        samples += -clipSample;
        count -= int32_t(-clipSample);
        spanSample -= clipSample;
        return PutSpeech(samples, count, spanSample);
    }
    if (!m_speech.Put(samples, count, clipSample, *this))
        return Fail(m_error.empty() ? "the AAC encoder failed" : m_error);
    return true;
}

bool ClipExporter::OnSpeech(const int16_t* samples, int32_t count)
{
    const int64_t first = m_spanSpeechSamples;
    m_spanSpeechSamples += count;
    if (m_spanStarted)
        return PutSpeech(samples, count, first);
    if (m_heldSpeech.empty())
        m_heldSpeechFirst = first;
    m_heldSpeech.insert(m_heldSpeech.end(), samples, samples + count);
    const int64_t most = kLongestHeldSpeechMs * kSamplesPerMs;
    if (int64_t(m_heldSpeech.size()) > most) {
        const int64_t drop = int64_t(m_heldSpeech.size()) - most;
        m_heldSpeech.erase(m_heldSpeech.begin(), m_heldSpeech.begin() + drop);
        m_heldSpeechFirst += drop;
    }
    return true;
}

void ClipExporter::EndSpan()
{
    if (m_spanStarted) {
        // The next span follows the last picture of this one and its speech.
        const int64_t pictureEnd = m_lastOut + kPictureMs;
        const int64_t speechEnd = m_speech.End() / kSamplesPerMs;
        m_nextSpanOut = std::max(pictureEnd, speechEnd);
        m_doneBefore = m_nextSpanOut;
    }
    m_spanStarted = false;
    m_held.Clear();
    m_heldSpeech.clear();
    m_spanSpeechSamples = 0;
}

ExportResult ClipExporter::Run(int fd, bool seekable, ExportSummary* summary, std::string& error)
{
    m_fd = fd;
    m_seekable = seekable;
    std::vector<SourceSpan> spans;
    if (!m_source.Spans(m_settings.fromMs, m_settings.toMs, spans, error))
        return ExportResult::Failed;
    if (!m_reader.Init()) {
        error = "out of memory";
        return ExportResult::Failed;
    }
    if ((!m_settings.copy && !m_video.Open(m_settings.stamp, error)) || !m_speech.Open(error))
        return ExportResult::Failed;
    std::vector<int64_t> listed;
    for (const SourceSpan& s : spans) {
        const int64_t from = std::max(s.startMs, m_settings.fromMs == kNoTime ? s.startMs : m_settings.fromMs);
        const int64_t to = std::min(s.endMs, m_settings.toMs == kNoTime ? s.endMs : m_settings.toMs);
        listed.push_back(std::max<int64_t>(0, to - from));
        m_total += listed.back();
    }
    m_totalAfter = m_total;
    for (size_t k = 0; k < spans.size(); ++k) {
        const SourceSpan& s = spans[k];
        m_totalAfter -= listed[k];
        m_spanBytes = 0;
        m_spanBytesRead = 0;
        m_lastReportedBytes = 0;
        for (const SourcePiece& piece : s.pieces)
            m_spanBytes += piece.end - piece.begin;
        if (m_settings.toMs != kNoTime && s.startMs >= m_settings.toMs)
            break;
        m_span = &s;
        if (!m_settings.copy && !m_video.NewStream(error))
            return ExportResult::Failed;
        std::string readError;
        m_clock = m_source.ClockFor(s);
        const bool read = m_reader.Read(s, *m_clock, *this, readError);
        EndSpan();
        if (m_cancelled)
            return ExportResult::Cancelled;
        if (m_failed) {
            error = m_error;
            return ExportResult::Failed;
        }
        if (!read && !readError.empty()) {
            error = readError;
            return ExportResult::Failed;
        }
        if (m_reachedEnd)
            break;
    }
    // No picture in the range, or none that could be shown (all of them damaged).
    if (!m_open || m_pictures == 0)
        return ExportResult::NoPictures;
    const bool flushed = (m_settings.copy || m_video.Flush(*this, error)) &&
                         m_speech.PadTo(m_nextSpanOut * kSamplesPerMs, *this) && m_speech.Flush(*this);
    if (!flushed || m_failed) {
        if (error.empty())
            error = m_error.empty() ? "the encoders failed" : m_error;
        return ExportResult::Failed;
    }
    // The real times: the clip's start and where each span of it begins.
    std::string spansText;
    for (const auto& [clipMs, wallMs] : m_spanStarts) {
        char at[32];
        std::snprintf(at, sizeof at, "%lld.%03lld s", static_cast<long long>(clipMs / 1000),
                      static_cast<long long>(clipMs % 1000));
        spansText += (spansText.empty() ? "" : "; ") + std::string(at) + " = " + LocalTimeText(wallMs);
    }
    m_container.SetMetadata("comment", "recorded from " + LocalTimeText(m_firstWall) + " to " +
                                           LocalTimeText(m_lastWall) + "; spans: " + spansText);
    m_container.SetMetadata("start_time", UtcText(m_firstWall));
    // Matroska's tags go with its header; its chapters with its index: one per span,
    // named by its real start time.
    if (m_settings.container == Container::Matroska)
        for (size_t i = 0; i < m_spanStarts.size(); ++i) {
            const int64_t end = i + 1 < m_spanStarts.size() ? m_spanStarts[i + 1].first : m_nextSpanOut;
            m_container.AddChapter(m_spanStarts[i].first, end, LocalTimeText(m_spanStarts[i].second));
        }
    m_container.SetMetadata("spans", spansText);
    if (!m_container.Finish(error))
        return ExportResult::Failed;
    if (summary) {
        summary->firstMs = m_firstWall;
        summary->lastMs = m_lastWall;
        summary->durationMs = m_nextSpanOut;
        summary->pictures = m_pictures;
        summary->spans = int(m_spanStarts.size());
    }
    m_span = nullptr;
    m_total = m_nextSpanOut; // the clip is complete: its length is known
    Report(true);
    return ExportResult::Done;
}

} // namespace

ExportResult ExportClip(ClipSource& source, const ExportSettings& settings, int fd, bool seekable,
                        const ProgressFn& progress, ExportSummary* summary, std::string& error)
{
    error.clear();
    if (settings.fromMs != kNoTime && settings.toMs != kNoTime && settings.toMs <= settings.fromMs) {
        error = "the range ends before it begins";
        return ExportResult::Failed;
    }
    // The encoders and the muxer report their settings at the informational level; a host
    // that has not chosen a level of its own gets only libav's errors. Once, so that two
    // exports starting together do not race on libav's setting.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_ERROR);
    });
    auto exporter = std::make_unique<ClipExporter>(source, settings, progress);
    return exporter->Run(fd, seekable, summary, error);
}

Container ContainerForName(const std::string& path)
{
    std::string tail = path.size() >= 4 ? path.substr(path.size() - 4) : path;
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return tail == ".mkv" ? Container::Matroska : Container::Mp4;
}

std::string LocalTimeText(int64_t ms, bool withMs)
{
    const time_t s = time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm t{};
    localtime_r(&s, &t);
    char text[48];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &t);
    if (!withMs)
        return text;
    char full[64];
    std::snprintf(full, sizeof full, "%s.%03d", text, int(((ms % 1000) + 1000) % 1000));
    return full;
}

} // namespace clip
