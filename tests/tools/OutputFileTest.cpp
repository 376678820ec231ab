// The tools' output helper on every kind of target: regular files appear only when
// complete (through a symlink too, with the temporary beside the real file), devices and
// FIFOs are written in place and stay what they are, folders are refused, and a signal
// removes the temporary files and ends the process by that signal.
#include "OutputTestSupport.h"
#include "tools/output/OutputFile.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using outputtest::Entries;
using outputtest::ReadAll;
using outputtest::ScratchFolder;
using outputtest::Temporaries;
using outputtest::TypeOf;

std::vector<uint8_t> Payload()
{
    // Larger than a pipe holds, so that a FIFO's writer waits on its reader.
    std::vector<uint8_t> bytes(300000);
    uint32_t x = 7;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    return bytes;
}

const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

enum class Outcome {
    Replaced, // a regular file, complete under its name only after Commit
    InPlace,  // written straight into the target
    Refused,  // Open fails and nothing is made
};

// One target: how to make it in the scratch folder, then what must hold of it.
struct TargetCase {
    const char* name;
    Outcome outcome;
    // Makes the target; returns the name to give the helper.
    std::function<std::string(const ScratchFolder&)> make;
    std::string file = "";  // where the bytes end up (Replaced), relative to the folder
    std::string error = ""; // expected in Error() (Refused)
    bool seekable = true;   // CanWriteAt (InPlace)
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

// Every folder a target case uses, for the search for temporary files.
const char* const kFolders[] = {"", "links", "files"};

std::vector<std::string> AllTemporaries(const ScratchFolder& s)
{
    std::vector<std::string> found;
    for (const char* sub : kFolders)
        for (const std::string& t : Temporaries(s / sub))
            found.push_back(std::string(sub) + "/" + t);
    for (const std::string& t : Temporaries("/dev"))
        if (t.rfind("null.part", 0) == 0)
            found.push_back("/dev/" + t);
    return found;
}

class OutputTargets : public testing::TestWithParam<TargetCase> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.Path().empty());
        ASSERT_EQ(mkdir((scratch / "links").c_str(), 0777), 0);
        ASSERT_EQ(mkdir((scratch / "files").c_str(), 0777), 0);
    }
    ScratchFolder scratch;
};

TEST_P(OutputTargets, WrittenAsTheirKindNeeds)
{
    const TargetCase& c = GetParam();
    const std::string target = c.make(scratch);
    ASSERT_FALSE(target.empty());
    const mode_t typeBefore = TypeOf(target);
    struct stat before {};
    stat(target.c_str(), &before);
    const std::vector<std::string> entriesBefore = Entries(scratch.Path());
    const std::vector<uint8_t> payload = Payload();

    const std::string real = scratch / c.file;
    const std::vector<uint8_t> oldContent = ReadAll(real);
    const mode_t realTypeBefore = TypeOf(real);
    std::unique_ptr<outputtest::FifoReader> reader;
    if (typeBefore == S_IFIFO) {
        reader = std::make_unique<outputtest::FifoReader>(target);
        ASSERT_TRUE(reader->Ready());
    }

    OutputFile out(target);
    if (c.outcome == Outcome::Refused) {
        EXPECT_FALSE(out.Open());
        EXPECT_NE(out.Error().find(target), std::string::npos) << out.Error();
        EXPECT_NE(out.Error().find(c.error), std::string::npos) << out.Error();
        EXPECT_EQ(Entries(scratch.Path()), entriesBefore);
        EXPECT_EQ(AllTemporaries(scratch), std::vector<std::string>{});
        return;
    }
    ASSERT_TRUE(out.Open()) << out.Error();
    const size_t half = payload.size() / 2;
    ASSERT_TRUE(out.Write(payload.data(), half)) << out.Error();
    ASSERT_TRUE(out.Write(payload.data() + half, payload.size() - half)) << out.Error();
    ASSERT_EQ(fflush(out.Stream()), 0);

    if (c.outcome == Outcome::Replaced) {
        EXPECT_FALSE(out.InPlace());
        EXPECT_TRUE(out.CanWriteAt());
        // Until Commit the name holds what it held, and the temporary sits beside the
        // real file, never beside a symlink that leads there.
        EXPECT_EQ(TypeOf(real), realTypeBefore);
        EXPECT_EQ(ReadAll(real), oldContent);
        const size_t slash = c.file.find('/');
        const std::string folder = slash == std::string::npos ? "" : c.file.substr(0, slash);
        const std::string base = c.file.substr(slash == std::string::npos ? 0 : slash + 1);
        const std::vector<std::string> temps = AllTemporaries(scratch);
        ASSERT_EQ(temps.size(), 1u);
        EXPECT_EQ(temps[0].rfind(folder + "/" + base + ".part", 0), 0u) << temps[0];
        // A header patched at the end lands in the file.
        const uint8_t header[4] = {'R', 'I', 'F', 'F'};
        ASSERT_TRUE(out.WriteAt(0, header, sizeof header)) << out.Error();
        ASSERT_TRUE(out.Commit()) << out.Error();
        std::vector<uint8_t> expected = payload;
        std::copy(header, header + 4, expected.begin());
        EXPECT_TRUE(ReadAll(real) == expected) << "the file holds what was written";
        EXPECT_EQ(TypeOf(real), mode_t(S_IFREG));
    } else {
        EXPECT_TRUE(out.InPlace());
        EXPECT_EQ(out.CanWriteAt(), c.seekable);
        EXPECT_EQ(AllTemporaries(scratch), std::vector<std::string>{});
        ASSERT_TRUE(out.Commit()) << out.Error();
        if (reader) {
            EXPECT_TRUE(reader->Finish() == payload) << "the FIFO's reader gets every byte";
        }
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "still what it was";
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(after.st_ino, before.st_ino);
    }
    if (typeBefore == S_IFLNK) {
        EXPECT_EQ(TypeOf(target), mode_t(S_IFLNK)) << "the link is kept";
    }
    EXPECT_EQ(out.Bytes(), payload.size());
    EXPECT_EQ(AllTemporaries(scratch), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OutputTargets,
    testing::Values(
        TargetCase{"NewFile", Outcome::Replaced, [](const ScratchFolder& s) { return s / "new"; }, "new"},
        TargetCase{"ExistingFile", Outcome::Replaced,
                   [](const ScratchFolder& s) {
                       outputtest::WriteAll(s / "files/old", kOld);
                       return s / "files/old";
                   },
                   "files/old"},
        // A relative link in another folder: the temporary goes beside the real file.
        TargetCase{"SymlinkToFile", Outcome::Replaced,
                   [](const ScratchFolder& s) {
                       outputtest::WriteAll(s / "files/old", kOld);
                       return symlink("../files/old", (s / "links/out").c_str()) == 0 ? s / "links/out" : "";
                   },
                   "files/old"},
        // Two links, the last one dangling: the file it names is made.
        TargetCase{"SymlinkChainToNewFile", Outcome::Replaced,
                   [](const ScratchFolder& s) {
                       const bool made = symlink((s / "files/made").c_str(), (s / "links/last").c_str()) == 0 &&
                                         symlink("last", (s / "links/first").c_str()) == 0;
                       return made ? s / "links/first" : "";
                   },
                   "files/made"},
        TargetCase{"NullDevice", Outcome::InPlace,
                   [](const ScratchFolder& s) { return outputtest::MakeNullDevice(s / "null"); }},
        TargetCase{"SymlinkToDevice", Outcome::InPlace,
                   [](const ScratchFolder& s) {
                       const std::string device = outputtest::MakeNullDevice(s / "files/null");
                       return symlink(device.c_str(), (s / "links/null").c_str()) == 0 ? s / "links/null" : "";
                   }},
        TargetCase{"Fifo", Outcome::InPlace,
                   [](const ScratchFolder& s) { return mkfifo((s / "fifo").c_str(), 0666) == 0 ? s / "fifo" : ""; }, "",
                   "", false},
        TargetCase{"Folder", Outcome::Refused,
                   [](const ScratchFolder& s) { return mkdir((s / "dir").c_str(), 0777) == 0 ? s / "dir" : ""; }, "",
                   "Is a directory"},
        TargetCase{"SymlinkToFolder", Outcome::Refused,
                   [](const ScratchFolder& s) {
                       return symlink("../files", (s / "links/dir").c_str()) == 0 ? s / "links/dir" : "";
                   },
                   "", "Is a directory"},
        TargetCase{"MissingFolder", Outcome::Refused, [](const ScratchFolder& s) { return s / "none/out"; }, "",
                   "No such file or directory"},
        TargetCase{"SymlinkLoop", Outcome::Refused,
                   [](const ScratchFolder& s) {
                       const bool made =
                           symlink("b", (s / "links/a").c_str()) == 0 && symlink("a", (s / "links/b").c_str()) == 0;
                       return made ? s / "links/a" : "";
                   },
                   "", "Too many levels of symbolic links"}),
    [](const auto& param) { return std::string(param.param.name); });

// An output dropped before Commit (a failure elsewhere) leaves the name as it was.
TEST(OutputFile, DroppedOutputLeavesTheNameAsItWas)
{
    ScratchFolder s;
    ASSERT_EQ(mkdir((s / "files").c_str(), 0777), 0);
    outputtest::WriteAll(s / "files/old", kOld);
    ASSERT_EQ(symlink("files/old", (s / "link").c_str()), 0);
    const std::vector<uint8_t> payload = Payload();
    for (const std::string name : {"new", "files/old", "link"}) {
        SCOPED_TRACE(name);
        {
            OutputFile out(s / name);
            ASSERT_TRUE(out.Open()) << out.Error();
            ASSERT_TRUE(out.Write(payload.data(), payload.size()));
            ASSERT_TRUE(out.Finish()) << out.Error();
            EXPECT_EQ(Temporaries(s / (name == "new" ? "" : "files")).size(), 1u);
        }
        EXPECT_EQ(Entries(s.Path()), (std::vector<std::string>{"files", "link"}));
        EXPECT_EQ(Entries(s / "files"), std::vector<std::string>{"old"});
        EXPECT_EQ(ReadAll(s / "files/old"), kOld);
    }
}

// Standard output is written as it goes and never closed.
TEST(OutputFile, DashIsStandardOutput)
{
    OutputFile out("-");
    ASSERT_TRUE(out.Open());
    EXPECT_TRUE(out.IsStandardOutput());
    EXPECT_TRUE(out.InPlace());
    EXPECT_FALSE(out.CanWriteAt());
    EXPECT_EQ(out.Stream(), stdout);
    EXPECT_TRUE(out.Commit());
    EXPECT_NE(fcntl(STDOUT_FILENO, F_GETFD), -1) << "standard output stays open";
}

struct SignalCase {
    const char* name;
    int signal;
    bool ignoredBefore; // the signal was ignored when the process started (nohup)
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class OutputSignals : public testing::TestWithParam<SignalCase> {};

// A child process opens two outputs (one through a symlink into another folder), writes,
// tells the parent, and waits; the parent signals it. Child exit codes: 0 committed,
// 3 set-up failed, 4 never released.
TEST_P(OutputSignals, RemoveTheTemporaryFilesAndEndTheProcess)
{
    const SignalCase& c = GetParam();
    ScratchFolder s;
    ASSERT_EQ(mkdir((s / "files").c_str(), 0777), 0);
    ASSERT_EQ(symlink("files/b", (s / "b").c_str()), 0);
    int ready[2], hold[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(ready[0]);
        close(hold[1]);
        signal(c.signal, c.ignoredBefore ? SIG_IGN : SIG_DFL);
        InstallOutputCleanup();
        OutputFile a(s / "a"), b(s / "b");
        const std::vector<uint8_t> payload = Payload();
        if (!a.Open() || !b.Open() || !a.Write(payload.data(), payload.size()) || !b.Write(payload.data(), 10))
            _exit(3);
        const char go = 1;
        if (write(ready[1], &go, 1) != 1)
            _exit(3);
        pollfd wait = {hold[0], POLLIN, 0};
        if (poll(&wait, 1, outputtest::kSafetyMs) <= 0)
            _exit(4);
        _exit(a.Commit() && b.Commit() ? 0 : 3);
    }
    close(ready[1]);
    close(hold[0]);
    pollfd started = {ready[0], POLLIN, 0};
    char go = 0;
    const bool childReady = poll(&started, 1, outputtest::kSafetyMs) == 1 && read(ready[0], &go, 1) == 1;
    EXPECT_TRUE(childReady);
    if (childReady) {
        EXPECT_EQ(Temporaries(s.Path()).size(), 1u);
        EXPECT_EQ(Temporaries(s / "files").size(), 1u);
    }
    ASSERT_EQ(kill(child, c.signal), 0);
    // An ignored signal leaves the child running: it may finish. Otherwise it stays held
    // until it has ended, so that its commit can never win the race with a signal whose
    // handling is deferred (as a sanitizer's run-time defers it); a child the signal did
    // not end gives up after the safety bound and exits 4.
    if (c.ignoredBefore)
        close(hold[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (!c.ignoredBefore)
        close(hold[1]);
    close(ready[0]);

    if (c.ignoredBefore) {
        ASSERT_TRUE(WIFEXITED(status)) << "an ignored signal stays ignored";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(ReadAll(s / "a").size(), 300000u);
        EXPECT_EQ(ReadAll(s / "files/b").size(), 10u);
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        EXPECT_EQ(WTERMSIG(status), c.signal) << "ended by the same signal";
        EXPECT_EQ(Entries(s.Path()), (std::vector<std::string>{"b", "files"}));
        EXPECT_EQ(Entries(s / "files"), std::vector<std::string>{});
    }
    EXPECT_EQ(Temporaries(s.Path()), std::vector<std::string>{});
    EXPECT_EQ(Temporaries(s / "files"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, OutputSignals,
                         testing::Values(SignalCase{"Interrupt", SIGINT, false},
                                         SignalCase{"Terminate", SIGTERM, false}, SignalCase{"HangUp", SIGHUP, false},
                                         SignalCase{"HangUpIgnoredByNohup", SIGHUP, true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
