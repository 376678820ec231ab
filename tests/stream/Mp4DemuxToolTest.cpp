// mp4demux as users run it: outputs of a recording, the summary line, exit codes for
// bad arguments and unreadable input, and no half-written output under the real name.
#include "tests/stream/ProgramStreamBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using psbuild::Bytes;
using psbuild::Cat;

// Runs the built mp4demux program through the shell on files in a temporary directory, then
// compares its exit code, both output streams and the directory's contents with what is expected.
// The fixture makes a new directory for each test and removes it afterwards. Inputs come from the
// psbuild builders, so the expected video bytes are known exactly. Exec collects one run in a
// ToolRun, while Slurp and Files show what the run left on disk.
struct ToolRun {
    int exitCode;
    std::string out, err;
};

std::string Slurp(const std::string& path)
{
    std::string out;
    // A file that cannot be opened reads as an empty string, just like an empty file; use Files to
    // tell the two apart.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        std::fclose(f);
    }
    return out;
}

class Mp4Demux : public testing::Test {
protected:
    void SetUp() override
    {
        const char* bin = std::getenv("MP4_TEST_BIN");
        tool = std::string(bin ? bin : "build/bin") + "/mp4demux";
        // A fatal failure here skips the test body, and dir is still empty, so TearDown has
        // nothing to remove.
        ASSERT_EQ(access(tool.c_str(), X_OK), 0) << tool << " not built";
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/mp4demux-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::system(("rm -rf '" + dir + "'").c_str());
    }

    ToolRun Exec(const std::string& args)
    {
        // The arguments go in unquoted so that the shell splits them; callers put quotes around
        // paths themselves. Each run overwrites the captured output of the previous one.
        const std::string cmd = "'" + tool + "' " + args + " >'" + dir + "/stdout' 2>'" + dir + "/stderr'";
        const int status = std::system(cmd.c_str());
        // -1 stands for an end other than a normal exit, and so matches no expected code.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir + "/stdout"), Slurp(dir + "/stderr")};
    }

    void WriteFile(const std::string& name, const Bytes& bytes)
    {
        std::ofstream f(dir + "/" + name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    std::vector<std::string> Files()
    {
        std::vector<std::string> names;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.' && std::string(e->d_name) != "stdout" && std::string(e->d_name) != "stderr")
                    names.push_back(e->d_name);
            closedir(d);
        }
        // readdir gives names in no particular order; sorting lets tests compare against a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string tool, dir;
};

TEST_F(Mp4Demux, WritesVideoAndSpeechOfARecording)
{
    Bytes stream, video;
    // Picture bodies grow from 700 to 2219 bytes, so they cross block boundaries at varying
    // places. Each round also adds 48 audio bytes, which are two 24-byte frames.
    for (int i = 0; i < 50; ++i) {
        const Bytes vop = psbuild::Vop(i % 12 == 0, size_t(700 + 31 * i), uint8_t(i));
        psbuild::Append(stream, psbuild::PackMpeg2());
        psbuild::Append(stream, psbuild::AudioPes(psbuild::Filler(48, uint8_t(i)), 5));
        psbuild::Append(stream, psbuild::VideoPesMpeg2(vop));
        psbuild::Append(video, vop);
    }
    WriteFile("rec.dat", psbuild::Recording(stream));
    const ToolRun r = Exec("'" + dir + "/rec.dat' --video-es '" + dir + "/out.m4v' --pcm '" + dir + "/out.s16'");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Slurp(dir + "/out.m4v"), std::string(video.begin(), video.end()));
    // Each speech frame becomes 480 bytes of output: 50 packets of 2 frames give 48000 bytes, the
    // figure the summary line must show too.
    EXPECT_EQ(Slurp(dir + "/out.s16").size(), 50u * 2u * 480u);
    EXPECT_NE(r.out.find("video " + std::to_string(video.size()) + " bytes, 50 pictures"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("speech 48000 bytes, 100 frames"), std::string::npos) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
    // An exact list also catches a temporary file left beside the outputs.
    EXPECT_EQ(Files(), (std::vector<std::string>{"out.m4v", "out.s16", "rec.dat"}));

    // Without --pcm only the video is written.
    const ToolRun v = Exec("'" + dir + "/rec.dat' --video-es '" + dir + "/only.m4v'");
    ASSERT_EQ(v.exitCode, 0) << v.err;
    EXPECT_EQ(Slurp(dir + "/only.m4v").size(), video.size());
}

TEST_F(Mp4Demux, BadArgumentsGiveUsage)
{
    for (const std::string args : {"", "in.dat", "--video-es out.m4v", "in.dat --video-es", "in.dat --pcm p.s16",
                                   "in.dat --video-es a.m4v --video-es b.m4v", "in.dat other.dat --video-es a.m4v",
                                   "in.dat --video-es a.m4v --frobnicate", "in.dat --video-es same --pcm same"}) {
        SCOPED_TRACE(args);
        const ToolRun r = Exec(args);
        // Code 2 is kept for bad arguments; files that fail give 1.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("usage: mp4demux"), std::string::npos);
    }
}

// A missing or unreadable input, or an output that cannot be made, fails with a clear
// message and leaves no output (and an older output under the name untouched).
TEST_F(Mp4Demux, FailuresLeaveNoOutputBehind)
{
    WriteFile("old.m4v", {'o', 'l', 'd'});
    Bytes stream;
    psbuild::Append(stream, psbuild::PackMpeg2());
    psbuild::Append(stream, psbuild::VideoPesMpeg2(psbuild::Vop(true, 700, 1)));
    WriteFile("rec.dat", psbuild::Recording(stream));
    std::system(("mkdir '" + dir + "/sub'").c_str());
    struct Case {
        std::string input, output, message;
    };
    // The first two cases aim at an existing output, which must survive; the third aims into a
    // directory that does not exist.
    for (const Case& c : {Case{dir + "/missing.dat", dir + "/old.m4v", "cannot open"},
                          Case{dir + "/sub", dir + "/old.m4v", "sub: is a directory"},
                          Case{dir + "/rec.dat", dir + "/nodir/x.m4v", "cannot create"}}) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        const ToolRun r = Exec("'" + c.input + "' --video-es '" + c.output + "'");
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // One list fits all cases because no run may add or remove a file.
        EXPECT_EQ(Files(), (std::vector<std::string>{"old.m4v", "rec.dat", "sub"}));
        EXPECT_EQ(Slurp(dir + "/old.m4v"), "old");
    }
}

} // namespace
