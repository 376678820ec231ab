// The README's "Using the library" example, taken from README.md with the compile
// command printed beside it, built as printed and run headless against a video
// server: the example and the library can never drift apart unnoticed.
#include "tests/support/ChildProcess.h"
#include "tools/mp4serve/VideoServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct Example {
    std::string code;
    std::string compile; // the printed command line
};

// The section's C++ block and its first indented "g++ ..." line.
bool FindExample(const std::string& readme, Example* example)
{
    const size_t section = readme.find("\n## Using the library");
    if (section == std::string::npos)
        return false;
    const size_t next = readme.find("\n## ", section + 1);
    const std::string text = readme.substr(section, next == std::string::npos ? std::string::npos : next - section);
    const size_t open = text.find("```cpp\n");
    const size_t close = open == std::string::npos ? open : text.find("\n```", open + 7);
    if (close == std::string::npos)
        return false;
    example->code = text.substr(open + 7, close - open - 7 + 1);
    std::istringstream lines(text.substr(close));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("    g++ ", 0) == 0) {
            example->compile = line.substr(4);
            return true;
        }
    }
    return false;
}

using test_support::ShellRun;

ShellRun Shell(const std::string& command) { return test_support::RunShell(command + " 2>&1"); }

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

off_t SizeOf(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(ReadmeExample, BuildsAsPrintedAndRunsHeadless)
{
    Example example;
    ASSERT_TRUE(FindExample(ReadText(MP4_SOURCE_DIR "/README.md"), &example));
    ASSERT_NE(example.code.find("int main"), std::string::npos);

    // A copy of the repository's root as a user has it: its folders, and `build` being
    // this build tree; the printed command runs there word for word.
    char pattern[] = "/tmp/mp4player-readme-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    for (const std::string& name : Entries(MP4_SOURCE_DIR)) {
        const std::string from = std::string(MP4_SOURCE_DIR) + "/" + name;
        struct stat st {};
        if (stat(from.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && name.rfind("build", 0) != 0) {
            ASSERT_EQ(symlink(from.c_str(), (root + "/" + name).c_str()), 0) << name;
        }
    }
    ASSERT_EQ(symlink(MP4_BINARY_DIR, (root + "/build").c_str()), 0);
    {
        std::ofstream out(root + "/host.cpp");
        out << example.code;
    }
    // A sanitized library needs its run time in the program too; nothing else is added.
    const ShellRun built = Shell("cd '" + root + "' && " + example.compile + " " MP4_HOST_EXTRA_FLAGS);
    ASSERT_EQ(built.exitCode, 0) << example.compile << "\n" << built.out;

    mp4serve::VideoServer server;
    mp4serve::ServerOptions options;
    options.generate = true;
    options.log = [](const std::string&) {};
    ASSERT_EQ(server.Start(options), mp4serve::kServerOk) << server.Error();
    const ShellRun ran =
        Shell("cd '" + root + "' && MP4_DISPLAY=headless MP4_SOUND=null ./host " + std::to_string(server.Port()));
    server.Stop();
    EXPECT_EQ(ran.exitCode, 0) << ran.out;
    EXPECT_NE(ran.out.find("snapshot saved"), std::string::npos) << ran.out;

    // What it made itself: one recording of the live stream and the snapshot.
    size_t recordings = 0, snapshots = 0;
    for (const std::string& name : Entries(root + "/captures")) {
        const off_t size = SizeOf(root + "/captures/" + name);
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0 && size > 0)
            ++recordings;
        if (name.rfind("camera1 ", 0) == 0 && size == 304182)
            ++snapshots;
    }
    EXPECT_EQ(recordings, 1u);
    EXPECT_EQ(snapshots, 1u);
    std::system(("rm -rf '" + root + "'").c_str());
}

} // namespace
