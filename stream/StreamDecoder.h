// The stream pipeline of one player: block intake, program-stream demultiplexer,
// speech decoding, the three queues and the picture controls (StreamDecoder.cpp); the
// low-latency watch of the newest picture (LowLatencyWatch.cpp); the frame feeder,
// which hands the video decoder one picture at a time (FrameFeeder.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "core/Lock.h"
#include "core/RingBuffer.h"
#include "core/SpeechDecoder.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "stream/BlockHeaderRemover.h"
#include "video/VideoDecoder.h"
#include "video/VopCompleteness.h"

class VideoDecoder;

class StreamDecoder {
public:
    // Results of the intake (IntakeLive, IntakeFile).
    enum IntakeResult : int {
        kIntakeDone = 0,
        kBadInput = 2, // null or empty input
        kNoRoom = 3,   // no room in the video queue: the bytes are dropped
    };
    // Results of the frame feeder (DecodeOne, FetchLive, FetchLiveWhole,
    // DecodeFilePicture, DecodeLastPicture). Their values differ from the intake's
    // failures, so that IntakeFileAndDecode can give either.
    enum FeedResult : int {
        kPictureReady = 0,     // a picture was decoded into the picture buffer
        kUnexpectedResult = 1, // no VideoDecoder, or a decoder result not listed here
        kNotEnoughData = 4,    // no picture queued whole: nothing was read
        kPictureRejected = 5,  // frame abort: the decoder skipped past the failure
        kBeforeFirstIntra = 6, // a good picture, but no I-VOP has come since Init
    };

    static constexpr int32_t kVideoQueueBytes = 2 * 1024 * 1024;
    static constexpr int32_t kBlockQueueBytes = 2 * 1024 * 1024;
    static constexpr int32_t kAudioQueueBytes = 1024 * 1024;
    // Program-stream bytes move on once more than this many are queued, and parsing
    // goes on while the video queue has more than this much room.
    static constexpr int32_t kWindowBytes = 8192;
    // The largest structure: a PES packet of 65,535 bytes behind its six-byte start. The
    // parse window holds one whole; it fills beyond kWindowBytes only for such a packet.
    static constexpr int32_t kMaxPacketBytes = 6 + 65535;
    // The most a fetch reads: as much as the decoder takes in one call.
    static constexpr int32_t kFetchBytes = VopCompleteness::kMaxVopBytes;
    static constexpr int32_t kFetchSlack = 16; // the decoder's bit reader may look 11 bytes ahead
    // A fetch takes the oldest picture and this much of the next one: more than the
    // decoder ever looks at behind the end of a VOP it decodes (its bit reader's window,
    // the I-VOP end check, and the ten bytes a frame abort skips).
    static constexpr int32_t kFetchMargin = 64;
    static constexpr uint32_t kLiveBlockBytes = 1024;
    static constexpr uint32_t kFileBlockBytes = 512;
    static constexpr uint32_t kBlockHeaderBytes = BlockHeaderRemover::kHeaderBytes;
    static constexpr uint32_t kResyncIntervalMs = 60000;
    static constexpr uint32_t kVopStartCode = 0x000001B6;
    // The start-code register with no byte of a prefix in it: ones in every place, so
    // that only four new bytes 00 00 01 B6 can make it read a VOP start code.
    static constexpr uint32_t kNoStartCodeBytes = 0xFFFFFFFF;

    // What becomes of the speech frames: decoded into the audio queue, or only counted
    // (a program that writes no speech: no speech decoder is made, nothing is queued).
    enum class Speech : uint8_t { kDecoded, kCounted };

    // `clock` drives the live resynchronisation; tests pass a fake one. Takes the
    // queues and fetch buffers; what memory cannot give now, Init tries again.
    explicit StreamDecoder(platform::Clock clock = {}, Speech speech = Speech::kDecoded);
    virtual ~StreamDecoder();
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // Start of a stream (connect, file load, seek): decoder-library initialisation and
    // a new VideoDecoder for 352 x 288 (none when its creation fails), counter, parse
    // window and start-code register emptied, no I-VOP seen yet. Queues are kept; a
    // queue, fetch buffer or speech decoder the constructor could not have is taken
    // now. 1, or 0 when the queues and buffers are still missing (no VideoDecoder then).
    // Init and Release must not overlap an intake or a fetch. The player guarantees it
    // by calling them only while none of its stream threads runs (Connect and LoadFile
    // after Stop, Stop after the threads have ended) or from the file thread itself,
    // which is then the only thread using the StreamDecoder (seek), or from the receive
    // thread between two connections, holding the lock the pacing thread fetches under.
    int Init();
    // End of a stream: decoder destroyed, all queues, the parse window and the
    // start-code register emptied (a start code begun in one stream never completes in
    // the next). Picture controls, speech state and resync clock are kept. Safe twice.
    void Release();

    // Intake (IntakeLive, IntakeFile): the bytes as they came, in pieces of any size. A
    // block header (16 bytes opening with "qomet") is found by its content wherever it
    // lies and removed, also one split between two pieces, so that a piece that is not a
    // whole block (a short answer, a block split by TCP, a short read recorded as it
    // came) costs no more than the bytes that are missing; every other byte is queued.
    //
    // Live intake: the bytes of one receive call. In the low-latency mode
    // everything queued is taken apart at once, and the newest VOP is checked for
    // completeness as its bytes come.
    IntakeResult IntakeLive(const uint8_t* bytes, uint32_t count);

    // The low-latency live mode, off unless asked for: each block is taken apart as it
    // arrives (no window has to fill first), and the newest picture counts as queued
    // whole once its last macroblock is in, without waiting for the next start code as
    // the default live mode does. The once-a-minute resynchronisation is left out: the
    // low-latency pacing never lets a backlog stand, and dropping the queue at the I-VOP
    // that arrives in the same block as the end of the picture before it would lose that
    // picture. Set by the player for each connection after Init, before the stream's
    // threads start; Release ends it.
    void SetLowLatency(bool on);
    // The clock that stamps the moment each picture becomes whole, for
    // GetWholePictureCount's wait (the pacing thread's); the system's unless set. Only
    // while no stream thread runs.
    void SetWholeClock(platform::Clock clock) { m_wholeClock = clock; }
    bool IsLowLatency() const { return m_bLowLatency.load(std::memory_order_relaxed); }
    // File intake of the bytes read and then one picture's decoding: kBadInput or
    // kNoRoom when the intake fails, otherwise DecodeFilePicture's FeedResult.
    int IntakeFileAndDecode(const uint8_t* bytes, uint32_t count, uint8_t* picture);
    // The intake half of IntakeFileAndDecode alone (for taking a recording apart
    // without decoding it).
    IntakeResult IntakeFile(const uint8_t* bytes, uint32_t count);
    // Splits queued program-stream bytes into speech and video once more than one
    // window's worth waits. bLive allows the resynchronisation, bAudio decodes speech.
    void Demultiplex(bool bLive, bool bAudio);
    // End of a recording: demultiplexes what Demultiplex leaves waiting (up to one
    // window in the block queue, the unfinished window and the few bytes held back as
    // the possible start of a block header); an incomplete structure at the very end is
    // dropped.
    void DemultiplexRemaining(bool bAudio);
    // The end of a recording that has stopped growing (file thread, tools): everything
    // queued is taken apart as DemultiplexRemaining does, but an unfinished structure at
    // the end is only given up, not dropped: it no longer keeps DecodeLastPicture from
    // the pictures before it, and should the file grow after all, it is completed and
    // taken apart as if nothing had happened. The next intake ends the give-up.
    void GiveUpUnfinished(bool bAudio);
    // The end of what a recording holds so far (file thread): demultiplexes everything
    // queued as DemultiplexRemaining does, but keeps an unfinished structure in the
    // window, so that a file that grows afterwards goes on without a lost or repeated
    // byte. True when nothing unfinished is held back (no structure whose start code
    // has been seen waits for more bytes).
    bool DemultiplexQueued(bool bAudio);

    // Every queue and fetch buffer exists.
    bool HasStorage() const
    {
        return m_fetchBuffer && m_workBuffer && m_videoQueue.GetCapacity() > 0 && m_blockQueue.GetCapacity() > 0 &&
               m_audioQueue.GetCapacity() > 0;
    }

    // VOP start codes queued and not yet taken by the feeder.
    int32_t GetFrameCount();
    // Speech frames taken out of the program stream so far, decoded or counted. Read
    // on the intake thread, or once it is quiet.
    uint64_t GetSpeechFrames() const { return m_nSpeechFrames; }
    // Bytes the feeders have read out of the video queue so far, the ones given back
    // included: what the fetches have cost in copying. Read on the decoding thread, or
    // once it is quiet.
    uint64_t GetFetchedBytes() const { return m_nFetchedBytes; }
    // Any thread. Waits up to timeoutMs for the intake to count another VOP start code,
    // so that the pacing thread sleeps instead of polling while the next picture is
    // incomplete. True when one was counted since the last wait.
    bool WaitForQueuedPicture(uint32_t timeoutMs) { return m_pictureQueued.Wait(timeoutMs); }
    // Any thread. Ends such a wait at once (a stop request).
    void WakePictureWaiter() { m_pictureQueued.Set(); }
    // Before any intake: `event` (none: null) is set after each packet of speech
    // written to the audio queue, so that the sound output waits instead of polling.
    void SetSpeechQueuedEvent(platform::Event* event) { m_pSpeechQueued = event; }

    // Frame feeder (FrameFeeder.cpp). `picture` is the player's picture buffer: one
    // 352 x 288 picture of 4 bytes per pixel (blue, green, red, 0), top row first;
    // null decodes without output. kNotEnoughData while fewer than two start codes are
    // queued (nothing is read then). Without a VideoDecoder (before Init, after Release,
    // or when its creation failed) nothing is decoded: once a picture is queued whole,
    // the queued video is dropped so that the video queue never fills and the speech
    // keeps flowing, and the result is kUnexpectedResult.
    //
    // Both feeders lower the counter by the VOP start codes a decode took out of the
    // queue for good: one for a decoded picture; for a rejected one, those in the bytes
    // the frame abort skipped (one; none when it came before the VOP). The skip ends at
    // the next VOP's start code, so that a picture that lost bytes never costs the
    // whole one behind it. So the counter keeps counting exactly the pictures queued,
    // and a picture is never taken before its end is seen.
    //
    // Live (pacing thread): with two or more start codes queued, decodes the oldest
    // picture; kPictureReady or kBeforeFirstIntra store the count left behind it through
    // pRemaining, kPictureRejected leaves *pRemaining alone, kUnexpectedResult and
    // kNotEnoughData store 0.
    FeedResult FetchLive(uint8_t* picture, int32_t* pRemaining);
    // Low-latency live (pacing thread): the pictures queued whole, those a later start
    // code follows and the newest once its last macroblock is in. With pOldestWaitedMs,
    // also how long the oldest of them has been whole, on SetWholeClock's clock (0 when
    // none is; kLongWait when more are queued than the stamps remember).
    int32_t GetWholePictureCount(uint32_t* pOldestWaitedMs = nullptr);
    static constexpr uint32_t kLongWait = 0xFFFFFFFF;
    // Low-latency live (pacing thread): as FetchLive, but the oldest picture is decoded
    // as soon as it is whole, also when no start code follows it yet. kPictureReady or
    // kBeforeFirstIntra store the pictures still queued whole behind it through pRemaining.
    FeedResult FetchLiveWhole(uint8_t* picture, int32_t* pRemaining);
    // For tests (the decoding thread): the stream's VideoDecoder's counters, zeros without one.
    VideoDecoderCounters GetVideoDecoderCounters() const { return ::GetVideoDecoderCounters(m_pVideoDecoder); }
    // The decoding half of IntakeFileAndDecode alone (file thread), as FetchLive
    // without the remaining count. Tools call it at the end of a recording, after
    // DemultiplexRemaining, to decode what is still queued.
    FeedResult DecodeFilePicture(uint8_t* picture);
    // End of a recording (file thread, after DemultiplexQueued or DemultiplexRemaining):
    // as DecodeFilePicture, and with one start code queued the last picture, whose end
    // is the end of the stream, is decoded too, provided that nothing unfinished is held
    // back in the intake (kNotEnoughData otherwise). The decoder sees a sequence end code
    // behind it, as behind the last VOP of a stream that was ended properly.
    FeedResult DecodeLastPicture(uint8_t* picture);
    // One decode through the VideoDecoder with the current picture controls. The bytes
    // the decoder used go to *pUsed whatever the result (possibly more than `count`;
    // 11 readable bytes must follow the data). kPictureReady; kBeforeFirstIntra for a
    // picture other than an I-VOP decoded before any I-VOP since Init; kPictureRejected
    // for a frame abort; kUnexpectedResult for any other result of the decoder's.
    // `scanned`: the VOP as the completeness check read it (null: none), which spares the
    // decoder reading its macroblocks again.
    FeedResult DecodeOne(const uint8_t* bytes, int32_t count, uint8_t* picture, int32_t* pUsed,
                         const ScannedVop* scanned = nullptr);

    // Picture controls, stored without a lock; they take effect at the next decode.
    void SetBrightness(int32_t value) { m_nBrightness.store(value, std::memory_order_relaxed); }
    void SetContrast(int32_t value) { m_nContrast.store(value, std::memory_order_relaxed); }
    void SetSaturation(int32_t value) { m_nSaturation.store(value, std::memory_order_relaxed); }
    void SetHue(int32_t value) { m_nHue.store(value, std::memory_order_relaxed); }
    int32_t GetBrightness() const { return m_nBrightness.load(std::memory_order_relaxed); }
    int32_t GetContrast() const { return m_nContrast.load(std::memory_order_relaxed); }
    int32_t GetSaturation() const { return m_nSaturation.load(std::memory_order_relaxed); }
    int32_t GetHue() const { return m_nHue.load(std::memory_order_relaxed); }

    // The queues, for the feeder, the sound output and file playback.
    RingBuffer& VideoQueue() { return m_videoQueue; }
    RingBuffer& BlockQueue() { return m_blockQueue; }
    RingBuffer& AudioQueue() { return m_audioQueue; }
    VideoDecoder* GetVideoDecoder() const { return m_pVideoDecoder; }

private:
    // Takes whichever queue or fetch buffer is missing; HasStorage's answer after it.
    bool TakeStorage();
    // Creates or reopens the speech decoder when it is missing or closed.
    void TakeSpeechDecoder();
    IntakeResult IntakeBytes(const uint8_t* bytes, uint32_t count);
    // The held bytes that may begin a block header, queued as stream bytes after all.
    void ReleaseHeldTag();
    // Moves queued program-stream bytes into the window (the bytes from m_pCur on), up
    // to kWindowBytes or the size of the structure waiting at its start, whichever is
    // more; what is left of it moves to the front of the array only when that much
    // would not fit behind it.
    void FillWindow();
    // The video queue has room for the parse to go on: more than kWindowBytes, and more
    // than the packet waiting in the window.
    bool RoomToParse();
    // Parses the window from m_pCur; returns with m_pCur at the first unconsumed byte.
    // `minBytes` is the least a structure is examined with (14, or 4 at end of stream).
    void ParseWindow(bool bLive, bool bAudio, int32_t minBytes);
    // Handles the structure at m_pCur; false when it does not fit yet (m_pCur unchanged).
    bool ParseStructure(bool bLive, bool bAudio);
    void ParseAudioPacket(const uint8_t* packet, int32_t packetBytes);
    void ParseVideoPacket(const uint8_t* packet, int32_t packetBytes, bool bLive);
    void QueueVideoPayload(const uint8_t* payload, int32_t n, bool bLive);
    // Low-latency watch (LowLatencyWatch.cpp): the payload queued and its start codes
    // counted as above (no resynchronisation), and the newest VOP's bytes copied for its
    // completeness check.
    void QueueVideoPayloadWatched(const uint8_t* payload, int32_t n);
    // Low-latency mode, after each intake: checks the newest VOP if bytes came for it.
    void CheckNewestVop();
    // One more VOP start code counted, and the picture before it stamped whole; true
    // when that picture was not whole before.
    bool CountVopStart();
    // Low-latency mode: the newest VOP is whole in its first `wholeBytes` bytes; `scanned`:
    // its macroblocks as the check read them, or null.
    void MarkNewestWhole(int32_t wholeBytes, const ScannedVop* scanned);
    // Low-latency mode: one payload byte `b` for the VOL header being taken (the start-code
    // register holds the bytes before it); at its end the time resolution goes to the check.
    void SniffVolHeader(uint8_t b);
    // Low-latency mode, after a parse: the structure waiting in the window is a video
    // packet whose payload begins with a start code, so the newest VOP, which the packet
    // before it ended, is whole.
    bool NextStartCodeWaits() const;
    // Takes apart everything queued, keeping an unfinished structure in the window.
    void ParseQueued(bool bLive, bool bAudio);
    // After a parse: an empty window starts again at the front of the array.
    void CarryOver();
    void EmptyWindow();
    // A structure whose start code has been seen still waits for bytes: in the block
    // queue or in the window, unless it has been given up.
    bool HoldsUnfinished() const;
    // Feeder steps (FrameFeeder.cpp).
    void CreateVideoDecoder();
    void DestroyVideoDecoder();
    // Bytes a fetch reads: up to the oldest picture's end (the second VOP start code
    // queued) and kFetchMargin more, or a whole fetch when no such end is queued.
    int32_t FetchLength();
    // Reads the oldest picture into `buffer`, decodes it and gives back the bytes the
    // decoder did not use; `streamEnd`: nothing follows these bytes. DecodeOne's
    // result; *pTaken: VOP start codes gone for good.
    // `wanted`: the bytes to read, or -1 for FetchLength; `scanned` as for DecodeOne.
    FeedResult FetchPicture(uint8_t* buffer, uint8_t* picture, int32_t* pTaken, bool streamEnd, int32_t wanted = -1,
                            const ScannedVop* scanned = nullptr);
    // The file feeder's decode of the oldest picture, and the result it reports.
    FeedResult DecodeFileFetch(uint8_t* picture, bool streamEnd);
    // Lowers the picture counter (never below 0) and returns what is left.
    int32_t TakePictures(int32_t taken);
    void DropUndecodableVideo();

    // --- written by Init/Release (host, file or receive thread; no intake or fetch running);
    //     read by the feeders
    VideoDecoder* m_pVideoDecoder = nullptr;
    // --- intake thread only
    uint32_t m_dwLastResync = 0;
    // Each queue carries its own lock; see RingBuffer for who writes and reads each.
    RingBuffer m_videoQueue;
    RingBuffer m_blockQueue;
    RingBuffer m_audioQueue;
    // --- written by the host thread (setters), read by the decoding thread: single
    //     32-bit stores, no order needed beyond "at the next decode"
    std::atomic<int32_t> m_nBrightness{128};
    std::atomic<int32_t> m_nContrast{128};
    std::atomic<int32_t> m_nSaturation{64};
    std::atomic<int32_t> m_nHue{0};
    // --- protected by m_cs: incremented by the intake thread, taken by the feeder
    int32_t m_nFrameCount = 0;
    // The bytes of the newest VOP counted, from its start code to the end of its
    // stuffing, once the low-latency check found it whole; 0 until then. Cleared with
    // every start code counted, set by the intake thread, read by the feeder.
    int32_t m_nNewestWholeBytes = 0;
    // The last picture the check found whole, by its number (as m_nPicturesCounted
    // counts it): whether the check read its macroblocks so that the decoder may take
    // them as read, and what it read. Set by the intake thread; read by the feeder when
    // that picture is the oldest queued, also after later start codes.
    uint32_t m_nScannedPicture = 0;
    bool m_bNewestScanned = false;
    ScannedVop m_newestScanned; // its edits in m_newestScannedEdits
    BitEdit m_newestScannedEdits[VopCompleteness::kScannedEdits];
    // The VOP start codes counted since construction (the newest picture's number; the
    // oldest queued is m_nPicturesCounted - m_nFrameCount + 1), and when each of the
    // last kWholeStamps pictures became whole, by its number.
    static constexpr uint32_t kWholeStamps = 64;
    uint32_t m_nPicturesCounted = 0;
    uint32_t m_wholeAt[kWholeStamps] = {};
    // --- the decoding thread (pacing or file thread); cleared by Init
    bool m_bIntraSeen = false;
    // The newest whole VOP as its check read it, taken out from under m_cs to decode it.
    BitEdit m_scannedEdits[VopCompleteness::kScannedEdits];
    // --- intake thread only (Init/Release empty it, never during an intake); the window
    //     is [m_pCur, m_pEnd) anywhere in the array
    uint8_t m_window[kMaxPacketBytes];
    uint8_t* m_pCur = m_window;
    uint8_t* m_pEnd = m_window;
    // The bytes the structure at the start of the window needs whole, once a parse found
    // that it does not fit yet (0: none waits for more).
    int32_t m_nNeeded = 0;
    // GiveUpUnfinished has been called and no byte has come since.
    bool m_bUnfinishedGivenUp = false;
    // Block headers removed across pieces (a header split between two, held back).
    BlockHeaderRemover m_headers;
    core::CriticalSection m_cs;
    // --- intake thread only (Init/Release clear it, never during an intake)
    uint32_t m_dwStartCode = kNoStartCodeBytes;
    // The audio layer's decoder, open; null when memory could not give one (silence
    // then) and with Speech::kCounted.
    std::unique_ptr<core::SpeechDecoder> m_pSpeechDecoder;
    uint64_t m_nSpeechFrames = 0;
    const Speech m_speechMode;
    int16_t m_speech[core::SpeechDecoder::kFrameSamples] = {};
    // --- decoding thread only; taken once at construction, kFetchSlack bytes behind
    //     the data always initialised. The live feeder (pacing thread) reads into
    //     m_fetchBuffer, the file feeder (file thread) into m_workBuffer. In the
    //     low-latency live mode, where no file thread runs, m_workBuffer belongs to the
    //     intake thread instead: the copy of the newest VOP for its completeness check.
    std::unique_ptr<uint8_t[]> m_fetchBuffer;
    std::unique_ptr<uint8_t[]> m_workBuffer;
    uint64_t m_nFetchedBytes = 0;

    // --- intake thread only
    platform::Clock m_clock;
    // --- set by SetWholeClock while no stream thread runs; read by the intake thread
    //     and GetWholePictureCount: the clock of m_wholeAt
    platform::Clock m_wholeClock;
    // --- set by the intake thread for every VOP start code counted (and by a stop);
    //     waited on by the pacing thread
    platform::Event m_pictureQueued{platform::Event::Mode::AutoReset};
    // --- set before any intake (the player's constructor); the event is the sound output's
    platform::Event* m_pSpeechQueued = nullptr;
    // --- written by SetLowLatency and Release while no stream thread runs, or by the
    //     intake thread between two connections of one player; read by the intake, the
    //     feeder and the pacing thread's start
    std::atomic<bool> m_bLowLatency{false};
    // --- intake thread only, in the low-latency mode: the newest VOP's check, whether it
    //     is still watched (not whole, not undecided, not too long), its bytes copied into
    //     m_workBuffer and how many of them the last check saw
    VopCompleteness m_newestVop;
    bool m_bNewestWatched = false;
    int32_t m_nNewestCopied = 0;
    int32_t m_nNewestChecked = 0;
    // --- intake thread only, in the low-latency mode: the first bytes of the last VOL
    //     header, up to its vop_time_increment_resolution, which sets how wide the
    //     time increment in the VOP headers after it is; -1 while none is being taken
    static constexpr int32_t kVolSniffBytes = 24;
    uint8_t m_volBytes[kVolSniffBytes + kFetchSlack] = {};
    int32_t m_nVolSniffed = -1;
};
