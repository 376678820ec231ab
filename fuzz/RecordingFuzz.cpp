// Fuzz target for the recording's names and its file work. Names: RecordFileName and
// RecordTime with a directory and a clock of the input's choosing, calendar edges
// included. Files: the recording step (Mp4Player::RecordStep, run as the receive thread
// runs it) with StarRec's span, directory and threshold and a small file length, and at
// the input's choice StopRec/StarRec, names already taken (files and dangling links),
// the file being written or its folder deleted, a folder that is missing or is a file,
// and a full disk (a file size limit). The recording clock is the input's, so that the
// once-a-second rules are known to the millisecond; the wall clock's second, which
// names the files, is read before and after each step. Checked against a model of the
// rules: which reads open and close a file and under which name, every byte of every
// file, each WM_PLAYER_RECORD_ERROR and WM_PLAYER_RECORD_SIZE with its wParam, and
// GetRecordError.
//
// Calls: recordings::RecordFileName and RecordTime, Mp4Player::StarRec/StopRec and
// GetRecordError, and through the library's test friend RecordStep, the recording
// clock, m_nRecordReadsPerFile, m_pRecordFile and m_strRecordName.
#include "fuzz/FuzzInput.h"
#include "PlayerFuzzSupport.h"

#include "player/Recording.h"
#include "recordings/RecordingName.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using fuzzplayer::Check;

namespace {

using fuzzinput::Reader;

// Longer inputs are passed over, to bound the work of one.
constexpr size_t kMaxInput = 4096;
constexpr uint32_t kMaxReads = 4096;
// Names tried in all the opens of one input, for two opens that find every name taken
// (each tries them all) or a hundred files begun within one second (the n-th tries n).
constexpr int kNameBudget = 8000;

// The rules' figures, stated here on their own and held to the library's.
constexpr int kNameTries = 3600;
constexpr uint32_t kSecondMs = 1000;
static_assert(recordings::kMaxNameSteps == kNameTries);
static_assert(recording::kRetryMs == kSecondMs && recording::kLinkCheckMs == kSecondMs);

constexpr char kTail[] = "0_Z000000_1F.dat";
constexpr char kEarliest[] = "10000101000000";
constexpr char kLatest[] = "99991231235959";
constexpr char kKept[] = "keep";

// a + b and a - b, held at the ends of the range instead of overflowing.
int64_t Plus(int64_t a, int64_t b)
{
    int64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? (b > 0 ? INT64_MAX : INT64_MIN) : sum;
}

int64_t Minus(int64_t a, int64_t b)
{
    int64_t difference = 0;
    return __builtin_sub_overflow(a, b, &difference) ? (b > 0 ? INT64_MIN : INT64_MAX) : difference;
}

// Spans and clocks: ordinary ones near zero, the last second of the year 9999 and the
// first of 1000 (UTC) with their neighbours, years far beyond them, and the edges of
// time_t.
constexpr int64_t kEdges[16] = {
    0,         3600,          -3600,        INT32_MAX,    253402300799, 67767976233532799, LLONG_MIN,
    LLONG_MAX, -30610224000,  -30610224001, 253402300800, 400000000000, -400000000000,     1,
    -1,        86400LL * 365,
};

int64_t Edgy(uint64_t raw) { return Plus(kEdges[raw & 15], static_cast<int16_t>(raw >> 4)); }

constexpr uint32_t kReadsPerFile[8] = {1, 2, 3, 7, 1024, 1025, 3000, 0x100000};
constexpr uint32_t kThresholds[8] = {0, 1, 299, 300, 301, 302, 303, 0xFFFFFFFF};
// The recording clock's step before a single read, and before each read of a run.
constexpr uint32_t kReadSteps[8] = {0, 1, 10, 999, 1000, 1001, 60000, 0x80000000};
constexpr uint32_t kRunSteps[8] = {0, 1, 4, 10, 50, 100, 333, 1000};
// File size limits; 0: none. One below the input's size is raised to it, so that
// libFuzzer can still save the input when the library crashes under the limit.
constexpr uint64_t kDiskLimits[8] = {0, 300, 1000, 1024, 4096, 4097, 5000, 16384};

// The time's stamp in a recording name: the local time, or the nearest one with a
// four-digit year.
std::string Stamp(std::time_t when)
{
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return when < 0 ? kEarliest : kLatest; // beyond what the calendar holds
    if (local.tm_year < 1000 - 1900)
        return kEarliest;
    if (local.tm_year > 9999 - 1900)
        return kLatest;
    char stamp[32];
    Check(std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local) == 14, "a four-digit year gives 14 digits");
    return stamp;
}

std::string Head(const std::string& directory)
{
    return directory.empty() || directory.back() == '/' ? directory : directory + "/";
}

void CheckRecordName(const std::string& directory, int64_t clock)
{
    const std::time_t when = static_cast<std::time_t>(clock);
    Check(recordings::RecordFileName(directory, when) == Head(directory) + Stamp(when) + kTail,
          "record name carries the local time, within the four-digit years");
}

void CheckRecordTime(int64_t now, int64_t span)
{
    Check(recordings::RecordTime(now, span) == Minus(now, span), "now minus the span, saturated");
}

// The recording clock the step reads: moved on by the target only.
struct RecordClock {
    uint32_t now = 0;
    static uint32_t Read(void* context) { return static_cast<RecordClock*>(context)->now; }
    platform::Clock Get() { return platform::Clock{&Read, this}; }
};

// While it lives no file may grow past `bytes` (0: no limit): a write beyond that stores
// what fits and fails with EFBIG, as on a full disk. It is set only around a recording
// step, so that the target's checks and libFuzzer's logs are written without it; a
// sanitizer's report from inside a step may be cut short in a long log file, and the
// saved input replays it whole.
class DiskLimit {
public:
    explicit DiskLimit(uint64_t bytes)
    {
        if (bytes == 0)
            return;
        rlimit limit = Unlimited();
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
        Check(m_set, "a file size limit for the full disk");
    }
    ~DiskLimit()
    {
        if (m_set) {
            const rlimit limit = Unlimited();
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
    }
    DiskLimit(const DiskLimit&) = delete;
    DiskLimit& operator=(const DiskLimit&) = delete;

    // Whether the process may write files of any size, so that a limit is the input's
    // alone; SIGXFSZ is ignored from the first call on, making a write beyond the
    // limit fail instead of ending the process.
    static bool Available()
    {
        static const bool available = [] {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            return ::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur == RLIM_INFINITY;
        }();
        return available;
    }

private:
    static rlimit Unlimited()
    {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = RLIM_INFINITY;
        return limit;
    }
    bool m_set = false;
};

enum class Folder { Dir, Missing, File };

struct Entry {
    enum Kind { Recorded, Kept, Link } kind;
    std::vector<uint8_t> bytes; // a recorded file's contents
};

using Message = fuzzplayer::HostWindow::Message;

// The recording rules, as the host and the receive thread see them.
struct Model {
    // The host's side.
    bool recording = false;
    std::string directory; // as given to StarRec
    long long span = 0;
    uint32_t threshold = 0;
    uint32_t readsPerFile = 1;
    // The folder, and what is in it, by name.
    Folder folder = Folder::Dir;
    std::map<std::string, Entry> entries;
    uint64_t diskLimit = 0;
    // The receive thread's file: `current` names it; once deleted it has no name.
    bool open = false;
    bool linked = false;
    std::string current;
    uint64_t fileBytes = 0;
    uint32_t recorded = 0;
    uint32_t checkTick = 0;
    uint32_t failTick = 0;
    uint32_t failuresInRow = 0; // since the last read written
    // GetRecordError, and the value last told to the host.
    int32_t error = 0;
    int32_t told = 0;
    std::vector<Message> messages; // expected, not yet compared
    int nameBudget = kNameBudget;
};

// Whether failures hold off a new file at `now`: the next read after a failure tries
// one at once; after more failures in a row, a second after the last.
bool HeldOff(const Model& m, uint32_t now)
{
    return m.failuresInRow > recording::kRetriesAtOnce && now - m.failTick < kSecondMs;
}

// Whether the next read at `now` makes the step try a new file.
bool OpensAFile(const Model& m, uint32_t now)
{
    if (!m.recording)
        return false;
    const bool lost = m.open && !m.linked && now - m.checkTick >= kSecondMs;
    return (!m.open || lost) && !HeldOff(m, now);
}

// The file a new recording takes with the wall clock at `now`: the first free name from
// now minus the span on, a second at a time; the last name tried and EEXIST when every
// one is taken, and the folder's errno when it cannot hold files.
struct NameChoice {
    std::string base;
    int error = 0;
    int tries = 1;
};

NameChoice Choose(const Model& m, std::time_t now)
{
    const std::time_t when = Minus(now, m.span);
    NameChoice choice;
    if (m.folder != Folder::Dir) {
        choice.base = Stamp(when) + kTail;
        choice.error = m.folder == Folder::Missing ? ENOENT : ENOTDIR;
        return choice;
    }
    for (choice.tries = 1; choice.tries <= kNameTries; ++choice.tries) {
        choice.base = Stamp(Plus(when, choice.tries - 1)) + kTail;
        if (m.entries.count(choice.base) == 0)
            return choice;
    }
    choice.tries = kNameTries;
    choice.error = EEXIST;
    return choice;
}

// One read of `count` bytes at `now` on the recording clock, the wall clock reading t0
// before the step and t1 after it; `name` is the file name the step used last.
void ModelRead(Model& m, const uint8_t* bytes, size_t count, uint32_t now, std::time_t t0, std::time_t t1,
               const std::string& name)
{
    if (!m.recording)
        return;
    auto setError = [&](int32_t error) {
        m.error = error;
        if (error != m.told) {
            m.messages.push_back({WM_PLAYER_RECORD_ERROR, static_cast<uintptr_t>(error)});
            m.told = error;
        }
    };
    auto fail = [&](int32_t error) {
        setError(error);
        ++m.failuresInRow;
        m.failTick = now;
    };
    // A deleted file is noticed at the first read a second or more after the last look.
    if (m.open && now - m.checkTick >= kSecondMs) {
        m.checkTick = now;
        if (!m.linked) {
            m.open = false;
            setError(ENOENT);
        }
    }
    if (!m.open && !HeldOff(m, now)) {
        // The wall clock's second is known to lie between t0 and t1 only: the name
        // must be the one of some second in between.
        const std::time_t from = std::min(t0, t1);
        const std::time_t to = std::min(std::max(t0, t1), from + 60);
        NameChoice choice;
        bool named = false;
        for (std::time_t t = from; t <= to && !named; ++t) {
            choice = Choose(m, t);
            named = Head(m.directory) + choice.base == name;
        }
        Check(named, "a new file takes the first free name from the local time minus the span on");
        m.nameBudget -= choice.tries;
        if (choice.error != 0) {
            fail(choice.error);
        } else {
            m.entries[choice.base] = Entry{Entry::Recorded, {}};
            m.open = true;
            m.linked = true;
            m.current = choice.base;
            m.recorded = 0;
            m.fileBytes = 0;
            m.checkTick = now;
        }
    }
    if (!m.open)
        return;
    if (m.diskLimit != 0 && m.fileBytes + count > m.diskLimit) {
        // The file ends with its last whole read; one that took none is removed.
        if (m.linked && m.fileBytes == 0)
            m.entries.erase(m.current);
        m.open = false;
        fail(EFBIG);
        return;
    }
    m.fileBytes += count;
    if (m.linked) {
        std::vector<uint8_t>& file = m.entries[m.current].bytes;
        file.insert(file.end(), bytes, bytes + count);
    }
    setError(0);
    m.failuresInRow = 0;
    ++m.recorded;
    const uint32_t units = m.recorded / 1024;
    if (units + 300u >= m.threshold)
        m.messages.push_back({WM_PLAYER_RECORD_SIZE, units});
    if (m.recorded % m.readsPerFile == 0)
        m.open = false;
}

// The scratch folder's layout: the recording folder and the target of dangling links.
struct Places {
    std::string folder;
    std::string nowhere;
};

std::vector<std::string> FilesIn(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes the recording folder with whatever it holds, or the file in its place.
void RemoveFolder(const std::string& folder)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(folder.c_str());
        return;
    }
    for (const std::string& name : FilesIn(folder))
        ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

void MakeFolder(Model& m, const Places& at, Folder folder)
{
    RemoveFolder(at.folder);
    m.entries.clear();
    m.linked = false;
    m.folder = folder;
    if (folder == Folder::Dir)
        Check(::mkdir(at.folder.c_str(), 0700) == 0, "the recording folder is made");
    if (folder == Folder::File) {
        FILE* file = std::fopen(at.folder.c_str(), "wb");
        Check(file != nullptr, "a file in the recording folder's place");
        std::fclose(file);
    }
}

void Unlink(Model& m, const Places& at, const std::string& name)
{
    Check(::unlink((at.folder + "/" + name).c_str()) == 0, "a file of the folder is deleted");
    if (m.open && m.linked && name == m.current)
        m.linked = false;
    m.entries.erase(name);
}

// Names taken before the recording comes to them: `count` seconds' names from the
// wall clock minus the span, plus `offset`, as files of their own or dangling links.
void TakeNames(Model& m, const Places& at, int offset, int count, bool links)
{
    if (m.folder != Folder::Dir)
        return;
    const std::time_t from = Plus(Minus(std::time(nullptr), m.span), offset);
    for (int i = 0; i < count; ++i) {
        const std::string base = Stamp(Plus(from, i)) + kTail;
        if (m.entries.count(base) != 0)
            continue;
        const std::string path = at.folder + "/" + base;
        if (links) {
            Check(::symlink(at.nowhere.c_str(), path.c_str()) == 0, "a dangling link takes a name");
            m.entries[base] = Entry{Entry::Link, {}};
        } else {
            FILE* file = std::fopen(path.c_str(), "wb");
            Check(file != nullptr && std::fwrite(kKept, 1, 4, file) == 4, "a file takes a name");
            std::fclose(file);
            m.entries[base] = Entry{Entry::Kept, {kKept, kKept + 4}};
        }
    }
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        uint8_t chunk[4096];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + got);
        std::fclose(file);
    }
    return bytes;
}

// The folder as the model has it: the same names, each of its kind and size, and with
// `contents` every byte.
void CheckFolder(const Model& m, const Places& at, bool contents)
{
    struct stat st {};
    Check(::lstat(at.nowhere.c_str(), &st) != 0, "a dangling link is never written through");
    const bool exists = ::lstat(at.folder.c_str(), &st) == 0;
    if (m.folder == Folder::Missing) {
        Check(!exists, "a missing folder is not made");
        return;
    }
    if (m.folder == Folder::File) {
        Check(exists && S_ISREG(st.st_mode) && st.st_size == 0, "the file in the folder's place is left alone");
        return;
    }
    Check(exists && S_ISDIR(st.st_mode), "the recording folder stays");
    std::vector<std::string> expected;
    for (const auto& [name, entry] : m.entries)
        expected.push_back(name);
    Check(FilesIn(at.folder) == expected, "the folder holds the files the rules make and no other");
    for (const auto& [name, entry] : m.entries) {
        const std::string path = at.folder + "/" + name;
        Check(::lstat(path.c_str(), &st) == 0, "a file of the folder");
        if (entry.kind == Entry::Link) {
            char target[4096];
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            Check(S_ISLNK(st.st_mode) && n >= 0 && at.nowhere == std::string(target, static_cast<size_t>(n)),
                  "a link that took a name is left as it was");
            continue;
        }
        Check(S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == entry.bytes.size(),
              entry.kind == Entry::Kept ? "a file that took a name is left as it was"
                                        : "a recording file holds its whole reads and nothing else");
        if (contents)
            Check(ReadAll(path) == entry.bytes, entry.kind == Entry::Kept
                                                    ? "a file that took a name is left as it was"
                                                    : "every recorded byte is in its file, in order");
    }
}

bool SameMessages(const std::vector<Message>& a, const std::vector<Message>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Message& x, const Message& y) {
        return x.message == y.message && x.wParam == y.wParam;
    });
}

std::vector<Message> RecordingMessages(fuzzplayer::HostWindow& host)
{
    std::vector<Message> out;
    for (const Message& message : host.TakeMessages())
        if (message.message == WM_PLAYER_RECORD_SIZE || message.message == WM_PLAYER_RECORD_ERROR)
            out.push_back(message);
    return out;
}

Places& Scratch()
{
    static fuzzplayer::ScratchDir scratch;
    static Places* places = [] {
        auto* made = new Places{scratch.path + "/rec", scratch.path + "/nowhere"};
        // Before the scratch folder's own clean-up.
        std::atexit([] { RemoveFolder(Scratch().folder); });
        return made;
    }();
    return *places;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const Places& at = Scratch();
    fuzzplayer::PlayerRig& rig = fuzzplayer::Rig();
    Mp4Player& player = rig.player;
    static RecordClock clock;
    Mp4PlayerTestAccess::SetRecordClock(player, clock.Get());
    rig.host.TakeMessages();
    Reader in{data, size};

    // Names first, with a directory of the input's bytes.
    const size_t dirWanted = in.Byte() % 24;
    const size_t dirBytes = std::min<size_t>(dirWanted, size - in.at);
    std::string directory(reinterpret_cast<const char*>(data) + in.at, dirBytes);
    directory.erase(std::remove(directory.begin(), directory.end(), '\0'), directory.end());
    in.at += dirBytes;
    const uint64_t rawClock = in.U64();
    CheckRecordName(directory, Edgy(rawClock));
    clock.now = static_cast<uint32_t>(rawClock >> 32);

    // The files, in a folder of the scratch folder.
    Model m;
    const uint32_t shape = in.Byte();
    m.readsPerFile = kReadsPerFile[shape & 7];
    Mp4PlayerTestAccess::SetRecordReadsPerFile(player, m.readsPerFile);
    const uint32_t start = (shape >> 5) & 3;
    MakeFolder(m, at, start == 2 ? Folder::Missing : start == 3 ? Folder::File : Folder::Dir);
    auto starRec = [&](uint32_t form) {
        const uint64_t raw = in.U64();
        const int64_t edge = Edgy(raw);
        CheckRecordTime(Edgy(rawClock), edge);
        // The top bit: a span that brings the name's time to the edge given, from now.
        const long long span = raw >> 63 ? Minus(std::time(nullptr), edge) : edge;
        const uint32_t t = in.Byte();
        const char* spellings[4] = {"", "/", "//", "/."};
        m.threshold = t & 8 ? (t >> 4) * 100u : kThresholds[t & 7];
        m.directory = at.folder + spellings[form & 3];
        m.span = span;
        player.StarRec(span, m.directory.c_str(), m.threshold);
        m.recording = true;
        m.open = false;
        m.failuresInRow = 0;
        m.error = 0;
        m.told = 0;
    };
    starRec((shape >> 3) & 3);

    uint8_t block[1024];
    uint32_t recorded = 0; // the receive thread's count of reads in the current file
    uint32_t reads = 0;
    bool stopped = false;
    // One read as the receive thread makes it, the recording clock `step` on.
    auto read = [&](size_t count, uint32_t step) {
        if (reads == kMaxReads) {
            stopped = true;
            return;
        }
        clock.now += step;
        if (OpensAFile(m, clock.now) && m.nameBudget < kNameTries) {
            stopped = true;
            return;
        }
        std::memset(block, static_cast<int>(reads * 31 + 7), count);
        ++reads;
        const std::time_t t0 = std::time(nullptr);
        {
            DiskLimit limit(m.diskLimit);
            Mp4PlayerTestAccess::RecordStep(player, block, count, &recorded);
        }
        const std::time_t t1 = std::time(nullptr);
        ModelRead(m, block, count, clock.now, t0, t1, Mp4PlayerTestAccess::RecordName(player));
    };
    for (int step = 0; step < 64 && in.More() && !stopped; ++step) {
        const uint32_t op = in.Byte();
        const uint32_t arg = in.Byte();
        switch (op & 15) {
        case 4: // a run of one-byte reads, to reach the next 1024 reads
            for (uint32_t r = 0; r < 1 + arg * 8 && !stopped; ++r)
                read(1, kRunSteps[(op >> 4) & 7]);
            break;
        case 5: // a run of whole blocks
            for (uint32_t r = 0; r < 1 + (arg & 63) && !stopped; ++r)
                read(1024, kRunSteps[(op >> 4) & 7]);
            break;
        case 6:
            player.StopRec();
            m.recording = false;
            m.open = false;
            break;
        case 7:
            starRec(arg);
            break;
        case 8: // the file being written is deleted
            if (m.open && m.linked)
                Unlink(m, at, m.current);
            break;
        case 9: // any file of the folder is deleted
            if (!m.entries.empty())
                Unlink(m, at, std::next(m.entries.begin(), static_cast<long>(arg % m.entries.size()))->first);
            break;
        case 10: {
            // The folder goes, is made (anew), or a file takes its place.
            const Folder folders[4] = {Folder::Missing, Folder::Dir, Folder::File, Folder::Dir};
            const Folder next = folders[arg & 3];
            if (next != m.folder || (arg & 3) == 3)
                MakeFolder(m, at, next);
            break;
        }
        case 11:
            TakeNames(m, at, static_cast<int>((arg >> 2) & 3) - 1, 1 + static_cast<int>(arg & 3), (arg & 16) != 0);
            break;
        case 12:
            m.diskLimit = DiskLimit::Available() && kDiskLimits[arg & 7] != 0
                              ? std::max<uint64_t>(kDiskLimits[arg & 7], size)
                              : 0;
            break;
        default: // one read of 1 to 1024 bytes
            read(1 + (arg * 4 + (op & 3)) % 1024, kReadSteps[(op >> 4) & 7]);
            break;
        }
        Check(Mp4PlayerTestAccess::Recording(player) == m.recording, "recording switched as asked");
        Check(Mp4PlayerTestAccess::RecordFileOpen(player) == m.open, "a file is open exactly when the rules say");
        Check(recorded == m.recorded, "reads counted in the current file");
        Check(player.GetRecordError() == m.error, "GetRecordError tells the failure that keeps recording from writing");
        const std::vector<Message> messages = RecordingMessages(rig.host);
        Check(SameMessages(messages, m.messages),
              "record errors as they change, and size warnings as the threshold rule gives them");
        m.messages.clear();
        CheckFolder(m, at, false);
    }
    player.StopRec();
    Check(!Mp4PlayerTestAccess::RecordFileOpen(player), "StopRec closes the file");
    Check(RecordingMessages(rig.host).empty(), "StopRec tells the host nothing");
    CheckFolder(m, at, true);
    return 0;
}
