// A camera's folder as one stream in time. The recordings (recordings/FolderListing.h)
// form runs: a file that begins within 2 s of where the one before it ends continues
// it, and between runs lie gaps. Each picture has a time: a run starts at its first
// file's name time and its pictures follow by their PTS, or where a picture has none by
// its VOP time (PictureClock.h: a stall in the stream does not shift the times after
// it), or 40 ms apart where the stream has neither. A time is found
// in a file without reading it through: by a bisection over the PTS of a few probes,
// then a short scan to the I-VOP before the time. What the probes and the playback
// learn stays in memory (the folder is never written).
//
//   timeline::FolderTimeline t;
//   if (t.Load("/srv/camera3") == 0) {
//       timeline::SeekPoint p = t.Locate(when);  // decode from p.file at p.offset,
//       ...                                      // show from p.targetVopOffset on
//   }
//
// One thread uses a FolderTimeline (the player's file thread).
#pragma once

#include "recordings/FolderListing.h"
#include "timeline/PictureClock.h"
#include "timeline/StreamScanner.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace timeline {

// Reading part of a recording, behind an interface so tests can count what is read.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    // Required. Up to `count` bytes of `path` from `offset`: the count read, 0 at its
    // end, -1 when it cannot be read (errno says why).
    virtual int64_t ReadAt(const std::string& path, int64_t offset, uint8_t* bytes, size_t count) const = 0;
};
const ByteReader& SystemByteReader();

// Where playback goes for a time: the intake starts at `offset` of `file` (the packet
// the headers of the I-VOP before the time begin in) and the picture to show first is
// the VOP whose first byte after its start code lies at `targetVopOffset` of
// `targetFile`, at `timeMs`. The I-VOP's own first byte lies at `intraVopOffset` of
// `intraFile`, at `intraTimeMs`: the picture clock of the playback starts there.
// The search began in `fromFile` (the file of the time, or the one after its gap): the
// files from there up to `file` (to the end when none was found) were passed over.
struct SeekPoint {
    bool found = false;
    size_t fromFile = 0;
    size_t file = 0;
    int64_t offset = 0;
    size_t targetFile = 0;
    int64_t targetVopOffset = 0;
    int64_t timeMs = 0;
    size_t intraFile = 0;
    int64_t intraVopOffset = 0;
    int64_t intraTimeMs = 0;
};

// The times of the first pictures that an intake begun at a block offset meets, as
// playback from the file's start gives them: for naming them where the count from the
// start is not known (a seek to a byte position). Found by vopOffset.
struct PictureTimes {
    static constexpr int kMost = 64;
    struct Known {
        int32_t vopFile = 0;
        int64_t vopOffset = 0;
        int64_t timeMs = 0;
        // It counts in a run of VOP times begun at runMs, sinceRunUs before it.
        bool inRun = false;
        int64_t runMs = 0;
        int64_t sinceRunUs = 0;
    };
    Known known[kMost];
    int count = 0;
    // The picture `mark` names, or null when it is not among them.
    const Known* Find(const PictureMark& mark) const
    {
        for (int i = 0; i < count; ++i)
            if (known[i].vopFile == mark.vopFile && known[i].vopOffset == mark.vopOffset)
                return &known[i];
        return nullptr;
    }
};

// A stretch of recorded time with no gap in it.
struct Span {
    int64_t startMs = 0;
    int64_t endMs = 0;
};

class FolderTimeline {
public:
    static constexpr int64_t kPicturePeriodMs = PictureClock::kPicturePeriodMs;
    static constexpr uint64_t kPtsWrap = uint64_t{1} << 33;
    static constexpr int64_t kIndexSpacingBytes = 256 * 1024;
    static constexpr size_t kIndexEntries = 8192;

    explicit FolderTimeline(const ByteReader& reader = SystemByteReader());

    // Lists `folder`: 0; ENOENT when it holds no recording; errno's value when it cannot
    // be read. What was learnt of an earlier folder is forgotten.
    int Load(const std::string& folder, const recordings::FileSystem& files = recordings::SystemFileSystem(),
             const recordings::Clock& clock = recordings::SystemClock());
    // Lists the folder again (the newest file grows, rotation begins another): what was
    // learnt of the files stays with them; a file's number may change when one comes
    // before it (FindFile finds it again). 0 or errno.
    int Refresh(const recordings::FileSystem& files = recordings::SystemFileSystem(),
                const recordings::Clock& clock = recordings::SystemClock());
    // A single recording as the whole timeline (a file played by itself), from what
    // its name tells (recordings::RecordingFromName); Refresh then lists nothing.
    // What was learnt of an earlier folder or file is forgotten.
    void LoadRecording(const recordings::Recording& recording);

    size_t Files() const { return m_files.size(); }
    // The number of the file called `name`, or Files() when there is none.
    size_t FindFile(const std::string& name) const;
    const recordings::Recording& File(size_t i) const { return m_files[i].recording; }
    // File i + 1 continues file i (no gap between them).
    bool ContinuesInto(size_t i) const;
    // The recorded spans, oldest first, and the whole.
    std::vector<Span> Spans() const;
    int64_t StartMs() const { return m_files.empty() ? 0 : m_files.front().recording.startMs; }
    int64_t EndMs() const;

    // The time of a picture of file `file` that carries a PTS; false without one (the
    // caller's PictureClock then goes on from the picture before).
    bool TimeOfPts(size_t file, uint64_t pts, int64_t* timeMs);
    // The time of the first picture with a PTS at or after `offset` of `file`.
    bool TimeAt(size_t file, int64_t offset, int64_t* timeMs);
    // Playback saw an I-VOP (`mark`) at `timeMs`: kept in the in-memory index, so later
    // seeks start near it. One in kIndexSpacingBytes of a file is kept, at most
    // kIndexEntries a file, so that the index stays small however long a file plays.
    // `clock`: the one that timed it, whose run of VOP times the index keeps with it, so
    // that a scan from it goes on exactly as that clock would have.
    void NoteIntra(const PictureMark& mark, int64_t timeMs, const PictureClock* clock = nullptr);
    // The VOL's time resolution at the head of `file` (0: none found there), for a scan
    // begun inside it (StreamScanner::SetTimeResolution).
    uint32_t TimeResolution(size_t file);
    // The times of the first pictures from `offset` (a block's start) of `file` on, as
    // playback from the start of its run gives them, in `times`: found by a scan from
    // the nearest point before it whose time is known (with PTS a little before the
    // offset; without, the index's last I-VOP before it, or the file's start), and what
    // that scan passes is learnt for later seeks. False when none could be named (no
    // time known before the offset, nothing readable after it) or `abandon`, asked
    // between reads, said so.
    bool TimesFrom(size_t file, int64_t offset, PictureTimes* times, const std::function<bool()>& abandon = {});
    // Playback or a scan went on from the file before into file `file`, whose first
    // picture then had `timeMs`, with the VOL's time resolution `timeResolution` in
    // force: a file without PTS that continues a run takes its times from there (not
    // from its name, which is only as exact as a second).
    void NoteFileHead(size_t file, int64_t timeMs, uint32_t timeResolution);
    // Where to play `timeMs` from: before the first recording its start, in a gap the
    // next recording's start, after the end the last picture.
    SeekPoint Locate(int64_t timeMs);
    // Whether file `file` can never be shown: it cannot be read (`*error` the errno) or
    // its head (its first MiB, or the whole of a shorter file) holds no pack header and
    // no speech or video packet (`*error` 0). The newest file may still be growing: it
    // counts only once StreamScanner::kStreamSpanBytes of it hold none. Reads the head
    // when it has not been read since the file last grew.
    bool Unplayable(size_t file, int* error);

    // Bytes read by probes and scans since Load (for benchmarks and tests).
    uint64_t BytesRead() const { return m_bytesRead; }

private:
    struct IndexEntry {
        int64_t timeMs;
        int64_t packetOffset;
        int64_t vopOffset;
        int32_t vopFile;
        bool inRun; // its clock's run of VOP times: begun at runMs, sinceRunUs before it
        int64_t runMs;
        int64_t sinceRunUs;
    };
    enum class Named { kYes, kNoTime, kAbandoned };
    struct FileState {
        recordings::Recording recording;
        bool probed = false;     // the head PTS has been looked for
        bool timed = false;      // it has one
        int64_t headBytes = 0;   // what that look read
        bool headStream = false; // and whether it found a pack header or a packet in it
        int readError = 0;       // the errno of the last read of the file that failed, until one works
        uint64_t headPts = 0;
        int64_t headTimeMs = 0;
        uint32_t timeResolution = 0;   // the VOL's, as the head probe found it
        bool clockKnown = false;       // headTimeMs is set
        std::vector<IndexEntry> intra; // I-VOPs seen, by time
        bool headLearnt = false;       // headMs is the time of its first picture
        int64_t headMs = 0;
        uint32_t headResolution = 0; // and the time resolution in force there
    };

    // The first PTS at or after `offset` (within `limit` bytes); the bytes it read in
    // `readBytes` (may be null).
    bool FirstPts(size_t file, int64_t offset, int64_t limit, uint64_t* pts, int64_t* readBytes = nullptr);
    bool HeadClock(size_t file); // headPts and headTimeMs of the file; false when untimed
    // `earlier`: the file before it in the run may be tried (for a time before the
    // file's first I-VOP).
    SeekPoint LocateInFile(size_t file, int64_t timeMs, bool earlier = true);
    // Scans `file` from `from` (and on into the files its run continues with) for the
    // last I-VOP and the last picture at or before `timeMs`; pictures without PTS count
    // 40 ms on (from the file's name time for a file without any).
    // With `firstIntra`, the scan ends at the first I-VOP, which is the point.
    bool ScanFor(size_t file, int64_t from, int64_t timeMs, SeekPoint* point, bool* passed, bool firstIntra = false);
    int64_t Read(size_t file, int64_t offset, uint8_t* bytes, size_t count);
    // TimesFrom's scan from `from`, whose first time is `known` (a point of the index),
    // the start's (`fromStart`), or the first PTS met.
    Named ScanTimes(size_t file, int64_t from, const IndexEntry* known, bool fromStart, int64_t offset,
                    PictureTimes* times, const std::function<bool()>& abandon);

    const ByteReader& m_reader;
    std::string m_folder;
    bool m_single = false; // LoadRecording's: no folder to list
    std::vector<FileState> m_files;
    StreamScanner m_scanner;           // the scans for a time
    StreamScanner m_probe;             // the probes for a PTS, which a scan may need midway
    std::vector<uint8_t> m_chunk;      // one read of a scan
    std::vector<uint8_t> m_probeChunk; // one read of a probe
    uint64_t m_bytesRead = 0;
};

} // namespace timeline
