// mp4demux: takes a recorded stream apart into its MPEG-4 video elementary stream
// and its decoded speech (raw signed 16-bit, 8 kHz, mono), through the player's own
// file intake. Outputs appear under their names only once complete.
//   mp4demux FILE --video-es OUT.m4v [--pcm OUT.s16]
#include "stream/StreamDecoder.h"
#include "tools/RunProgram.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr size_t kReadBytes = 1024; // the file thread's read size

void Usage()
{
    std::fprintf(stderr,
                 "usage: mp4demux FILE --video-es OUT.m4v [--pcm OUT.s16]\n"
                 "  writes the MPEG-4 video elementary stream of the recording FILE to OUT.m4v\n"
                 "  and, with --pcm, its speech as raw signed 16-bit 8 kHz mono samples\n");
}

// An output written under a temporary name in the same folder and renamed into place
// by Commit; dropped (temporary removed) otherwise.
class AtomicOutput {
public:
    explicit AtomicOutput(std::string path) : m_path(std::move(path)) {}
    ~AtomicOutput() { Discard(); }
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    bool Open()
    {
        m_temp = m_path + ".partXXXXXX";
        const int fd = mkstemp(m_temp.data());
        if (fd < 0) {
            m_temp.clear();
            return Fail("cannot create");
        }
        // mkstemp makes the file private; give it the permissions a plain create would.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        m_file = fdopen(fd, "wb");
        if (!m_file) {
            close(fd);
            return Fail("cannot create");
        }
        return true;
    }

    bool Write(const uint8_t* bytes, size_t n)
    {
        if (n && std::fwrite(bytes, 1, n, m_file) != n)
            return Fail("cannot write");
        m_bytes += n;
        return true;
    }

    bool Commit()
    {
        FILE* f = m_file;
        m_file = nullptr;
        if (std::fflush(f) != 0 || fsync(fileno(f)) != 0) {
            std::fclose(f);
            return Fail("cannot write");
        }
        if (std::fclose(f) != 0)
            return Fail("cannot write");
        if (std::rename(m_temp.c_str(), m_path.c_str()) != 0)
            return Fail("cannot rename the finished output to");
        m_temp.clear();
        return true;
    }

    void Discard()
    {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
        if (!m_temp.empty())
            std::remove(m_temp.c_str());
        m_temp.clear();
    }

    uint64_t Bytes() const { return m_bytes; }
    const std::string& Path() const { return m_path; }

private:
    bool Fail(const char* what)
    {
        std::fprintf(stderr, "mp4demux: %s %s: %s\n", what, m_path.c_str(), std::strerror(errno));
        return false;
    }

    std::string m_path;
    std::string m_temp;
    FILE* m_file = nullptr;
    uint64_t m_bytes = 0;
};

// Moves everything queued to the output; false on a write error.
bool DrainTo(RingBuffer& queue, AtomicOutput* out, uint8_t* buffer, int32_t bufferBytes)
{
    for (;;) {
        int32_t taken = 0;
        queue.Read(buffer, bufferBytes, &taken);
        if (taken == 0)
            return true;
        if (out && !out->Write(buffer, size_t(taken)))
            return false;
    }
}

struct Arguments {
    std::string input, video, pcm;
};

bool ParseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--video-es" || a == "--pcm") && i + 1 < argc) {
            std::string& target = a == "--video-es" ? args.video : args.pcm;
            if (!target.empty())
                return false;
            target = argv[++i];
            if (target.empty())
                return false;
        } else if (!a.empty() && a[0] != '-' && args.input.empty()) {
            args.input = a;
        } else {
            return false;
        }
    }
    return !args.input.empty() && !args.video.empty() && args.video != args.pcm;
}

} // namespace

static int ProgramMain(int argc, char** argv)
{
    Arguments args;
    if (!ParseArguments(argc, argv, args)) {
        Usage();
        return kExitUsage;
    }
    FILE* in = std::fopen(args.input.c_str(), "rb");
    if (!in) {
        std::fprintf(stderr, "mp4demux: cannot open %s: %s\n", args.input.c_str(), std::strerror(errno));
        return kExitFailed;
    }
    struct stat st {};
    if (fstat(fileno(in), &st) != 0 || S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "mp4demux: cannot read %s: %s\n", args.input.c_str(),
                     S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno));
        std::fclose(in);
        return kExitFailed;
    }

    AtomicOutput video(args.video);
    std::unique_ptr<AtomicOutput> pcm;
    if (!args.pcm.empty())
        pcm = std::make_unique<AtomicOutput>(args.pcm);
    if (!video.Open() || (pcm && !pcm->Open())) {
        std::fclose(in);
        return kExitFailed;
    }

    auto decoder = std::make_unique<StreamDecoder>();
    decoder->Init();
    constexpr int32_t kDrainBytes = 64 * 1024;
    auto drain = std::make_unique<uint8_t[]>(kDrainBytes);
    uint8_t block[kReadBytes];
    bool ok = true;
    for (;;) {
        const size_t n = std::fread(block, 1, sizeof block, in);
        if (n == 0)
            break;
        decoder->IntakeFile(block, uint32_t(n));
        ok = DrainTo(decoder->VideoQueue(), &video, drain.get(), kDrainBytes) &&
             DrainTo(decoder->AudioQueue(), pcm.get(), drain.get(), kDrainBytes);
        if (!ok)
            break;
    }
    if (ok && std::ferror(in)) {
        std::fprintf(stderr, "mp4demux: cannot read %s: %s\n", args.input.c_str(), std::strerror(errno));
        ok = false;
    }
    std::fclose(in);
    if (ok) {
        // The intake keeps up to one window's worth waiting for more; this is the end.
        decoder->DemultiplexRemaining(true);
        ok = DrainTo(decoder->VideoQueue(), &video, drain.get(), kDrainBytes) &&
             DrainTo(decoder->AudioQueue(), pcm.get(), drain.get(), kDrainBytes);
    }
    if (!ok || !video.Commit() || (pcm && !pcm->Commit()))
        return kExitFailed;

    std::printf("mp4demux: %s: video %llu bytes, %d pictures -> %s", args.input.c_str(),
                static_cast<unsigned long long>(video.Bytes()), decoder->GetFrameCount(), video.Path().c_str());
    if (pcm)
        std::printf("; speech %llu bytes, %llu frames -> %s", static_cast<unsigned long long>(pcm->Bytes()),
                    static_cast<unsigned long long>(pcm->Bytes() / 480), pcm->Path().c_str());
    std::printf("\n");
    return kExitOk;
}

int main(int argc, char** argv) { return tools::RunProgram("mp4demux", &ProgramMain, argc, argv); }
