// The stream writer: generated or read-in video and speech, multiplexed by time into a
// program stream and cut into blocks, exactly what a camera server sends.
#pragma once

#include "tools/streamgen/BlockCutter.h"
#include "tools/streamgen/FrameStamp.h"
#include "tools/streamgen/InputStreams.h"
#include "tools/streamgen/ProgramStreamMux.h"
#include "tools/streamgen/SpeechFrameEncoder.h"
#include "tools/streamgen/SpeechSignal.h"
#include "tools/streamgen/TestPattern.h"
#include "tools/streamgen/VideoEncoder.h"

#include <cstdint>
#include <memory>
#include <string>

namespace streamgen {

struct StreamSettings {
    VideoSettings video;
    bool audio = true;       // speech stream present
    bool blockHeader = true; // blocks open with the 16-byte "qomet" header
    uint32_t seed = 1;       // picks the test pattern and the speech
    // Length of the stream. 0: as long as the input files, or 10 s when nothing is read.
    uint64_t durationMs = 0;
    bool endless = false; // live generation: never ends (durationMs is ignored)
    // Stamp pictures with the wall-clock time at encoding (ms since 1970) instead of
    // their media time.
    bool wallClockStamps = false;
    std::string videoEsPath; // wrap this MPEG-4 elementary stream instead of encoding
    std::string audioPath;   // wrap these raw 24-byte G.723.1 frames instead of encoding
    MuxSettings mux;
};

// Sees every elementary-stream unit as it is multiplexed (tests and side outputs).
class StreamObserver {
public:
    virtual ~StreamObserver() = default;
    virtual void OnVideoFrame(const uint8_t* data, size_t size, uint64_t time90k) = 0;
    virtual void OnSpeechFrame(const uint8_t* frame24, uint64_t time90k) = 0;
};

enum StreamWriterResult {
    kWriterOk = 0,
    kWriterBadSettings = 1,
    kWriterInputError = 2,
    kWriterEncoderError = 3,
    kWriterSinkError = 4,
};

class StreamWriter {
public:
    StreamWriter();
    ~StreamWriter();
    StreamWriter(const StreamWriter&) = delete;
    StreamWriter& operator=(const StreamWriter&) = delete;

    // Opens inputs and encoders. Returns kWriterOk or an error with Error() set.
    int Open(const StreamSettings& settings, BlockSink& sink, StreamObserver* observer = nullptr);

    // True when everything has been written (never for an endless stream).
    bool Done() const;
    // Media time in ms of the next picture or speech packet; a live source waits for it.
    uint64_t NextEventMs() const;
    // Writes the next picture or speech packet, whichever is earlier.
    int Step();
    // Pads the last block and writes the program end code.
    int Finish();
    // Step until Done, then Finish.
    int WriteAll();

    uint64_t Pictures() const { return m_pictures; }
    uint64_t SpeechFrames() const { return m_speechFrames; }
    uint64_t Blocks() const { return m_cutter ? m_cutter->BlocksWritten() : 0; }
    const std::string& Error() const { return m_error; }

    // Speech frames gathered into one PES packet at most (120 ms).
    static constexpr size_t kSpeechFramesPerPacket = 4;

    // Media time of picture n at the settings' picture period, in 90 kHz units.
    static uint64_t PictureTime90k(uint64_t n, double period90k);

private:
    int StepVideo();
    int StepSpeech();
    int AdvanceVideo(); // prepares the next picture's time (and reads it from a file)
    int AdvanceSpeech();
    uint64_t Limit90k(bool generated) const;
    bool VideoPending() const;
    bool SpeechPending() const;
    int Fail(int code, const std::string& message);

    StreamSettings m_settings;
    StreamObserver* m_observer = nullptr;
    std::unique_ptr<BlockCutter> m_cutter;
    std::unique_ptr<ProgramStreamMux> m_mux;

    // Video: from the pattern and encoder, or from a file.
    std::unique_ptr<TestPattern> m_pattern;
    PlanarPicture m_picture;
    VideoEncoder m_videoEncoder;
    ElementaryStreamReader m_videoFile;
    bool m_videoFromFile = false;
    double m_period90k = 3600;
    bool m_videoHasNext = false;
    uint64_t m_videoNext90k = 0;
    uint64_t m_videoIndex = 0;
    const uint8_t* m_fileUnit = nullptr; // read ahead from the file
    size_t m_fileUnitSize = 0;

    // Speech: from the signal and encoder, or from a file.
    std::unique_ptr<SpeechSignal> m_signal;
    std::unique_ptr<SpeechFrameEncoder> m_speechEncoder; // made by Open when it encodes
    SpeechFrameReader m_speechFile;
    bool m_speechFromFile = false;
    bool m_speechHasNext = false;
    uint64_t m_speechIndex = 0;
    uint8_t m_speechFrame[kSpeechFrameBytes] = {}; // read ahead from the file
    uint8_t m_speechPacket[kSpeechFramesPerPacket * kSpeechFrameBytes] = {};

    // Where file inputs have ended, generated streams end too (when no length is given).
    bool m_videoFileEnded = false, m_speechFileEnded = false;
    uint64_t m_fileEnd90k = 0;

    uint64_t m_pictures = 0, m_speechFrames = 0;
    bool m_finished = false;
    int m_failure = kWriterOk; // first error; every later call repeats it
    std::string m_error;
};

// Milliseconds since 1970 from the system's real-time clock.
uint64_t WallClockMs();

} // namespace streamgen
