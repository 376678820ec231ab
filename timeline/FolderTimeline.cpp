// The folder's timeline: runs and gaps from the listing, picture times from the PTS
// chained across the files of a run, and a time found by bisection over probes and a
// short scan to the I-VOP before it.
#include "timeline/FolderTimeline.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <map>
#include <new>

#include <fcntl.h>
#include <unistd.h>

namespace timeline {
namespace {

constexpr size_t kChunkBytes = 64 * 1024;
// A probe looks this far for a PTS; a scan from a bisection's end this far for its time.
constexpr int64_t kProbeBytes = 1024 * 1024;
constexpr int64_t kScanBytes = 256 * 1024 * 1024;
// Bisection stops once this little is left; it aims this long before the time, so that
// the I-VOP before it is in the scan.
constexpr int64_t kBisectBytes = 512 * 1024;
constexpr int64_t kLeadMs = 2000;
// The times after a byte offset: a stream with PTS is scanned from this far before it
// (further back, four times at a step, while no PTS lies between); the pictures named
// lie within this of it.
constexpr int64_t kTimesLeadBytes = 64 * 1024;
constexpr int64_t kTimesSpanBytes = 256 * 1024;

// A PTS difference as signed 90 kHz ticks, across the 33-bit wrap.
int64_t PtsDelta(uint64_t from, uint64_t to)
{
    const uint64_t d = (to - from) & (FolderTimeline::kPtsWrap - 1);
    return d >= FolderTimeline::kPtsWrap / 2 ? static_cast<int64_t>(d) - static_cast<int64_t>(FolderTimeline::kPtsWrap)
                                             : static_cast<int64_t>(d);
}

int64_t TicksToMs(int64_t ticks) { return ticks >= 0 ? ticks / 90 : -((-ticks + 89) / 90); }

class PosixByteReader final : public ByteReader {
public:
    int64_t ReadAt(const std::string& path, int64_t offset, uint8_t* bytes, size_t count) const override
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        size_t got = 0;
        while (got < count) {
            const ssize_t n = ::pread(fd, bytes + got, count - got, static_cast<off_t>(offset + int64_t(got)));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
        return static_cast<int64_t>(got);
    }
};

// Keeps the first mark with a PTS.
struct FirstPtsSink final : MarkSink {
    bool found = false;
    uint64_t pts = 0;
    void OnPicture(const PictureMark& mark) override
    {
        if (!found && mark.hasPts) {
            found = true;
            pts = mark.pts;
        }
    }
};

} // namespace

const ByteReader& SystemByteReader()
{
    static const PosixByteReader reader;
    return reader;
}

FolderTimeline::FolderTimeline(const ByteReader& reader)
    : m_reader(reader), m_chunk(kChunkBytes), m_probeChunk(kChunkBytes)
{
}

int FolderTimeline::Load(const std::string& folder, const recordings::FileSystem& files, const recordings::Clock& clock)
{
    m_folder = folder;
    m_single = false;
    m_files.clear();
    m_bytesRead = 0;
    const int error = Refresh(files, clock);
    if (error != 0)
        return error;
    return m_files.empty() ? ENOENT : 0;
}

void FolderTimeline::LoadRecording(const recordings::Recording& recording)
{
    m_folder.clear();
    m_single = true;
    m_files.clear();
    m_bytesRead = 0;
    FileState state;
    state.recording = recording;
    m_files.push_back(std::move(state));
}

int FolderTimeline::Refresh(const recordings::FileSystem& files, const recordings::Clock& clock)
{
    if (m_single)
        return 0;
    std::vector<recordings::Recording> list;
    if (const int error = recordings::ListRecordings(m_folder, &list, files, clock); error != 0)
        return error;
    std::map<std::string, FileState> known;
    for (FileState& f : m_files)
        known.emplace(f.recording.name, std::move(f));
    m_files.clear();
    m_files.reserve(list.size());
    for (recordings::Recording& r : list) {
        FileState state;
        if (auto it = known.find(r.name); it != known.end())
            state = std::move(it->second);
        const bool grew = state.recording.bytes != r.bytes;
        state.recording = std::move(r);
        // A file that had no PTS in its first bytes may have one once it has grown.
        if (grew && state.probed && !state.timed)
            state.probed = false;
        m_files.push_back(std::move(state));
    }
    // A file's clock follows the one before it in its run, which may have changed.
    for (size_t i = 1; i < m_files.size(); ++i)
        if (ContinuesInto(i - 1))
            m_files[i].clockKnown = false;
    return 0;
}

size_t FolderTimeline::FindFile(const std::string& name) const
{
    for (size_t i = 0; i < m_files.size(); ++i)
        if (m_files[i].recording.name == name)
            return i;
    return m_files.size();
}

bool FolderTimeline::ContinuesInto(size_t i) const
{
    return i + 1 < m_files.size() && recordings::Joins(m_files[i].recording, m_files[i + 1].recording);
}

std::vector<Span> FolderTimeline::Spans() const
{
    std::vector<Span> spans;
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (i == 0 || !ContinuesInto(i - 1))
            spans.push_back(Span{m_files[i].recording.startMs, m_files[i].recording.endMs});
        else
            spans.back().endMs = std::max(spans.back().endMs, m_files[i].recording.endMs);
    }
    return spans;
}

int64_t FolderTimeline::EndMs() const
{
    return m_files.empty() ? 0 : std::max(m_files.back().recording.endMs, m_files.back().recording.startMs);
}

int64_t FolderTimeline::Read(size_t file, int64_t offset, uint8_t* bytes, size_t count)
{
    errno = 0;
    const int64_t n = m_reader.ReadAt(m_files[file].recording.path, offset, bytes, count);
    m_files[file].readError = n >= 0 ? 0 : (errno != 0 ? errno : EIO);
    if (n > 0)
        m_bytesRead += static_cast<uint64_t>(n);
    return n;
}

bool FolderTimeline::FirstPts(size_t file, int64_t offset, int64_t limit, uint64_t* pts, int64_t* readBytes)
{
    FirstPtsSink sink;
    m_probe.Reset(offset, static_cast<int32_t>(file));
    int64_t at = offset;
    while (at < offset + limit && !sink.found) {
        const int64_t n = Read(file, at, m_probeChunk.data(), m_probeChunk.size());
        if (n <= 0)
            break;
        m_probe.Feed(m_probeChunk.data(), static_cast<size_t>(n), sink);
        at += n;
        if (n < static_cast<int64_t>(m_probeChunk.size()))
            break;
    }
    if (readBytes)
        *readBytes = at - offset;
    *pts = sink.pts;
    return sink.found;
}

bool FolderTimeline::HeadClock(size_t file)
{
    // The run's first file, then each one after it up to `file`.
    size_t first = file;
    while (first > 0 && ContinuesInto(first - 1) && !m_files[first].clockKnown)
        --first;
    for (size_t k = first; k <= file; ++k) {
        FileState& f = m_files[k];
        if (!f.probed) {
            f.probed = true;
            f.timed = FirstPts(k, 0, kProbeBytes, &f.headPts, &f.headBytes);
            f.headStream = m_probe.StreamStructures() > 0;
            f.timeResolution = m_probe.TimeResolution();
            f.clockKnown = false;
        }
        if (f.clockKnown)
            continue;
        f.headTimeMs = f.recording.startMs;
        if (k > 0 && ContinuesInto(k - 1)) {
            const FileState& before = m_files[k - 1];
            if (f.timed && before.timed && before.clockKnown) {
                const int64_t chained = before.headTimeMs + TicksToMs(PtsDelta(before.headPts, f.headPts));
                // The chain holds while it stays near the names; a stream that started
                // again (a camera restarted) takes its file's name.
                if (std::llabs(chained - f.recording.startMs) <= 60 * 1000)
                    f.headTimeMs = chained;
            }
        }
        f.clockKnown = true;
    }
    return m_files[file].timed;
}

bool FolderTimeline::TimeOfPts(size_t file, uint64_t pts, int64_t* timeMs)
{
    if (file >= m_files.size() || !HeadClock(file))
        return false;
    const FileState& f = m_files[file];
    *timeMs = f.headTimeMs + TicksToMs(PtsDelta(f.headPts, pts));
    return true;
}

bool FolderTimeline::TimeAt(size_t file, int64_t offset, int64_t* timeMs)
{
    uint64_t pts = 0;
    if (file >= m_files.size() || !HeadClock(file) || !FirstPts(file, offset, kProbeBytes, &pts))
        return false;
    return TimeOfPts(file, pts, timeMs);
}

void FolderTimeline::NoteIntra(const PictureMark& mark, int64_t timeMs, const PictureClock* clock)
{
    const size_t file = static_cast<size_t>(mark.packetFile);
    if (file >= m_files.size())
        return;
    std::vector<IndexEntry>& intra = m_files[file].intra;
    auto at = std::lower_bound(intra.begin(), intra.end(), timeMs,
                               [](const IndexEntry& e, int64_t t) { return e.timeMs < t; });
    auto near = [&](std::vector<IndexEntry>::const_iterator e) {
        return std::llabs(e->packetOffset - mark.packetOffset) < kIndexSpacingBytes;
    };
    if (intra.size() >= kIndexEntries || (at != intra.end() && near(at)) || (at != intra.begin() && near(at - 1)))
        return;
    IndexEntry entry{timeMs, mark.packetOffset, mark.vopOffset, mark.vopFile, false, 0, 0};
    entry.inRun = clock && clock->RunOf(mark, &entry.runMs, &entry.sinceRunUs);
    try {
        intra.insert(at, entry);
    } catch (const std::bad_alloc&) {
        // Short of memory the index learns nothing; a seek then scans a little more.
    }
}

void FolderTimeline::NoteFileHead(size_t file, int64_t timeMs, uint32_t timeResolution)
{
    if (file >= m_files.size())
        return;
    m_files[file].headLearnt = true;
    m_files[file].headMs = timeMs;
    m_files[file].headResolution = timeResolution;
}

bool FolderTimeline::ScanFor(size_t file, int64_t from, int64_t timeMs, SeekPoint* point, bool* passed, bool firstIntra)
{
    struct Sink final : MarkSink {
        FolderTimeline* self = nullptr;
        size_t file = 0;
        int64_t wanted = 0;
        bool untimedFromStart = false;
        int64_t nameMs = 0;
        PictureClock clock;
        bool passed = false;
        SeekPoint* point = nullptr;
        bool intraSeen = false;
        bool firstIntra = false;
        int32_t lastFile = -1; // of the picture before
        void OnPicture(const PictureMark& mark) override
        {
            if (passed)
                return;
            int64_t ptsMs = 0;
            const bool ptsKnown = mark.hasPts && self->TimeOfPts(static_cast<size_t>(mark.vopFile), mark.pts, &ptsMs);
            int64_t t = 0;
            if (clock.Known() || ptsKnown) {
                t = clock.Next(mark, ptsKnown, ptsMs);
            } else if (untimedFromStart) {
                t = nameMs + mark.ordinal * kPicturePeriodMs;
                clock.Set(mark, t);
            } else {
                return; // no time known yet this far into the file
            }
            if (lastFile >= 0 && mark.vopFile != lastFile)
                self->NoteFileHead(static_cast<size_t>(mark.vopFile), t, self->m_scanner.TimeResolution());
            lastFile = mark.vopFile;
            if (mark.intra)
                self->NoteIntra(mark, t, &clock);
            if (firstIntra && !mark.intra)
                return;
            if (t > wanted && !firstIntra) {
                passed = true;
                return;
            }
            if (mark.intra) {
                intraSeen = true;
                point->found = true;
                point->file = static_cast<size_t>(mark.packetFile);
                point->offset = mark.packetOffset;
                point->intraFile = static_cast<size_t>(mark.vopFile);
                point->intraVopOffset = mark.vopOffset;
                point->intraTimeMs = t;
            }
            if (intraSeen) {
                point->targetFile = static_cast<size_t>(mark.vopFile);
                point->targetVopOffset = mark.vopOffset;
                point->timeMs = t;
                passed = passed || firstIntra;
            }
        }
    } sink;
    sink.firstIntra = firstIntra;
    sink.self = this;
    sink.file = file;
    sink.wanted = timeMs;
    sink.untimedFromStart = from == 0 && !m_files[file].timed;
    sink.nameMs = m_files[file].headLearnt ? m_files[file].headMs : m_files[file].recording.startMs;
    sink.point = point;
    *point = SeekPoint{};
    HeadClock(file);
    m_scanner.Reset(from, static_cast<int32_t>(file));
    if (from == 0 && m_files[file].headLearnt)
        m_scanner.SetTimeResolution(m_files[file].headResolution);
    int64_t scanned = 0;
    for (int64_t at = from; scanned < kScanBytes && !sink.passed;) {
        const int64_t n = Read(sink.file, at, m_chunk.data(), m_chunk.size());
        if (n > 0) {
            m_scanner.Feed(m_chunk.data(), static_cast<size_t>(n), sink);
            at += n;
            scanned += n;
        }
        if (n < static_cast<int64_t>(m_chunk.size())) {
            // The end of the file: the stream goes on in the next one of its run, or
            // ends here with its last picture.
            if (!ContinuesInto(sink.file)) {
                m_scanner.End(sink);
                break;
            }
            ++sink.file;
            sink.untimedFromStart = false;
            m_scanner.SetFile(static_cast<int32_t>(sink.file), 0);
            at = 0;
        }
    }
    *passed = sink.passed;
    return point->found;
}

uint32_t FolderTimeline::TimeResolution(size_t file)
{
    if (file >= m_files.size())
        return 0;
    HeadClock(file);
    return m_files[file].timeResolution;
}

bool FolderTimeline::TimesFrom(size_t file, int64_t offset, PictureTimes* times, const std::function<bool()>& abandon)
{
    times->count = 0;
    if (file >= m_files.size())
        return false;
    offset = std::max<int64_t>(0, offset);
    const bool timed = HeadClock(file);
    // The start's time is known only where a run begins; a file that continues one
    // follows pictures of the file before it.
    const bool startKnown = file == 0 || !ContinuesInto(file - 1);
    int64_t lead = kTimesLeadBytes;
    int64_t below = offset + 1; // the index's points still to be tried lie before this
    for (;;) {
        // The latest point of the index at or before the offset (copied: the scan adds
        // points), else the file's start.
        bool haveKnown = false;
        IndexEntry known{};
        for (const IndexEntry& e : m_files[file].intra) {
            if (e.packetOffset < below && e.packetOffset <= offset &&
                (!haveKnown || e.packetOffset > known.packetOffset)) {
                known = e;
                haveKnown = true;
            }
        }
        const int64_t base = haveKnown ? known.packetOffset : 0;
        const int64_t from = timed ? std::max(base, offset - lead) : base;
        const bool atBase = from == base;
        const Named named = ScanTimes(file, from, atBase && haveKnown ? &known : nullptr,
                                      atBase && !haveKnown && startKnown, offset, times, abandon);
        if (named == Named::kYes)
            return true;
        if (named == Named::kAbandoned)
            return false;
        if (!atBase) {
            lead *= 4; // no PTS met before the offset: further back
            continue;
        }
        if (!haveKnown)
            return false;
        below = known.packetOffset; // that point's picture was not met: the one before it
    }
}

FolderTimeline::Named FolderTimeline::ScanTimes(size_t file, int64_t from, const IndexEntry* known, bool fromStart,
                                                int64_t offset, PictureTimes* times,
                                                const std::function<bool()>& abandon)
{
    struct Sink final : MarkSink {
        FolderTimeline* self = nullptr;
        const IndexEntry* known = nullptr;
        int32_t file = 0;
        int64_t offset = 0;
        PictureTimes* times = nullptr;
        PictureClock clock;
        bool fromStart = false; // its first picture takes the name's time
        int64_t startMs = 0;
        bool untimedAfter = false; // a picture at or after the offset had no time
        bool done = false;
        void OnPicture(const PictureMark& mark) override
        {
            if (done)
                return;
            int64_t ptsMs = 0;
            const bool ptsKnown = mark.hasPts && self->TimeOfPts(static_cast<size_t>(mark.vopFile), mark.pts, &ptsMs);
            int64_t t = 0;
            if (clock.Known() || ptsKnown) {
                t = clock.Next(mark, ptsKnown, ptsMs);
            } else if (fromStart || (known && mark.vopFile == known->vopFile && mark.vopOffset == known->vopOffset)) {
                t = fromStart ? startMs : known->timeMs;
                if (!fromStart && known->inRun)
                    clock.SetInRun(mark, t, known->runMs, known->sinceRunUs);
                else
                    clock.Set(mark, t);
            } else {
                if (mark.vopFile != file || mark.vopOffset >= offset) {
                    untimedAfter = true;
                    done = true;
                }
                return;
            }
            if (mark.intra)
                self->NoteIntra(mark, t, &clock);
            if (mark.vopFile == file && mark.vopOffset < offset)
                return;
            PictureTimes::Known& k = times->known[times->count++];
            k = PictureTimes::Known{mark.vopFile, mark.vopOffset, t};
            k.inRun = clock.RunOf(mark, &k.runMs, &k.sinceRunUs);
            done = times->count == PictureTimes::kMost;
        }
    } sink;
    sink.self = this;
    sink.known = known;
    sink.file = static_cast<int32_t>(file);
    sink.offset = offset;
    sink.times = times;
    sink.fromStart = fromStart;
    sink.startMs = m_files[file].recording.startMs;
    times->count = 0;
    m_scanner.Reset(from, static_cast<int32_t>(file));
    if (from > 0)
        m_scanner.SetTimeResolution(m_files[file].timeResolution);
    for (int64_t at = from; !sink.done && at < offset + kTimesSpanBytes;) {
        if (abandon && abandon())
            return Named::kAbandoned;
        const int64_t n = Read(file, at, m_chunk.data(), m_chunk.size());
        if (n > 0) {
            m_scanner.Feed(m_chunk.data(), static_cast<size_t>(n), sink);
            at += n;
        }
        if (n < static_cast<int64_t>(m_chunk.size())) {
            m_scanner.End(sink); // the file's last picture too
            break;
        }
    }
    // No picture after the offset (the end of the file) is named as none.
    return sink.untimedAfter ? Named::kNoTime : Named::kYes;
}

SeekPoint FolderTimeline::LocateInFile(size_t file, int64_t timeMs, bool earlier)
{
    FileState& f = m_files[file];
    SeekPoint point;
    bool passed = false;
    if (!HeadClock(file)) {
        // A file without PTS that continues a run: its clock comes through the files
        // before it, unless it is known already.
        if (!f.headLearnt && file > 0 && ContinuesInto(file - 1))
            return LocateInFile(file - 1, timeMs, true);
        ScanFor(file, 0, timeMs, &point, &passed);
    } else {
        int64_t lo = 0;
        int64_t hi = static_cast<int64_t>(f.recording.bytes);
        for (const IndexEntry& e : f.intra) {
            if (e.timeMs > timeMs - kLeadMs)
                break;
            lo = e.packetOffset;
        }
        while (hi - lo > kBisectBytes) {
            const int64_t mid = lo + (hi - lo) / 2;
            int64_t t = 0;
            if (!TimeAt(file, mid, &t) || t > timeMs - kLeadMs)
                hi = mid;
            else
                lo = mid;
        }
        // No I-VOP between the bisection's end and the time: a longer stretch before it.
        for (int64_t back = 4 * kBisectBytes;; back *= 4) {
            if (ScanFor(file, lo, timeMs, &point, &passed) || lo == 0)
                break;
            lo = std::max<int64_t>(0, lo - back);
        }
    }
    if (!point.found && earlier && file > 0 && ContinuesInto(file - 1)) {
        // Before the file's first I-VOP: the stream's I-VOP before it is in the file
        // before, and the scan from there goes on into this one.
        point = LocateInFile(file - 1, timeMs, false);
    }
    if (!point.found) {
        // Before the file's first I-VOP, and no run before it: that I-VOP, then.
        ScanFor(file, 0, 0, &point, &passed, /*firstIntra=*/true);
    }
    return point;
}

bool FolderTimeline::Unplayable(size_t file, int* error)
{
    if (file >= m_files.size())
        return false;
    HeadClock(file);
    const FileState& f = m_files[file];
    if (f.readError != 0) {
        *error = f.readError;
        return true;
    }
    if (f.timed || f.headStream)
        return false;
    if (file + 1 == m_files.size() && f.headBytes < StreamScanner::kStreamSpanBytes)
        return false; // too little yet to tell from a stream whose first bytes are coming
    *error = 0;
    return true;
}

SeekPoint FolderTimeline::Locate(int64_t timeMs)
{
    if (m_files.empty())
        return SeekPoint{};
    timeMs = std::max(timeMs, StartMs());
    size_t file = 0;
    while (file + 1 < m_files.size() && m_files[file + 1].recording.startMs <= timeMs)
        ++file;
    if (timeMs > m_files[file].recording.endMs && file + 1 < m_files.size() && !ContinuesInto(file)) {
        ++file; // in a gap: the next recording's start
        timeMs = m_files[file].recording.startMs;
    }
    // A file that holds nothing playable is passed over for the next one.
    const size_t from = file;
    for (; file < m_files.size(); ++file) {
        SeekPoint point = LocateInFile(file, timeMs);
        point.fromFile = from;
        if (point.found)
            return point;
        timeMs = std::max(timeMs, file + 1 < m_files.size() ? m_files[file + 1].recording.startMs : timeMs);
    }
    SeekPoint none;
    none.fromFile = from;
    return none;
}

} // namespace timeline
