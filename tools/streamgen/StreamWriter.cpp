// Interleaving of pictures and speech by time, from encoders or from input files.
#include "tools/streamgen/StreamWriter.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace streamgen {

namespace {
// Merges two timed sources, pictures and speech frames, into one multiplexed stream in order of
// media time on the 90 kHz clock. Open builds the output chain and prepares the first unit of each
// source. Step then picks the earlier source, hands its data to the observer and the mux, and has
// the matching Advance method prepare the next unit. Whether a source still has something to give
// is decided against Limit90k, which depends on the settings and on where input files ended.
// Errors go through Fail, which stops further steps.
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kDefaultDurationMs = 10000;

// A unit starting at t and lasting `length` belongs to a stream ending at `limit` when
// more than half of it lies before the end: 4 s then hold 100 pictures and 133 speech frames.
bool Within(uint64_t t, double length, uint64_t limit)
{
    // With a 4 s limit of 360000, speech frame 132 has its middle at 357750 and is kept, while
    // frame 133 has it at 360450 and is left out. A unit whose middle falls exactly on the limit
    // is left out too.
    return limit == kNoLimit || static_cast<double>(t) + length / 2 < static_cast<double>(limit);
}
} // namespace

uint64_t WallClockMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

uint64_t StreamWriter::PictureTime90k(uint64_t n, double period90k)
{
    // Each time is computed from n and rounded once, so rounding errors do not add up. With the
    // default period of about 3599.945, picture 100 falls at 359995, where adding a rounded 3600
    // each time would drift to 360000.
    return static_cast<uint64_t>(std::llround(static_cast<double>(n) * period90k));
}

StreamWriter::StreamWriter() = default;
StreamWriter::~StreamWriter() = default;

// Keeps only the first error: a later failure changes neither code nor text, and the caller gets
// the first code back whatever it passed in.
int StreamWriter::Fail(int code, const std::string& message)
{
    if (m_failure == kWriterOk) {
        m_failure = code;
        m_error = message;
    }
    return m_failure;
}

int StreamWriter::Open(const StreamSettings& settings, BlockSink& sink, StreamObserver* observer)
{
    m_settings = settings;
    m_observer = observer;
    m_error.clear();
    m_failure = kWriterOk;
    m_pictures = m_speechFrames = 0;
    m_videoIndex = m_speechIndex = 0;
    m_videoFileEnded = m_speechFileEnded = false;
    m_fileEnd90k = 0;
    m_finished = false;
    m_cutter = std::make_unique<BlockCutter>(sink, settings.blockHeader);
    // The mux is given the cutter, so the cutter must be made first.
    m_mux = std::make_unique<ProgramStreamMux>(*m_cutter, settings.mux);

    m_videoFromFile = !settings.videoEsPath.empty();
    if (m_videoFromFile) {
        if (m_videoFile.Open(settings.videoEsPath) != kInputOk)
            return Fail(kWriterInputError, m_videoFile.Error());
        m_period90k = m_videoFile.Period90k();
    } else {
        const int opened = m_videoEncoder.Open(settings.video);
        if (opened == kVideoBadSettings)
            return Fail(kWriterBadSettings, "bad video settings");
        if (opened != kVideoOk)
            return Fail(kWriterEncoderError, "the MPEG-4 encoder could not be opened");
        m_pattern = std::make_unique<TestPattern>(settings.seed);
        m_period90k = 90000.0 * settings.video.fincr / settings.video.fbase;
    }

    m_speechFromFile = settings.audio && !settings.audioPath.empty();
    if (m_speechFromFile) {
        if (m_speechFile.Open(settings.audioPath) != kInputOk)
            return Fail(kWriterInputError, m_speechFile.Error());
    } else if (settings.audio) {
        // An encoder left from an earlier Open is kept and only opened again.
        if (!m_speechEncoder)
            m_speechEncoder = CreateSpeechEncoder();
        if (!m_speechEncoder || m_speechEncoder->Open() != kSpeechOk)
            return Fail(kWriterEncoderError, "the G.723.1 encoder could not be opened");
        m_signal = std::make_unique<SpeechSignal>(settings.seed);
    }

    m_videoHasNext = m_speechHasNext = false;
    // Both from-file flags must be set by now, because Limit90k reads them. Preparing the first
    // units here makes Done and NextEventMs usable before the first Step.
    int result = AdvanceVideo();
    if (result == kWriterOk && settings.audio)
        result = AdvanceSpeech();
    return result;
}

// Returns the end of the stream in 90 kHz units; `generated` tells whether an encoded source is
// asking or one read from a file. The order of the tests gives endless priority over a set
// duration, and a duration priority over the length of the files.
uint64_t StreamWriter::Limit90k(bool generated) const
{
    if (m_settings.endless)
        return kNoLimit;
    if (m_settings.durationMs > 0)
        return m_settings.durationMs * 90;
    const bool anyFile = m_videoFromFile || m_speechFromFile;
    if (!anyFile)
        return kDefaultDurationMs * 90;
    // A file source needs no limit here, since its own end of input stops it.
    if (!generated)
        return kNoLimit;
    // A generated stream beside a file runs as long as the file does.
    const bool fileActive = (m_videoFromFile && !m_videoFileEnded) || (m_speechFromFile && !m_speechFileEnded);
    return fileActive ? kNoLimit : m_fileEnd90k;
}

int StreamWriter::AdvanceVideo()
{
    const uint64_t t = PictureTime90k(m_videoIndex, m_period90k);
    if (m_videoFromFile) {
        // The limit is tested before reading, so no unit beyond the requested duration is taken
        // from the file.
        if (!Within(t, m_period90k, Limit90k(false))) {
            m_videoHasNext = false;
            return kWriterOk;
        }
        const int got = m_videoFile.Next(&m_fileUnit, &m_fileUnitSize);
        if (got == kInputError) {
            m_videoHasNext = false;
            return Fail(kWriterInputError, m_videoFile.Error());
        }
        if (got == kInputEnd) {
            m_videoHasNext = false;
            m_videoFileEnded = true;
            // The unit that could not be read would have started at t, so t is the end of the last
            // one. In AdvanceSpeech, a file of 100 frames ends at 270000, which is 3 s.
            m_fileEnd90k = std::max(m_fileEnd90k, t);
            return kWriterOk;
        }
    }
    m_videoNext90k = t;
    m_videoHasNext = m_videoFromFile || Within(t, m_period90k, Limit90k(true));
    return kWriterOk;
}

// The time comes from m_speechIndex, so the index must be moved on before this is called for the
// next frame.
int StreamWriter::AdvanceSpeech()
{
    const uint64_t t = m_speechIndex * kSpeechFrame90k;
    if (m_speechFromFile) {
        if (!Within(t, kSpeechFrame90k, Limit90k(false))) {
            m_speechHasNext = false;
            return kWriterOk;
        }
        const int got = m_speechFile.Next(m_speechFrame);
        if (got == kInputError) {
            m_speechHasNext = false;
            return Fail(kWriterInputError, m_speechFile.Error());
        }
        if (got == kInputEnd) {
            m_speechHasNext = false;
            m_speechFileEnded = true;
            m_fileEnd90k = std::max(m_fileEnd90k, t);
            return kWriterOk;
        }
        m_speechHasNext = true;
        return kWriterOk;
    }
    m_speechHasNext = Within(t, kSpeechFrame90k, Limit90k(true));
    return kWriterOk;
}

bool StreamWriter::VideoPending() const
{
    // A generated stream may be waiting on a file stream that ended meanwhile.
    return m_videoHasNext && (m_videoFromFile || Within(m_videoNext90k, m_period90k, Limit90k(true)));
}

bool StreamWriter::SpeechPending() const
{
    // A generated frame at 359100 may have been accepted while the video file was still running.
    // If that file then ends at 360000, the frame's middle at 360450 lies past the end and the
    // frame is dropped.
    return m_speechHasNext &&
           (m_speechFromFile || Within(m_speechIndex * kSpeechFrame90k, kSpeechFrame90k, Limit90k(true)));
}

bool StreamWriter::Done() const { return !VideoPending() && !SpeechPending(); }

uint64_t StreamWriter::NextEventMs() const
{
    const uint64_t speech90k = m_speechIndex * kSpeechFrame90k;
    const bool video = VideoPending(), speech = SpeechPending();
    // On equal times speech comes first, matching the choice in Step. With nothing pending, the
    // result is the time of the last prepared picture.
    if (video && (!speech || m_videoNext90k < speech90k))
        return m_videoNext90k / 90;
    return speech ? speech90k / 90 : m_videoNext90k / 90;
}

// Returns kWriterOk without writing when nothing is pending, so a caller's loop has to test Done.
int StreamWriter::Step()
{
    if (m_failure != kWriterOk)
        return m_failure;
    const bool video = VideoPending(), speech = SpeechPending();
    if (!video && !speech)
        return kWriterOk;
    const bool speechFirst = speech && (!video || m_speechIndex * kSpeechFrame90k <= m_videoNext90k);
    return speechFirst ? StepSpeech() : StepVideo();
}

int StreamWriter::StepVideo()
{
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (m_videoFromFile) {
        data = m_fileUnit;
        size = m_fileUnitSize;
    } else {
        m_pattern->Render(static_cast<uint32_t>(m_videoIndex), m_picture);
        FrameStamp stamp;
        stamp.frameNumber = static_cast<uint32_t>(m_videoIndex);
        // The wall clock only affects what is drawn into the picture; the time given to the mux
        // stays the media time.
        stamp.timestampMs = m_settings.wallClockStamps ? WallClockMs() : m_videoNext90k / 90;
        DrawFrameStamp(stamp, m_picture.Y(), PlanarPicture::kLumaStride, m_picture.U(), m_picture.V(),
                       PlanarPicture::kChromaStride);
        bool intra = false;
        if (m_videoEncoder.Encode(m_picture, &data, &size, &intra) != kVideoOk)
            return Fail(kWriterEncoderError, "the MPEG-4 encoder failed");
    }
    if (m_observer != nullptr)
        m_observer->OnVideoFrame(data, size, m_videoNext90k);
    if (m_mux->WriteVideoFrame(data, size, m_videoNext90k) != 0)
        return Fail(kWriterSinkError, "the blocks could not be written");
    ++m_pictures;
    ++m_videoIndex;
    // Comes after the mux has taken the data, because reading ahead replaces m_fileUnit.
    return AdvanceVideo();
}

int StreamWriter::StepSpeech()
{
    // Taken before the loop moves m_speechIndex, as the packet carries the time of its first
    // frame.
    const uint64_t first90k = m_speechIndex * kSpeechFrame90k;
    size_t count = 0;
    // Speech frames up to the next picture go into one packet.
    while (count < kSpeechFramesPerPacket && SpeechPending()) {
        const uint64_t t = m_speechIndex * kSpeechFrame90k;
        // The first frame is always taken, even when it ties with the picture. With pictures at 0
        // and 3600, the first packet holds only the frame at 0, since the one at 2700 is not
        // before picture 0.
        if (count > 0 && VideoPending() && t >= m_videoNext90k)
            break;
        uint8_t* frame = m_speechPacket + count * kSpeechFrameBytes;
        if (m_speechFromFile) {
            // Copied out before AdvanceSpeech reads the next frame into the same buffer.
            std::copy(m_speechFrame, m_speechFrame + kSpeechFrameBytes, frame);
        } else {
            int16_t samples[kSpeechFrameSamples];
            m_signal->Generate(samples, kSpeechFrameSamples);
            if (m_speechEncoder->Encode(samples, frame) != kSpeechOk)
                return Fail(kWriterEncoderError, "the G.723.1 encoder failed");
        }
        if (m_observer != nullptr)
            m_observer->OnSpeechFrame(frame, t);
        ++count;
        ++m_speechIndex;
        const int advanced = AdvanceSpeech();
        if (advanced != kWriterOk)
            return advanced;
    }
    if (m_mux->WriteSpeechFrames(m_speechPacket, count, first90k) != 0)
        return Fail(kWriterSinkError, "the blocks could not be written");
    m_speechFrames += count;
    return kWriterOk;
}

int StreamWriter::Finish()
{
    // The flag is set before the mux is finished, so the stream's ending is attempted at most once
    // after each Open.
    if (m_finished)
        return kWriterOk;
    m_finished = true;
    if (m_failure != kWriterOk)
        return m_failure;
    if (m_mux->Finish() != 0)
        return Fail(kWriterSinkError, "the blocks could not be written");
    return kWriterOk;
}

int StreamWriter::WriteAll()
{
    // Done never becomes true for an endless stream, so the loop below would not end.
    if (m_settings.endless)
        return Fail(kWriterBadSettings, "an endless stream cannot be written whole");
    // After an earlier failure the loop still ends, since Step returns the stored error, or Finish
    // does if nothing is pending.
    while (!Done()) {
        const int result = Step();
        if (result != kWriterOk)
            return result;
    }
    return Finish();
}

} // namespace streamgen
