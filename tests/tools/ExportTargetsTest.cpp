// mkstream, mp4decode and mp4demux on every kind of output target, as users give them:
// a new or existing file, /dev/null, a FIFO with a reader, a symlink, "-" for standard
// output and a folder; and a signal in the middle of a long write, which must leave no
// temporary file behind, nor any of mp4decode's pictures or the folder it made for them.
#include "OutputTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace {

using outputtest::BackgroundTool;
using outputtest::Entries;
using outputtest::ReadAll;
using outputtest::ScratchFolder;
using outputtest::Temporaries;
using outputtest::TypeOf;
using Bytes = std::vector<uint8_t>;

// Put into files before a run; anything still equal to these three bytes afterwards was left alone
// by the tool, and anything else was written by it.
const Bytes kOld = {'o', 'l', 'd'};

std::string Program(const char* name) { return outputtest::BinDir() + "/" + name; }

// Runs a tool to the end; its standard output and error land in `logs`.
struct Finished {
    // A raw wait status, not an exit code. It stays -1 when the tool could not be started, and
    // ExitedWith is then false for any code, since -1 does not decode as a normal exit.
    int status = -1;
    Bytes out;
    std::string err;
};

// The caller must have made the folder `logs`. A later run with the same folder uses the same two
// file names, so the contents are returned in memory rather than as paths.
Finished RunTool(const std::vector<std::string>& argv, const std::string& logs)
{
    Finished f;
    BackgroundTool tool(argv, logs + "/stdout", logs + "/stderr");
    if (!tool.Started())
        return f;
    f.status = tool.Wait();
    // Read after Wait, because until the tool has ended the file may still be growing.
    f.out = ReadAll(logs + "/stdout");
    const Bytes err = ReadAll(logs + "/stderr");
    f.err.assign(err.begin(), err.end());
    return f;
}

// False for a tool killed by a signal as well as for another exit code. On Linux exit code 1
// arrives as status 256, so the status must not be compared with the code directly.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// One recording and what each tool makes of it when writing to a new regular file; made
// once for the whole suite.
struct Reference {
    // Must live as long as the suite: later tests pass `recording` to the tools by path, so the
    // file has to stay on disk.
    ScratchFolder folder;
    std::string recording;
    Bytes file, es, speech, bgra, wav;
    // A constructor cannot use the ASSERT macros, so trouble is kept here, and each test that uses
    // the reference begins by asserting that this is empty.
    std::string error;

    Reference()
    {
        if (folder.Path().empty() || mkdir((folder / "logs").c_str(), 0777) != 0) {
            error = "no scratch folder";
            return;
        }
        recording = folder / "rec";
        const std::string logs = folder / "logs";
        // The length and the seed must match the mkstream arguments in kTools and in the side
        // output test, because those outputs are compared with this recording byte for byte.
        const Finished made = RunTool({Program("mkstream"), "--out", recording, "--seconds", "1", "--seed", "5",
                                       "--save-es", folder / "rec.m4v", "--save-g723", folder / "rec.g723"},
                                      logs);
        const Finished decoded = RunTool(
            {Program("mp4decode"), recording, "--bgra", folder / "rec.bgra", "--wav", folder / "rec.wav"}, logs);
        if (!ExitedWith(made.status, 0) || !ExitedWith(decoded.status, 0)) {
            error = made.err + decoded.err;
            return;
        }
        file = ReadAll(recording);
        es = ReadAll(folder / "rec.m4v");
        speech = ReadAll(folder / "rec.g723");
        bgra = ReadAll(folder / "rec.bgra");
        wav = ReadAll(folder / "rec.wav");
        // Empty references would let a tool that writes nothing pass the comparisons. For the WAV
        // file 44 bytes is a header without samples, so it takes at least 45; the WAV test relies
        // on this when it reads at offsets 40 and 44.
        if (file.empty() || es.empty() || speech.empty() || bgra.empty() || wav.size() <= 44)
            error = "empty reference output";
    }
};

const Reference& Ref()
{
    // Built by the first call and kept until the program ends, so references to its members can be
    // handed out freely. Later calls run no tool.
    static const Reference ref;
    return ref;
}

struct ToolCase {
    const char* name;
    const char* program;
    // A plain function pointer, which a lambda without captures converts to. The arguments
    // returned leave out the program itself; the test puts it in front.
    std::vector<std::string> (*arguments)(const std::string& recording, const std::string& out);
    // The lambdas spell out their return type because a deduced one would be Bytes by value, which
    // does not convert to this pointer type.
    const Bytes& (*expected)(const Reference&);
};

const ToolCase kTools[] = {
    {"Mkstream", "mkstream",
     [](const std::string&, const std::string& out) {
         return std::vector<std::string>{"--out", out, "--seconds", "1", "--seed", "5"};
     },
     [](const Reference& r) -> const Bytes& { return r.file; }},
    {"Mp4decode", "mp4decode",
     [](const std::string& rec, const std::string& out) {
         return std::vector<std::string>{rec, "--bgra", out};
     },
     [](const Reference& r) -> const Bytes& { return r.bgra; }},
    // The elementary stream taken out again is the one mkstream put in.
    {"Mp4demux", "mp4demux",
     [](const std::string& rec, const std::string& out) {
         return std::vector<std::string>{rec, "--video-es", out};
     },
     [](const Reference& r) -> const Bytes& { return r.es; }},
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of ToolCase. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

enum class Target { NewFile, ExistingFile, NullDevice, Fifo, Symlink, StandardOutput, Folder };

struct TargetCase {
    const char* name;
    Target target;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

const TargetCase kTargets[] = {
    {"NewFile", Target::NewFile}, {"ExistingFile", Target::ExistingFile}, {"NullDevice", Target::NullDevice},
    {"Fifo", Target::Fifo},       {"Symlink", Target::Symlink},           {"StandardOutput", Target::StandardOutput},
    {"Folder", Target::Folder},
};

// Each test takes one tool and one target; three tools and seven targets make 21 cases.
class ExportTargets : public testing::TestWithParam<std::tuple<ToolCase, TargetCase>> {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the body may take the
        // reference and both folders for granted.
        ASSERT_EQ(Ref().error, "");
        ASSERT_FALSE(scratch.Path().empty());
        ASSERT_EQ(mkdir((scratch / "logs").c_str(), 0777), 0);
        ASSERT_EQ(mkdir((scratch / "files").c_str(), 0777), 0);
    }
    // Looks in `files` too, because in the symlink case the real file is there and a temporary
    // made beside it would not show in the top folder. Names from there get the prefix "files/" so
    // that a failure tells where they were.
    std::vector<std::string> AllTemporaries() const
    {
        std::vector<std::string> all = Temporaries(scratch.Path());
        for (const std::string& t : Temporaries(scratch / "files"))
            all.push_back("files/" + t);
        return all;
    }
    ScratchFolder scratch;
};

TEST_P(ExportTargets, WrittenAsTheTargetNeeds)
{
    const ToolCase& tool = std::get<0>(GetParam());
    const Target target = std::get<1>(GetParam()).target;
    std::string out;
    std::unique_ptr<outputtest::FifoReader> reader;
    switch (target) {
    case Target::NewFile:
        out = scratch / "out";
        break;
    case Target::ExistingFile:
        out = scratch / "out";
        ASSERT_TRUE(outputtest::WriteAll(out, kOld));
        break;
    case Target::NullDevice:
        out = outputtest::MakeNullDevice(scratch / "null");
        break;
    case Target::Fifo:
        out = scratch / "fifo";
        // The reader must be there before the tool starts, since opening a FIFO for writing
        // normally waits until someone has it open for reading.
        reader = std::make_unique<outputtest::FifoReader>(out);
        ASSERT_TRUE(reader->Ready());
        break;
    case Target::Symlink:
        ASSERT_TRUE(outputtest::WriteAll(scratch / "files/out", kOld));
        // A relative link is resolved from the folder that holds it, so this leads to files/out
        // under the scratch folder whatever the working directory is.
        ASSERT_EQ(symlink("files/out", (scratch / "link").c_str()), 0);
        out = scratch / "link";
        break;
    case Target::StandardOutput:
        out = "-";
        break;
    case Target::Folder:
        out = scratch / "dir";
        ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
        break;
    }
    struct stat before {};
    // "-" is no path here and is not looked up. For a new file stat fails and `existed` is false;
    // the null device case needs it true before it may compare with `before`.
    const bool existed = out != "-" && stat(out.c_str(), &before) == 0;
    // Taken once the target and the log folder are in place, so that a difference after the run
    // comes from the tool.
    const std::vector<std::string> entriesBefore = Entries(scratch.Path());

    std::vector<std::string> argv = tool.arguments(Ref().recording, out);
    argv.insert(argv.begin(), Program(tool.program));
    const Finished run = RunTool(argv, scratch / "logs");
    // Collected after the tool has ended, when nothing more can be written by it. The other
    // targets leave this empty and do not look at it.
    const Bytes fromFifo = reader ? reader->Finish() : Bytes{};

    EXPECT_EQ(AllTemporaries(), std::vector<std::string>{});
    // A folder must be refused with exit code 1 and a message giving its path and the system's
    // text for EISDIR. The folder stays empty and its surroundings unchanged.
    if (target == Target::Folder) {
        EXPECT_TRUE(ExitedWith(run.status, 1)) << run.status << ": " << run.err;
        EXPECT_NE(run.err.find(out), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Is a directory"), std::string::npos) << run.err;
        EXPECT_EQ(Entries(scratch.Path()), entriesBefore);
        EXPECT_EQ(Entries(out), std::vector<std::string>{});
        return;
    }
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.status << ": " << run.err;
    // A new file is the one target that adds a name: {files, logs} becomes {files, logs, out}. In
    // the other cases the listing must be exactly what it was.
    std::vector<std::string> entriesAfter = entriesBefore;
    if (target == Target::NewFile) {
        entriesAfter.push_back("out");
        std::sort(entriesAfter.begin(), entriesAfter.end());
    }
    EXPECT_EQ(Entries(scratch.Path()), entriesAfter) << "nothing beside the target";
    const Bytes& expected = tool.expected(Ref());
    switch (target) {
    case Target::NewFile:
    case Target::ExistingFile:
        EXPECT_EQ(TypeOf(out), mode_t(S_IFREG));
        EXPECT_TRUE(ReadAll(out) == expected);
        break;
    case Target::Symlink:
        // TypeOf reports the link itself rather than what it leads to. Output moved into place by
        // renaming over the link would show up here as a regular file.
        EXPECT_EQ(TypeOf(out), mode_t(S_IFLNK)) << "the link is kept";
        EXPECT_TRUE(ReadAll(scratch / "files/out") == expected) << "the file it leads to is written";
        break;
    case Target::Fifo:
        EXPECT_EQ(TypeOf(out), mode_t(S_IFIFO)) << "still a FIFO";
        // Type and content are both needed: a tool that replaced the FIFO by a regular file would
        // leave the reader without the data.
        EXPECT_TRUE(fromFifo == expected)
            << "the reader got " << fromFifo.size() << " of " << expected.size() << " bytes";
        break;
    case Target::StandardOutput:
        // Anything else printed to standard output, such as a progress line, would make the bytes
        // differ.
        EXPECT_TRUE(run.out == expected) << "standard output holds the stream alone: " << run.out.size() << " of "
                                         << expected.size() << " bytes";
        break;
    case Target::NullDevice: {
        struct stat after {};
        ASSERT_EQ(stat(out.c_str(), &after), 0);
        ASSERT_TRUE(existed);
        // The type alone would not show a node that was removed and made again, so the device
        // number and the inode are compared as well.
        EXPECT_TRUE(S_ISCHR(after.st_mode)) << "still a device";
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(after.st_ino, before.st_ino);
        break;
    }
    // Not reached, as the folder case returned above; it is listed so that the switch names every
    // target.
    case Target::Folder:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ExportTargets, testing::Combine(testing::ValuesIn(kTools), testing::ValuesIn(kTargets)),
                         [](const auto& param) {
                             // Joins the two names, as in "MkstreamToNewFile". GoogleTest needs
                             // each name to be unique and made of letters, digits or underscores.
                             return std::string(std::get<0>(param.param).name) + "To" + std::get<1>(param.param).name;
                         });

// Reads four bytes, lowest first, which the caller must have checked are there: DB FF FF FF gives
// 0xFFFFFFDB. Each byte is widened before its shift, because a uint8_t would become a signed int
// and a high top byte would not fit after a shift by 24.
uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// A FIFO cannot go back for the WAV header's sizes: its reader gets the largest sizes
// (read to the end) and then the same speech as a file gets.
TEST(ExportTargetsWav, SpeechToAFifoAndToTheNullDevice)
{
    ASSERT_EQ(Ref().error, "");
    ScratchFolder s;
    ASSERT_EQ(mkdir((s / "logs").c_str(), 0777), 0);
    outputtest::FifoReader reader(s / "speech");
    ASSERT_TRUE(reader.Ready());
    const Finished run = RunTool({Program("mp4decode"), Ref().recording, "--wav", s / "speech"}, s / "logs");
    const Bytes wav = reader.Finish();
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    // Fatal, because the lines below index up to byte 43 and walk both buffers in step; the
    // reference is known to be longer than 44 bytes.
    ASSERT_EQ(wav.size(), Ref().wav.size());
    EXPECT_EQ(Le32(&wav[4]), 0xFFFFFFFFu);
    // The size at offset 4 also counts the 36 header bytes that follow it and precede the samples,
    // so the largest data size that agrees with it is 0xFFFFFFFF - 36 = 0xFFFFFFDB.
    EXPECT_EQ(Le32(&wav[40]), 0xFFFFFFFFu - 36u);
    EXPECT_TRUE(std::equal(wav.begin() + 8, wav.begin() + 40, Ref().wav.begin() + 8)) << "the same format";
    EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), Ref().wav.begin() + 44)) << "the same speech";

    const std::string null = outputtest::MakeNullDevice(s / "null");
    // One run with two kinds of output: the pictures in a regular file must be complete although
    // the speech goes to a device.
    const Finished toNull =
        RunTool({Program("mp4decode"), Ref().recording, "--wav", null, "--bgra", s / "frames"}, s / "logs");
    EXPECT_TRUE(ExitedWith(toNull.status, 0)) << toNull.err;
    EXPECT_TRUE(ReadAll(s / "frames") == Ref().bgra);
    EXPECT_EQ(TypeOf(null), mode_t(S_IFCHR));
    EXPECT_EQ(Temporaries(s.Path()), std::vector<std::string>{});
}

// mkstream's side copies go through the same outputs: here all three in place or linked.
TEST(ExportTargetsSideOutputs, MkstreamWritesEachOutputAsItsTargetNeeds)
{
    ASSERT_EQ(Ref().error, "");
    ScratchFolder s;
    ASSERT_EQ(mkdir((s / "logs").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((s / "files").c_str(), 0777), 0);
    // The link leads to a file that does not exist yet, so mkstream has to create it in `files`
    // through the link.
    ASSERT_EQ(symlink("files/speech", (s / "speech").c_str()), 0);
    outputtest::FifoReader reader(s / "fifo");
    ASSERT_TRUE(reader.Ready());
    const Finished run = RunTool({Program("mkstream"), "--out", s / "fifo", "--seconds", "1", "--seed", "5",
                                  "--save-es", "-", "--save-g723", s / "speech"},
                                 s / "logs");
    const Bytes recording = reader.Finish();
    ASSERT_TRUE(ExitedWith(run.status, 0)) << run.err;
    EXPECT_TRUE(recording == Ref().file);
    EXPECT_TRUE(run.out == Ref().es) << "standard output holds the elementary stream alone";
    EXPECT_NE(run.err.find("mkstream: wrote"), std::string::npos) << "the summary goes to standard error";
    EXPECT_TRUE(ReadAll(s / "files/speech") == Ref().speech);
    EXPECT_EQ(TypeOf(s / "speech"), mode_t(S_IFLNK));
    EXPECT_EQ(Temporaries(s.Path()), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(s / "files"), std::vector<std::string>{});

    // Two outputs to one name would interleave in place: refused before anything starts.
    const Finished same = RunTool({Program("mkstream"), "--out", "-", "--seconds", "1", "--save-es", "-"}, s / "logs");
    // Exit code 2 rather than the 1 of a folder target, and an empty standard output shows that
    // neither stream was begun. No seed is given, as no content is compared.
    EXPECT_TRUE(ExitedWith(same.status, 2)) << same.err;
    EXPECT_TRUE(same.out.empty());
}

struct SignalCase {
    const char* name;
    int signal;
    const char* program;
    // The arguments; $D is the scratch folder, and "/dev/stdin" is the recording, fed
    // through a pipe that stays open so the tool is still at work when signalled.
    std::vector<std::string> arguments;
    // A bare name inside the scratch folder, without the "$D/" of the arguments.
    std::string watched; // the output whose temporary file is waited for
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class ExportSignalDuringWrite : public testing::TestWithParam<SignalCase> {};

TEST_P(ExportSignalDuringWrite, LeavesNoTemporaryFile)
{
    const SignalCase& c = GetParam();
    ASSERT_EQ(Ref().error, "");
    ScratchFolder s;
    const std::string logs = s.Path() + ".logs"; // apart, so the folder holds outputs only
    ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
    std::vector<std::string> argv = {Program(c.program)};
    bool fromPipe = false;
    // Taken by value because it is rewritten: "$D/long.dat" becomes the scratch path followed by
    // "/long.dat". Arguments not starting with "$D" pass unchanged.
    for (std::string a : c.arguments) {
        if (a.rfind("$D", 0) == 0)
            a = s.Path() + a.substr(2);
        fromPipe = fromPipe || a == "/dev/stdin";
        argv.push_back(a);
    }
    int feed[2] = {-1, -1};
    // Close-on-exec keeps the tool from inheriting the writing end. The pipe is made for mkstream
    // too, which gets -1 in place of the reading end.
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    // A tool that dies early must fail the test, not end it by SIGPIPE.
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);

    // Set up before the tool starts, so that a temporary file made at once is not missed.
    outputtest::TemporaryWatch watch(s.Path());
    {
        BackgroundTool tool(argv, logs + "/stdout", logs + "/stderr", fromPipe ? feed[0] : -1);
        // With this copy closed, the test no longer holds the reading end itself, so writing to a
        // tool that has died fails instead of blocking on a full pipe.
        close(feed[0]);
        ASSERT_TRUE(tool.Started());
        if (fromPipe) {
            const Bytes& rec = Ref().file;
            // A write may take just part of what is offered, so each turn goes on from where the
            // last one stopped. A failure ends the loop, and the checks after it report what
            // became of the tool.
            for (size_t at = 0; at < rec.size();) {
                const ssize_t n = write(feed[1], rec.data() + at, rec.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
        }
        // The exit descriptor lets the wait end early when the tool stops by itself.
        const bool writing = watch.WaitForWrite(c.watched, tool.ExitFd());
        EXPECT_TRUE(writing) << "the temporary file of " << c.watched << " was never written";
        // Shows that there is something to clean up before the signal; otherwise the empty folder
        // at the end would prove nothing.
        EXPECT_FALSE(Temporaries(s.Path()).empty());
        ASSERT_EQ(kill(tool.Pid(), c.signal), 0);
        const int status = tool.Wait();
        // Closed after Wait, not before: end of input could let the tool finish normally instead
        // of dying by the signal.
        close(feed[1]);
        const Bytes err = ReadAll(logs + "/stderr");
        // The tool must be seen to die by the signal itself. Cleaning up and then leaving with an
        // ordinary exit code does not pass.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal)
            << "status " << status << ": " << std::string(err.begin(), err.end());
    }
    std::signal(SIGPIPE, previousPipe);
    EXPECT_EQ(Entries(s.Path()), std::vector<std::string>{}) << "no temporary and no half output";
    std::system(("rm -rf '" + logs + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ExportSignalDuringWrite,
    testing::Values(SignalCase{"MkstreamTerminated",
                               SIGTERM,
                               "mkstream",
                               {"--out", "$D/long.dat", "--seconds", "3600", "--save-es", "$D/long.m4v"},
                               "long.dat"},
                    SignalCase{"MkstreamInterrupted",
                               SIGINT,
                               "mkstream",
                               {"--out", "$D/long.dat", "--seconds", "3600", "--save-g723", "$D/long.g723"},
                               "long.dat"},
                    SignalCase{"Mp4decodeTerminated",
                               SIGTERM,
                               "mp4decode",
                               {"/dev/stdin", "--bgra", "$D/out.bgra", "--wav", "$D/out.wav"},
                               "out.bgra"},
                    SignalCase{"Mp4demuxTerminated",
                               SIGTERM,
                               "mp4demux",
                               {"/dev/stdin", "--video-es", "$D/out.m4v", "--pcm", "$D/out.s16"},
                               "out.m4v"}),
    [](const auto& param) { return std::string(param.param.name); });

// Waits, on inotify's events, until a finished .bmp file has appeared anywhere under
// `dir` (its folders, and those made under it as they come). False when the tool ends
// first or nothing comes in time.
class PictureWatch {
public:
    // If inotify cannot be set up, m_fd is negative; poll skips such a descriptor, so
    // WaitForPicture ends with false when the tool exits or the time runs out.
    explicit PictureWatch(const std::string& dir)
    {
        m_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        Watch(dir, false);
    }
    ~PictureWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    PictureWatch(const PictureWatch&) = delete;
    PictureWatch& operator=(const PictureWatch&) = delete;

    bool WaitForPicture(int exitFd)
    {
        // Events are read in place through a cast pointer, hence the alignment. The kernel hands
        // over whole events, and one with the longest file name is far smaller than this buffer.
        alignas(inotify_event) char buffer[4096];
        while (!m_seen) {
            pollfd fds[2] = {{m_fd, POLLIN, 0}, {exitFd, POLLIN, 0}};
            // The tool's end wins even when events are waiting in the same round, because a tool
            // that is gone can no longer be signalled.
            if (poll(fds, 2, outputtest::kSafetyMs) <= 0 || fds[1].revents != 0)
                return false;
            const ssize_t n = read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; n > 0 && at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                // The kernel pads the name with zero bytes and counts them in `len`, so the string
                // is taken up to the first zero. Events about the watched folder itself carry no
                // name.
                const std::string name = e->len > 0 ? e->name : "";
                // Events without a known folder, such as the queue overflow notice with descriptor
                // -1, are passed over.
                const auto folder = m_folders.find(e->wd);
                if (folder != m_folders.end() && !name.empty()) {
                    // A new folder is watched as soon as it is reported. A picture counts when it
                    // is closed after writing or renamed into place; its creation alone does not,
                    // as it may still be empty.
                    if (e->mask & IN_ISDIR)
                        Watch(folder->second + "/" + name, true);
                    else if (IsPicture(name) && (e->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)))
                        m_seen = true;
                }
                // Events vary in length: one with a 16 byte name field takes 16 + 16 = 32 bytes.
                // Stepping by the struct's size alone would land inside the name.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return true;
    }

private:
    static bool IsPicture(const std::string& name)
    {
        // For "000001.bmp" the last four of ten characters are compared. A bare ".bmp" does not
        // count, nor does a name with something after the ending.
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".bmp") == 0;
    }
    // `made`: a folder made while the tool runs, whose pictures finished before the
    // watch began count too; the folders there from the start hold none of the tool's.
    void Watch(const std::string& dir, bool made)
    {
        // The watch comes before the listing, so a file that appears between the two is still
        // reported by an event. The other order would leave a gap.
        const int wd = inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO);
        if (wd < 0)
            return;
        // Watching a folder again returns the same descriptor, so one found both by listing and by
        // an event just overwrites its entry.
        m_folders[wd] = dir;
        for (const std::string& name : Entries(dir)) {
            // TypeOf does not follow links, so a linked folder is not entered and the recursion
            // stays within the tree.
            const mode_t type = TypeOf(dir + "/" + name);
            if (type == S_IFDIR)
                Watch(dir + "/" + name, made);
            else if (made && type == S_IFREG && IsPicture(name))
                m_seen = true;
        }
    }

    int m_fd = -1;
    std::map<int, std::string> m_folders;
    // Set by an event or by the listing in Watch, and never cleared, so one object serves for one
    // picture.
    bool m_seen = false;
};

struct PictureSignalCase {
    const char* name;
    bool folderExists; // holding a file of its own and a picture of an earlier run
};

void PrintTo(const PictureSignalCase& c, std::ostream* os) { *os << c.name; }

class PicturesSignalledMidway : public testing::TestWithParam<PictureSignalCase> {};

// mp4decode --bmp-dir signalled once pictures have been written: the folder is as it was
// before the run (none, or what it held), with nothing of the run left in it or beside it.
TEST_P(PicturesSignalledMidway, LeaveTheFolderAsItWas)
{
    const PictureSignalCase& c = GetParam();
    ASSERT_EQ(Ref().error, "");
    ScratchFolder s;
    const std::string logs = s.Path() + ".logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0777), 0);
    const std::string pictures = s / "pictures";
    if (c.folderExists) {
        ASSERT_EQ(mkdir(pictures.c_str(), 0777), 0);
        ASSERT_TRUE(outputtest::WriteAll(pictures + "/notes.txt", kOld));
        // Has the ending the watch looks for but was there from the start, so it must not be taken
        // for the tool's work.
        ASSERT_TRUE(outputtest::WriteAll(pictures + "/000001.bmp", kOld));
    }
    int feed[2] = {-1, -1};
    ASSERT_EQ(pipe2(feed, O_CLOEXEC), 0);
    const auto previousPipe = std::signal(SIGPIPE, SIG_IGN);
    // Made after the earlier files were written, so their own events are not seen, and before the
    // tool starts, so its are.
    PictureWatch watch(s.Path());
    {
        // The pipe stays open: the tool has written the recording's pictures and waits
        // for more when the signal comes.
        BackgroundTool tool({Program("mp4decode"), "/dev/stdin", "--bmp-dir", pictures}, logs + "/stdout",
                            logs + "/stderr", feed[0]);
        close(feed[0]);
        ASSERT_TRUE(tool.Started());
        const Bytes& rec = Ref().file;
        for (size_t at = 0; at < rec.size();) {
            const ssize_t n = write(feed[1], rec.data() + at, rec.size() - at);
            if (n <= 0)
                break;
            at += size_t(n);
        }
        // Without a picture on disk at this point, the unchanged folder below would say nothing
        // about cleaning up.
        EXPECT_TRUE(watch.WaitForPicture(tool.ExitFd())) << "no picture was written";
        ASSERT_EQ(kill(tool.Pid(), SIGTERM), 0);
        const int status = tool.Wait();
        close(feed[1]);
        const Bytes err = ReadAll(logs + "/stderr");
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << "status " << status << ": " << std::string(err.begin(), err.end());
    }
    std::signal(SIGPIPE, previousPipe);
    if (c.folderExists) {
        EXPECT_EQ(Entries(s.Path()), std::vector<std::string>{"pictures"});
        // The outer parentheses keep the macro from splitting its arguments at the comma inside
        // the braces; the list with one name above has no comma and needs none.
        EXPECT_EQ(Entries(pictures), (std::vector<std::string>{"000001.bmp", "notes.txt"}));
        // The listing cannot tell an old picture from a new one of the same name, so the content
        // is compared too.
        EXPECT_EQ(ReadAll(pictures + "/000001.bmp"), kOld) << "the earlier picture is not replaced";
    } else {
        EXPECT_EQ(Entries(s.Path()), std::vector<std::string>{}) << "no folder, no pictures, no temporaries";
    }
    std::system(("rm -rf '" + logs + "'").c_str());
}

INSTANTIATE_TEST_SUITE_P(Folders, PicturesSignalledMidway,
                         testing::Values(PictureSignalCase{"NewFolder", false},
                                         PictureSignalCase{"FolderThatExists", true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
