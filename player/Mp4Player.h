// The library's public interface: Mp4Player, a child window that shows the live
// picture and plays the live sound of a networked video server, or plays a recorded
// file back with pause, single step and seek. A host creates its own top-level window
// (platform/Window.h, platform/Display.h), creates a player inside it with Create, and
// then calls Connect or LoadFile. The player talks back only through the two parent
// messages below, sent from its worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "core/PictureFormat.h"
#include "platform/Clock.h"
#include "platform/Window.h"

#define MP4PLAYER_API __attribute__((visibility("default")))

// Sent to the player window's parent, synchronously, from a worker thread; lParam 0.
// wParam: whole 10 KB units (10 x 1024 bytes) of the file read so far.
inline constexpr uint32_t WM_PLAYER_POSITION = platform::kMessageUser + 12; // 1036
// wParam: reads written to the current recording file, divided by 1024.
inline constexpr uint32_t WM_PLAYER_RECORD_SIZE = platform::kMessageUser + 13; // 1037
// Sent by the receive thread whenever GetRecordError changes, so that a host learns
// of a failed recording without polling. wParam: the errno value that stopped
// recording (the file being written has been closed at its last whole read), or 0 once
// a new file is being written again.
inline constexpr uint32_t WM_PLAYER_RECORD_ERROR = platform::kMessageUser + 14; // 1038
// Sent by the receive thread while reconnection is on (SetReconnect) whenever
// GetLiveState changes. wParam: the new LiveState.
inline constexpr uint32_t WM_PLAYER_LIVE_STATE = platform::kMessageUser + 15; // 1039
// Sent by the file thread while a folder plays (LoadFolder) whenever the shown
// picture's time enters another second. wParam: that time in whole seconds since the
// epoch.
inline constexpr uint32_t WM_PLAYER_TIME = platform::kMessageUser + 16; // 1040
// Sent by the receive thread after recordings of the recording folder were removed to
// keep it within the retention limits (SetRecordRetention), or to make room on a full
// disk. wParam: how many were removed since the last such message (one round);
// GetRecordDeletedBytes: their bytes.
inline constexpr uint32_t WM_PLAYER_RECORD_DELETED = platform::kMessageUser + 17; // 1041
// Sent by the file thread while a folder plays (LoadFolder), once a playback, for each
// file of the folder that is never shown: one it plays over as a gap, one a seek's
// search passes over (the time asked for lies in it), and the newest one once it has
// stayed as it is with no program stream in what was read (the folder is still
// followed). wParam: the errno value it could not be read with, or 0 when it holds no
// program stream; GetFolderSkippedName: its name.
inline constexpr uint32_t WM_PLAYER_FOLDER_SKIPPED = platform::kMessageUser + 18; // 1042

// A tag the host keeps in the player; the library itself only ever assigns 0.
enum PlayerType : int32_t {
    kPlayerTypeDefault = 0,
};

// What a player is doing: which of its worker threads still run (GetState).
enum class PlayState : int32_t {
    Idle = 0, // no worker runs
    Live = 1, // the receive or the pacing thread runs
    File = 2, // the file thread runs
};

// What the live connection is doing, and how the last one ended (GetLiveState).
enum class LiveState : int32_t {
    Off = 0,          // no live playback: none begun, stopped by the host, or a file plays
    Connecting = 1,   // Connect has begun the first connection, which is not made yet
    Connected = 2,    // connected: blocks are asked for and read
    Reconnecting = 3, // (reconnection on) no connection now: waiting to try again, or trying
    Ended = 4,        // the connection was lost and the live playback ended by itself
    Failed = 5,       // no connection could be made and the receive thread has ended
};

// Called on the pacing or file thread right after each picture it shows, with the
// picture buffer (352 x 288, 4 bytes per pixel: blue, green, red, unused; top row
// first). It must return quickly; it may call the player's flag-setting methods.
using PictureShownHook = void (*)(void* context, const uint8_t* picture);

class StreamDecoder;
namespace live {
struct ServerAddress;
} // namespace live
class FrameRenderer;
class SoundOutput;
namespace platform {
class Event;
class JoinableThread;
} // namespace platform
namespace timeline {
class FolderTimeline;
class RecordingTimes;
} // namespace timeline

class MP4PLAYER_API Mp4Player : public platform::Window {
public:
    static constexpr int32_t kPictureWidth = core::kPictureWidth;
    static constexpr int32_t kPictureHeight = core::kPictureHeight;
    // Room for five pictures of 4 bytes per pixel; the first two places take turns as
    // the shown picture and the one being decoded.
    static constexpr size_t kPictureBufferBytes = 5 * size_t{kPictureWidth} * kPictureHeight * 4;
    // How long Stop waits for each worker after it has woken it.
    static constexpr uint32_t kStopWaitMs = 5000;

    // Makes the player's parts (stream pipeline, renderer, picture store, sound output,
    // thread objects). When memory runs out on the way, the player holds none of them:
    // every method then gives its failure result or does nothing, until a Create
    // makes them.
    Mp4Player();
    ~Mp4Player() override;

    // Host thread. Makes the player's parts if the constructor could not (failure: 0,
    // no window made), creates the window as a child of `parent`, sets up the renderer
    // (failure: 0, the window stays) and the sound (failure ignored). 1 success.
    int Create(const char* className, const char* windowName, uint32_t style, const platform::Rect& rect,
               platform::Window* parent, uint32_t childId, platform::CreateContext* context = nullptr) override;

    // Live playback from the server at `address` and `port`. The address is IPv4 in any
    // form inet_aton reads ("192.168.0.10", "127.1", "0x7f000001"), IPv6 ("::1" or
    // "[::1]"), or a host name, resolved on the receive thread within 10 s (each of its
    // addresses tried in turn). 1 when the threads were started; whether the server
    // can be reached is not waited for. 0 also when the video decoder cannot be made
    // (memory short, or the decoder library refuses). The host's thread, or a
    // parent-message handler or the picture hook on a worker: that worker then ends
    // once the handler has returned.
    int Connect(const char* address, int port);
    // Plays a recorded file. The file's size minus one, or 0 (also when the video
    // decoder cannot be made). Callable where Connect is. A file whose name is a
    // recording's gives its pictures their times (GetPictureTime); nothing is written.
    unsigned long LoadFile(const char* path);
    // Ends whatever runs and leaves the player idle with its window black. Safe from
    // any thread, also from a parent-message handler on a worker thread.
    void Stop();

    // --- a camera's folder of recordings played as one timeline
    // Plays the recordings of `directory` (regular files directly in it named as the
    // recorder names them; nothing else is looked at, nothing is written) in time order,
    // from the first one's start: files that join (the next begins within 2 s of where
    // one ends) as one stream, a gap jumped at once, and the newest file followed while
    // it grows, a file that rotation begins joined. 1, or 0 when the folder cannot be
    // read or holds no recording (or the video decoder cannot be made). Callable where
    // LoadFile is; pause, single step and GetPictureTime work as for a file.
    int LoadFolder(const char* directory);
    // Shows the picture of `msSinceEpoch` in the folder playing (decoded from the I-VOP
    // before it, shown from that picture on): before the first recording its first
    // picture, in a gap the next recording's first, after the end the last. Paused, the
    // new picture is shown and the player stays paused. Nothing while no folder plays.
    // Any thread; taken by the file thread at its next pass.
    void SetPosTime(int64_t msSinceEpoch);
    // The time of the picture shown last, ms since the epoch (in the picture hook: that
    // picture's): in a folder, and in a single file whose name is a recording's (its
    // name's time, then each picture's PTS, else 40 ms a picture, the same after any
    // SetPos); 0 when none has a time (nothing shown yet, live, a file named otherwise).
    // Any thread.
    int64_t GetPictureTime() const { return m_nPictureTime.load(std::memory_order_acquire); }
    // The name (within the folder) of the file the last WM_PLAYER_FOLDER_SKIPPED told
    // of (in its handler: that one's; empty before any), cut to `size` - 1 bytes and
    // ended by a 0. Its whole length. Any thread.
    size_t GetFolderSkippedName(char* name, size_t size) const;

    // 0 success, 1 failure (the renderer's own result).
    long InitRenderer();
    // Host thread; a playback still running is stopped first.
    void FreeRenderer();
    // Draws the current picture; always 0.
    long DisplayFrame(int x, int y);
    long DisplayFrame();
    long DisplayFrame(platform::Rect rect);

    // Playback controls.
    void SetSpeed(int speed);
    void SetDoubleSpeed();
    void SetHalfSpeed();
    void SetPause(int pause);
    // Freeze (non-zero; 0 returns to live): a live playback keeps its shown picture on
    // the screen, for snapshots and the picture callback too, while the stream goes on
    // being received, decoded and recorded, so that 0 shows the live picture again at
    // once. Kept until changed, across connections; a file's playback is left alone
    // (SetPause stops it). Any thread.
    void SetFreeze(int freeze) { m_bFreeze.store(freeze != 0 ? 1 : 0); }
    int GetFreeze() const { return m_bFreeze.load(); }
    void PlayOneFrame();
    // Continues file playback at pos x 10 KB from the start (negative: the start).
    void SetPos(long pos);

    // brightness, contrast, hue + 128, saturation; from the next decoded picture on.
    void SetColors(int brightness, int contrast, int hue, int saturation);
    // The controls in SetColors' form, for a host's settings dialog; left
    // alone on a player without its parts.
    void GetColors(int* brightness, int* contrast, int* hue, int* saturation) const;
    // 1: 352 x 288 centred, 2: 704 x 576 centred, 3: the whole window.
    void SetMovieSize(int mode);
    void SetShowFrame(int value);
    int GetFps() const { return m_nFps; }
    PlayerType GetPlayerType() const { return m_playerType; }
    void SetPlayerType(PlayerType type) { m_playerType = type; }

    // Recording of the live stream, written by the receive thread after each read.
    // Host thread. Names new files in `directory` from the local time minus
    // `spanSeconds`; warns the parent with WM_PLAYER_RECORD_SIZE once a file holds
    // `threshold` - 300 units of 1024 reads. A file being recorded is ended first.
    // Made during file playback or while idle it takes effect with the next connection.
    // Without memory for the directory's name recording stays off (GetRecordError:
    // ENOMEM).
    void StarRec(long long spanSeconds, const char* directory, unsigned long threshold);
    // Host thread. Switches recording off and closes the current recording file.
    // Recording also ends with Stop of a live playback and with the end of a
    // connection that delivered data; a connection that was never made, or brought
    // nothing, leaves it on for the next one.
    void StopRec();
    // 0 while recording works (or nothing has failed since StarRec), else the errno
    // value of the failure that keeps it from writing: a file that cannot be made, a
    // failed write (the file ends at its last whole read; EFBIG past a file-size limit)
    // or the file or its directory deleted (noticed within a second). After a failure
    // the next read tries a new file; after failures in a row, once a second. Any thread.
    int32_t GetRecordError() const { return m_nRecordError.load(); }
    // Any thread; off (0, 0) unless the host turns it on. Retention of the folder
    // recorded into: `maxBytes` for all its recordings together, `maxAgeSeconds` since a
    // recording was last written (0: no limit of that kind; a negative value is taken
    // as 0). With either, the oldest recordings (by name) go, on a thread of their own,
    // whenever a file is begun and every few seconds while recording: those last written
    // longer ago than the age, and as many more as keep the folder, with room for the
    // file being written, within the bytes. Only regular files directly in the folder
    // with a recording's name are counted or removed, never one a recording of this
    // process has open. With a byte budget a file also ends once it holds an eighth of
    // it, so the folder never holds more than the budget and an eighth. A full disk
    // removes the oldest recording of the folder and the write goes on; only when
    // nothing of the folder can go is the failure reported. Told with
    // WM_PLAYER_RECORD_DELETED. Takes effect with the next read.
    void SetRecordRetention(int64_t maxBytes, int64_t maxAgeSeconds);
    // Any thread: the bytes of the recordings the last WM_PLAYER_RECORD_DELETED told of.
    uint64_t GetRecordDeletedBytes() const { return m_nRecordDeletedBytes.load(); }
    // Saves the current picture as a 352 x 288 24-bit BMP named `prefix` followed by
    // the local time ("YYYYMMDD hhmmss.bmp"). A file is never replaced: a second
    // snapshot of the prefix within the same second is "YYYYMMDD hhmmss-2.bmp", the
    // next "-3", and so on. 1 written, 0 not.
    int GrabBmpFile(const char* prefix);
    // The same; `savedName` (optional) receives the name of the file written, `error`
    // (optional) 0 or the errno value of the failure (ENODATA: no picture to save).
    int GrabBmpFile(const char* prefix, std::string* savedName, int* error = nullptr);

    // Sound output (Create sets it up).
    int InitSound();
    void PlaySoundA();
    void StopSound();

    // --- the state of the playback, reconnection, sound level, the shown picture and
    // the low-latency mode, beyond the window messages
    PlayState GetState() const;
    // Exit code of the receive thread of the current connection once it has ended:
    // 1 after a connection that was made, -1 no socket, -2 bind or connect failed, -3 the
    // address names no server (a host name that cannot be resolved, or not within its
    // bound) (with reconnection, of its last attempt); 0 while it runs or before any
    // Connect.
    int32_t GetRecvExitCode() const { return m_nRecvExitCode.load(); }
    static constexpr int32_t kRecvNoSocket = -1;
    static constexpr int32_t kRecvNotConnected = -2;
    static constexpr int32_t kRecvUnknownName = -3;
    // Reconnection, off unless the host turns it on (non-zero; 0 turns it off). While it
    // is on, a connection that cannot be made or is lost (a failed read, or five seconds
    // without data) does not end the live playback: the receive thread tries again after
    // 0.5 s, then after waits that double up to 10 s, and after 0.5 s again once a
    // connection has delivered data; an attempt still under way after 5 s counts as
    // failed. Pacing, sound, the picture controls and recording go on; between two
    // connections the stream is emptied, the window goes black, and a recording file
    // ends, recording going on in a new file from the next connection's first read; each
    // connection's pictures are shown from its first I-VOP on.
    // Any thread; read at each failure. Turning it off ends a wait under way, and the
    // playback ends as it does without reconnection.
    void SetReconnect(int enable);
    int GetReconnect() const { return m_bReconnect.load(); }
    // Any thread. Off while a file plays.
    LiveState GetLiveState() const { return static_cast<LiveState>(m_nLiveState.load()); }
    // Loudness in percent (0..100) and mute; kept across playbacks. 0 on a player
    // without its parts.
    void SetSoundVolume(int percent);
    int GetSoundVolume() const;
    void SetSoundMute(int mute);
    int GetSoundMute() const;
    // Only while idle (returns 0 otherwise); null removes the hook. 1 when set.
    int SetPictureShownHook(PictureShownHook hook, void* context);
    // Low-latency live playback, off unless asked for (1 on, 0 off). In the mode every
    // block is taken apart as it arrives, a picture is decoded as soon as its last
    // macroblock is in and shown at once; when pictures pile up and the oldest of them
    // has waited more than 160 ms, the older ones are decoded without being shown and
    // the newest is shown (a shorter pile is shown whole; while pictures come faster
    // than they are decoded, one at least every 200 ms); pictures before the
    // connection's first I-VOP are not shown; the speech is kept a few
    // tens of milliseconds behind what arrives, its silences dropped or stretched.
    // Recording, snapshots, controls and file playback are the same in both modes.
    // Host thread (or wherever Connect may be called); takes effect at the next
    // Connect, so that a connection never changes mode under way.
    void SetLowLatency(int on);
    int GetLowLatency() const { return m_nLowLatency.load(); }
    // The picture last shown, for a host that saves or analyses it. Its place is
    // written again two pictures later: a host that reads it while pictures are
    // shown takes it inside the shown hook, or uses GrabBmpFile.
    const uint8_t* GetPicture() const { return m_pPicture.load(std::memory_order_acquire); }
    platform::Rect GetPictureRect() const;
    // The seeks (SetPos, SetPosTime) the file thread has carried out since LoadFile or
    // LoadFolder. Read in the
    // picture hook, it tells exactly which pictures follow a seek, for a host that
    // counts the pictures a playback skipped. Any thread.
    uint32_t GetSeeksDone() const { return m_nSeeksDone.load(); }

    // --- for hosts that give the player a native window of their own
    // Host thread. Creates the player inside the host's own X11 window `nativeParent`
    // (its window id) at `rect`, in that window's coordinates; it draws there and
    // nowhere else in the host's window. The player's parent is then a window the
    // player keeps, at `rect` inside `nativeParent`: the host installs its handler
    // with GetParent()->SetMessageHandler to receive the parent messages. Pictures
    // show when the host's thread pumps the screen (PumpEvents, then Present). Works
    // on any screen, headless included. 1 success, 0 failure; `result` (optional)
    // receives the screen's reason (platform::kDisplayOk when made).
    int CreateInNativeWindow(unsigned long nativeParent, const platform::Rect& rect, uint32_t childId = 1,
                             int* result = nullptr);
    // Host thread. Moves and sizes a player made by CreateInNativeWindow to `rect` in
    // its native parent and lays its picture out again as the last SetMovieSize
    // asked (stretched to the whole window, as after Create, when none did).
    // 1 success, 0 when the player was not made that way.
    int MoveInNativeWindow(const platform::Rect& rect);

    // The library's own look inside a player, for its tests, fuzz targets and
    // benchmarks: defined in player/PlayerInternals.h; nothing a host can use.
    class Internals;

private:
    struct Shared;
    enum class Worker : int32_t;
    class ControlScope;
    class WorkerScope;

    static uint32_t ThreadRecv(void* player);
    static uint32_t ThreadPlay(void* player);
    static uint32_t ThreadPlayFile(void* player);

    // A worker's stop request, polled once per pass. A worker that has handed its
    // place to a successor (Connect or LoadFile called on it) reads every request as
    // raised, whatever its successor's says.
    class StopRequest {
    public:
        explicit StopRequest(const Mp4Player* owner) : m_owner(owner) {}
        int32_t load() const;
        void store(int32_t value) { m_value.store(value); }

    private:
        const Mp4Player* m_owner;
        std::atomic<int32_t> m_value{1};
    };
    // "A worker of this kind runs": set by the starter before the worker starts and
    // cleared by the worker as its very last action, after its scope has closed. A
    // worker that has handed its place on was cleared when it did, and its last clear
    // leaves its successor's mark alone.
    class AliveMark {
    public:
        explicit AliveMark(const Mp4Player* owner) : m_owner(owner) {}
        int32_t load() const { return m_value.load(); }
        void store(int32_t value);

    private:
        const Mp4Player* m_owner;
        std::atomic<int32_t> m_value{0};
    };

    // Makes whatever part is missing; on a failure frees all of them again. True when
    // the player has every part.
    bool MakeParts() noexcept;
    void FreeParts() noexcept;
    bool IsMade() const { return m_bMade.load(std::memory_order_acquire); }

    // The receive thread's Stop after its connection was lost: the recording is left
    // to the thread's own end (on unless data came).
    void StopAfterLoss();
    // Stop's work, under the control lock. The calling thread, when it is one of the
    // workers, is never waited for.
    void StopLocked();
    // Connect's and LoadFile's first step, under the control lock: everything stops,
    // and a worker making the call hands its place over (it ends once the call has
    // returned to it). False when no new playback may start.
    bool StopForNewSource(const ControlScope& control);
    // The calling worker gives its thread object to the spare place of its kind and
    // its open file, socket and recording to whoever comes next.
    void RetireCallingWorker();
    // The current and the spare thread object of one kind of worker.
    std::unique_ptr<platform::JoinableThread>& ThreadOf(Worker kind);
    std::unique_ptr<platform::JoinableThread>& SpareOf(Worker kind);
    // Waits for one worker and joins it; true when it is gone.
    bool EndWorker(platform::JoinableThread& thread, uint32_t timeoutMs);
    bool AnyThreadHeld() const;
    // A worker other than the calling thread is still held.
    bool OtherThreadHeld() const;
    void WakeReceiveSocket();

    // Receive thread: connections one after the other, as long as reconnection asks for
    // them. *endedItself: no stop request ended it; *connectedOnce: a connection was made.
    int RunReceive(bool* endedItself, bool* connectedOnce);
    // One connection, from the socket to the read that fails or the stop request; 1 when
    // it was made, else a set-up result. `first`: the first of the receive thread.
    int RunConnection(bool first, bool* connected, bool* delivered);
    // Receive thread: the server's address resolved (a host name with a bound) and a
    // socket connected to the first address that answers. The socket, or the result
    // of the set-up (kSocketNone, kSocketNotConnected, kSocketNoName).
    int OpenConnection(const std::function<bool()>& giveUp);
    // Receive thread: a socket connected to the first of `count` addresses that answers,
    // or kSocketNone / kSocketNotConnected.
    int ConnectToFirst(const live::ServerAddress* addresses, size_t count, const std::function<bool()>& giveUp);
    // Receive thread: closes its own socket, and clears m_socket when it still holds it.
    void CloseOwnSocket(int fd);
    // Receive thread, at the end of a live stream that ends the playback: what was
    // received is taken apart and the pacing thread shows the rest of it, the last
    // picture included, before the playback ends (up to 10 s; a stop request ends it).
    void ShowWhatWasReceived();
    // Receive thread, between two connections: the stream taken in so far goes, so that
    // no half picture of the old connection joins the new one's, and the recording file
    // ends with it.
    void ResetStreamBetweenConnections();
    // Receive thread: the wait before the next attempt, `delayMs` from the backoff
    // clock's reading `since`; false when it was cancelled (a stop request, or
    // reconnection turned off).
    bool WaitBeforeReconnect(uint32_t since, uint32_t delayMs);
    // Receive thread: a new live state, told to the host while reconnection is on.
    void EnterLiveState(LiveState state);
    // Pacing thread: a live fetch into the decoding place, kept apart from the receive
    // thread's reset of the StreamDecoder between two connections. Paced: the default
    // mode's FetchLive; the low-latency mode takes a whole picture, shown or only decoded.
    // Last: the picture left at the end of the stream, whose end is the stream's.
    enum class FetchKind { Paced, WholeShown, WholeSkipped, Last };
    int FetchLivePicture(int32_t* left, FetchKind kind = FetchKind::Paced);
    void RunPacing();
    // Pacing thread: true once, when the receive thread has ended the stream and nothing
    // whole is left (*pTaken: it was taken already); EndShown(true) then tells the
    // receive thread that the last picture has been dealt with.
    bool TakeStreamEnd(bool* pTaken);
    void EndShown(bool lastOne);
    // The pacing loop of the low-latency mode.
    void RunLowLatencyPacing();
    bool WaitForFirstData();
    void RunFilePlayback();
    // File thread, once a file has stopped growing: the packet it ends in the middle of is
    // given up (once), and the picture it held back is decoded. `lastTried` is set once
    // fewer than two pictures remain queued. Returns the feeder's result.
    int DecodeAtQuietEnd(bool* givenUp, bool* lastTried);
    // LoadFile's and LoadFolder's first steps: everything stops, the decoder starts
    // afresh and a file left open is closed; false when no playback may start.
    bool BeginFileSource(const ControlScope& control);
    // Their last: the file thread's flags set and the thread started, then the sound;
    // `folder` chooses its loop. False when the thread could not start.
    bool StartFileThread(bool folder);
    // The file thread's loop for a folder (FolderPlayback.cpp).
    void RunFolderPlayback();
    void NotifyShown();
    // Decoding thread: hands the picture just decoded into m_pDecodePicture to the
    // readers of m_pPicture, and the place shown until now to the decoder.
    void PublishPicture();
    // Pacing thread: a live picture just decoded goes to the screen (published, drawn,
    // the hook told), unless the player is frozen: then it is dropped and the shown
    // picture stays.
    void ShowLivePicture();
    // Receive thread: the recording step for one read of `count` (> 0) bytes;
    // `recorded` is the thread's count of reads in the current file.
    void RecordStep(const uint8_t* bytes, size_t count, uint32_t* recorded);
    // GrabBmpFile's work: 1 written (its name in *savedName when asked for), or 0
    // with the errno value in *error.
    int SaveSnapshot(const char* prefix, std::string* savedName, int* error);
    // Closes a recording file left open and switches recording off.
    void EndRecording();
    // Receive thread, at the end of a connection: the removals of the rounds still under
    // way (waited for up to `waitMs`) told to the host, since no read may follow.
    void TellRecordDeletions(uint32_t waitMs);
    // Under Shared::m_recordLock: closes the recording file, if one is open, and takes
    // it off the process's open recordings.
    void CloseRecordFileLocked();
    void SendToParent(uint32_t message, uintptr_t wParam);
    platform::Rect WindowRectInClient() const;
    // Under Shared::m_pictureLock: the picture last shown drawn into `rect`, and on
    // show from then on; the window blackened, with no picture on show.
    void ShowPictureLocked(const platform::Rect& rect);
    void BlankLocked();
    // Host thread, once the picture rectangle or the window has changed: the picture on
    // show is drawn again at once into the new layout (a paused or ended playback draws
    // no next one), or the window is blackened when none is.
    void RedrawAfterLayout();

    // --- the parts: made and freed by MakeParts and FreeParts (host thread, while no
    // worker runs); the pointers never change while a worker runs.
    // The sound output. Its device is set up by Create (InitSound) and its thread
    // started and stopped under the control lock (Connect, LoadFile, Stop, SetSpeed,
    // PlaySoundA, StopSound); SetPause pauses and resumes its buffer and the volume
    // and mute go to it from the host thread; the pacing thread switches its
    // low-latency mode (an atomic word). SoundOutput says which thread may call what.
    std::unique_ptr<SoundOutput> m_pSound;

    // Host thread only.
    int32_t m_bShowFrame = 1;
    PlayerType m_playerType = kPlayerTypeDefault;
    // --- the file being played: opened by LoadFile before the file thread starts,
    // read and closed by the file thread, closed by Stop only after that thread has
    // been joined (start and join order the accesses). A file thread that hands its
    // place on clears it on its own thread and closes its copy as it ends.
    FILE* m_pFile = nullptr;
    // --- flags: written by the host thread (SetPos, SetPause, PlayOneFrame, LoadFile)
    // and by the file thread; each a single atomic word picked up at the next pass
    std::atomic<int32_t> m_bSeek{0};
    // One of the two picture places of the picture store, the one last shown: set by
    // the decoding thread (pacing or file thread) under Shared::m_pictureLock, read by
    // DisplayFrame and GrabBmpFile under it and by the host through GetPicture.
    std::atomic<uint8_t*> m_pPicture{nullptr};
    std::atomic<int32_t> m_bPause{0};
    // Written by SetFreeze (any thread); read by the pacing thread before it shows a
    // live picture.
    std::atomic<int32_t> m_bFreeze{0};
    std::atomic<int32_t> m_bStepOne{0};
    // Written by SetPos before it raises m_bSeek; read by the file thread after it has
    // cleared m_bSeek.
    std::atomic<long> m_nPos{0};
    // --- protected by Shared::m_rectLock: written by Create and SetMovieSize (host), read
    // by DisplayFrame() on the pacing or file thread
    platform::Rect m_rcPicture;
    // --- protected by Shared::m_socketLock: created and closed by the receive thread, shut
    // down by Stop to wake a blocked read; -1 when there is none. A receive thread that
    // hands its place on clears it and closes its own socket as it ends.
    int m_socket = -1;
    // Written by the host's speed controls; nothing else reads it.
    std::atomic<float> m_fSpeed{1.0f};
    // The stream pipeline: the intake runs on the receive thread (live) or the file
    // thread, the fetches and decodes on the pacing or the file thread (the pacing's
    // under Shared::m_fetchLock, which the receive thread's reset between two
    // connections also takes); Init and Release run where no other worker uses it
    // (Connect, LoadFile, Stop, after the workers were joined, and the file thread's
    // seek); the picture controls go in from the host thread at any time (atomic words).
    std::unique_ptr<StreamDecoder> m_decoder;
    // The renderer: Init and Release on the host thread while nothing plays (Create,
    // InitRenderer, FreeRenderer); Display from the pacing or file thread and from the
    // host under Shared::m_pictureLock; Clear and RequestClear from any of them (its own
    // atomic request).
    std::unique_ptr<FrameRenderer> m_renderer;
    // Written by the receive thread (0 once connected) and the pacing thread (1 when
    // woken); read by the receive thread.
    std::atomic<int32_t> m_bPlayStarted{0};
    const int32_t m_nFps = 25;
    // Written by Connect before the receive thread starts (the start orders it).
    int32_t m_nPort = 81;
    // --- the workers: started, joined and swapped with their spares under the
    // control lock only
    std::unique_ptr<platform::JoinableThread> m_hFileThread;
    std::unique_ptr<platform::JoinableThread> m_hRecvThread;
    std::unique_ptr<platform::JoinableThread> m_hPlayThread;
    // --- stop requests: written by Connect/LoadFile (0) and Stop (1), polled by the
    // worker once per pass
    StopRequest m_bStopPlay{this};
    StopRequest m_bStopRecv{this};
    StopRequest m_bStopFile{this};
    // Written by Connect before the receive thread starts.
    std::string m_strAddress;
    // Manual reset: the receive thread's start signal to the pacing thread, and the end
    // signal of the receive, pacing and file threads (the sound output has its own).
    std::unique_ptr<platform::Event> m_hEvent;

    // The picture store: the picture places the decoder and the readers share.
    std::unique_ptr<uint8_t[]> m_pictureStore;
    // The other picture place: written only by the decoding thread (pacing or file
    // thread); once a picture is whole the two places change roles under
    // Shared::m_pictureLock, so that readers of m_pPicture never see two pictures mixed
    // and no picture is copied to be shown.
    uint8_t* m_pDecodePicture = nullptr;
    // --- protected by Shared::m_recordLock: written by StarRec/StopRec/Stop (host) and
    // by the receive thread's recording step, which alone opens files and writes them
    // (unbuffered, through the file's descriptor: what is on disk is known after
    // every read; closing needs nothing flushed)
    FILE* m_pRecordFile = nullptr;
    std::string m_strRecordDir;
    long long m_recordSpan = 0;
    uint32_t m_nRecordLimit = 0;
    // Written under Shared::m_recordLock; also read without it by tests and hosts' tools.
    std::atomic<int32_t> m_bRecord{0};
    // --- protected by Shared::m_recordLock, used by the recording step: the bytes of
    // whole reads in the open file and its name, when it was last checked for
    // deletion, and the failures since the last read written (and when the last was)
    uint64_t m_nRecordFileBytes = 0;
    std::string m_strRecordName;
    uint32_t m_dwRecordCheckTick = 0;
    uint32_t m_dwRecordFailTick = 0;
    uint32_t m_nRecordFailuresInRow = 0;
    // The value last sent with WM_PLAYER_RECORD_ERROR.
    int32_t m_nRecordErrorSent = 0;
    // --- protected by Shared::m_recordLock: the retention limits (SetRecordRetention),
    // the open file's identity among the process's open recordings, when the last
    // round was asked for, and whether one is due with the next read
    int64_t m_nRetainBytes = 0;
    int64_t m_nRetainSeconds = 0;
    uint64_t m_nRecordDevice = 0;
    uint64_t m_nRecordInode = 0;
    uint32_t m_dwRetentionTick = 0;
    bool m_bRetentionDue = false;
    // The time the last file was named from, and the clock then (since StarRec).
    bool m_bRecordNamed = false;
    long long m_recordNamedWhen = 0;
    long long m_recordNamedClock = 0;
    // Written by the receive thread before each WM_PLAYER_RECORD_DELETED; read by any.
    std::atomic<uint64_t> m_nRecordDeletedBytes{0};
    // The recording step's clock; replaced only by the library's own tests.
    platform::Clock m_recordClock;
    // Written under Shared::m_recordLock; read without it by GetRecordError.
    std::atomic<int32_t> m_nRecordError{0};
    std::unique_ptr<Shared> m_pShared;
    // Every part exists: set by MakeParts (constructor or Create, host thread, before any
    // worker can run), read by every method first.
    std::atomic<bool> m_bMade{false};
    // The "handle is set" of each worker, readable from any thread.
    AliveMark m_bPlayAlive{this};
    AliveMark m_bRecvAlive{this};
    AliveMark m_bFileAlive{this};
    // --- the other thread object of each kind, made with the player: idle, or holding
    // a worker that handed its place on (a Connect or LoadFile made on it) and is
    // ending; it is joined by the next Stop, Connect, LoadFile or the destructor.
    // Under the control lock only.
    std::unique_ptr<platform::JoinableThread> m_hFileSpare;
    std::unique_ptr<platform::JoinableThread> m_hRecvSpare;
    std::unique_ptr<platform::JoinableThread> m_hPlaySpare;
    // Set by the receive thread before its last signal on m_hEvent: no data will come.
    std::atomic<int32_t> m_bRecvGone{0};
    // Set by the receive thread before it signals m_hEvent to start the pacing thread
    // (after a read, or at the end of a stream to be shown); reset by Connect. The
    // pacing thread's start waits for it, not for the event, which only wakes that wait.
    std::atomic<int32_t> m_bFirstData{0};
    // Set by the receive thread once a read brought data (reset by Connect): the end
    // of its connections then ends the recording.
    std::atomic<int32_t> m_bRecvDelivered{0};
    std::atomic<int32_t> m_nRecvExitCode{0};
    // --- reconnection: written by SetReconnect (any thread), read by the receive thread
    std::atomic<int32_t> m_bReconnect{0};
    // Written by Connect, by the receive thread and by Stop (Off); read by any thread.
    std::atomic<int32_t> m_nLiveState{0};
    // Raised by the receive thread under Shared::m_fetchLock once it has emptied the stream
    // between two connections; taken by the pacing thread, which blackens the window
    // before it shows a picture of the next connection.
    std::atomic<int32_t> m_bClearOnFetch{0};
    // The backoff's clock; replaced only by the library's own tests, while idle.
    platform::Clock m_reconnectClock;
    // Written only while idle (SetPictureShownHook); read by the workers it starts.
    PictureShownHook m_pictureShownHook = nullptr;
    void* m_pictureShownContext = nullptr;
    // The time and the sleeps of the file grid and of the live pacing: the system tick
    // count, or a test clock that the library's own tests set while the player is idle
    // (the start of a worker orders it).
    platform::Clock m_clock;
    // The last mode SetMovieSize took (0: none yet), for MoveInNativeWindow.
    std::atomic<int32_t> m_nMovieSize{0};
    // --- protected by Shared::m_pictureLock: the window shows m_pPicture, so that a new
    // layout draws it again. Set by each DisplayFrame; cleared by whatever blackens the
    // window (Stop, SetShowFrame(0), the black between two live connections).
    bool m_bPictureOnShow = false;
    // Written by the file thread at each seek it carries out and by LoadFile before it
    // starts that thread; read by any thread (GetSeeksDone).
    std::atomic<uint32_t> m_nSeeksDone{0};
    // The window that stands for the host's native window: the parent of the player's
    // own window; made by CreateInNativeWindow (host thread), gone with the player.
    std::unique_ptr<platform::Window> m_pNativeParent;
    // Written by SetLowLatency; read by Connect, which hands it to the stream decoder
    // for the connection it starts.
    std::atomic<int32_t> m_nLowLatency{0};
    // --- folder playback: the folder's timeline, made by LoadFolder and taken by the
    // file thread it starts (the start orders it); each file thread has its own.
    std::unique_ptr<timeline::FolderTimeline> m_pNextTimeline;
    // --- a single recording's picture times: made by LoadFile for a file whose name is
    // a recording's (null for another) and taken by the file thread it starts.
    std::unique_ptr<timeline::RecordingTimes> m_pNextRecordingTimes;
    // Written by LoadFile and LoadFolder before the file thread starts: which loop it runs.
    std::atomic<int32_t> m_bFolderMode{0};
    // Written by SetPosTime (the time before the request), taken by the file thread.
    std::atomic<int64_t> m_nSeekTime{0};
    std::atomic<int32_t> m_bSeekTime{0};
    // Written by the file thread before each picture is shown (and cleared by every new
    // playback); read by GetPictureTime on any thread.
    std::atomic<int64_t> m_nPictureTime{0};
    // --- protected by Shared::m_skippedLock: written by the file thread before each
    // WM_PLAYER_FOLDER_SKIPPED, read by GetFolderSkippedName on any thread.
    char m_szSkippedName[256] = {};
};
