// mp4export: a clip of a recording, from one time to another, to a file that browsers,
// phones and editors play (MP4 with H.264 and AAC; Matroska for .mkv), or with --copy
// the camera's own pictures bit for bit. Beside the clip, OUT.sha256 in sha256sum's
// format. The outputs appear only once complete; Ctrl-C or a failure leaves nothing.
// SOURCE is a recording or a camera's folder of them.
//   mp4export SOURCE --out OUT [--from TIME] [--to TIME | --duration SECONDS]
//             [--copy] [--stamp] [--quiet] [--progress]
#include "export/ClipExport.h"
#include "export/FolderClipSource.h"
#include "export/RecordingFileSource.h"
#include "tools/RunProgram.h"
#include "tools/common/CommandLine.h"
#include "tools/common/SourceCheck.h"
#include "tools/common/TimeText.h"
#include "tools/mp4export/ClipChecksum.h"
#include "tools/common/ProgressBar.h"
#include "tools/output/OutputFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "mp4export";
using tools::kExitFailed;
constexpr long long kLongestSeconds = 100LL * 365 * 24 * 3600;

void PrintUsage(FILE* to)
{
    std::fputs("usage: mp4export SOURCE --out OUT [--from TIME] [--to TIME | --duration SECONDS]\n"
               "                 [--copy] [--stamp] [--quiet] [--progress]\n"
               "  writes the pictures of SOURCE (a recording, or a camera's folder of them)\n"
               "  from --from to --to (default: the first to the last) with their speech to\n"
               "  OUT: MP4 with H.264 and AAC, the index first, and OUT.sha256 beside it;\n"
               "  Matroska when OUT ends in .mkv, or is \"-\", a FIFO or a device (written as\n"
               "  it goes, without the checksum file); a gap in the range is cut out\n"
               "  TIME: \"YYYY-MM-DD HH:MM:SS\" in local time, or ISO 8601 with a T\n"
               "       (2027-01-03T14:32:05, 2027-01-03T13:32:05Z, 2027-01-03T14:32:05+01:00)\n"
               "  --copy      the camera's MPEG-4 pictures bit for bit, from the I-VOP at or\n"
               "              before --from (speech as AAC)\n"
               "  --stamp     the date and time burned into each picture\n"
               "  --quiet     no summary; --progress a progress line also when standard error\n"
               "              is not a terminal\n"
               "  a range with no recording in it, a source that cannot be read, a time that\n"
               "  cannot be read or an output that cannot be made: one line, exit code 1\n",
               to);
}

struct Arguments {
    std::string source, out;
    std::string from, to, duration;
    bool copy = false, stamp = false, quiet = false, progress = false, help = false;
};

// "" when the command line is good, else what is wrong with it.
std::string ParseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string* value = a == "--out"        ? &args.out
                             : a == "--from"     ? &args.from
                             : a == "--to"       ? &args.to
                             : a == "--duration" ? &args.duration
                                                 : nullptr;
        if (a == "--help" || a == "-h") {
            args.help = true;
            return "";
        } else if (value) {
            if (i + 1 >= argc)
                return a + " needs a value";
            if (!value->empty())
                return a + " given twice";
            *value = argv[++i];
            if (value->empty())
                return a + " needs a value";
        } else if (a == "--copy") {
            args.copy = true;
        } else if (a == "--stamp") {
            args.stamp = true;
        } else if (a == "--quiet") {
            args.quiet = true;
        } else if (a == "--progress") {
            args.progress = true;
        } else if (!a.empty() && a[0] != '-' && args.source.empty()) {
            args.source = a;
        } else {
            return "unknown argument: " + a;
        }
    }
    if (args.source.empty())
        return "no SOURCE given";
    if (args.out.empty())
        return "no --out given";
    if (!args.to.empty() && !args.duration.empty())
        return "--to and --duration exclude each other";
    if (args.copy && args.stamp)
        return "--stamp draws into the pictures, --copy keeps them as they are: not both";
    return "";
}

int Fail(const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
    return kExitFailed;
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

static int ProgramMain(int argc, char** argv)
{
    Arguments args;
    const std::string problem = ParseArguments(argc, argv, args);
    if (args.help) {
        PrintUsage(stdout);
        return 0;
    }
    if (!problem.empty())
        return tools::UsageError(kProgram, problem, &PrintUsage);

    clip::ExportSettings settings;
    settings.copy = args.copy;
    settings.stamp = args.stamp;
    if (!args.from.empty() && !tools::ParseTimeText(args.from, settings.fromMs))
        return Fail("cannot read the time --from \"" + args.from + "\" (YYYY-MM-DD HH:MM:SS or ISO 8601)");
    if (!args.to.empty() && !tools::ParseTimeText(args.to, settings.toMs))
        return Fail("cannot read the time --to \"" + args.to + "\" (YYYY-MM-DD HH:MM:SS or ISO 8601)");
    if (!args.duration.empty()) {
        long long seconds = 0;
        if (!tools::ParseWholeNumber(args.duration.c_str(), 1, kLongestSeconds, seconds, false))
            return Fail("cannot read the duration \"" + args.duration + "\" (whole seconds, 1 or more)");
        if (settings.fromMs == clip::kNoTime)
            return Fail("--duration counts from --from: give --from too");
        settings.toMs = settings.fromMs + seconds * 1000;
    }
    if (settings.fromMs != clip::kNoTime && settings.toMs != clip::kNoTime && settings.toMs <= settings.fromMs)
        return Fail("--to must come after --from");

    // The source is checked before any output is made.
    // A folder is a camera's: its recordings by time. A file is checked to hold one.
    struct stat st {};
    std::unique_ptr<clip::ClipSource> source;
    if (stat(args.source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        source = std::make_unique<clip::FolderClipSource>(args.source);
        std::vector<clip::SourceSpan> spans;
        std::string unreadable;
        if (!source->Spans(settings.fromMs, settings.toMs, spans, unreadable))
            return Fail(unreadable);
    } else {
        const tools::FileCheck check = tools::CheckRecording(args.source);
        if (check == tools::FileCheck::CannotOpen)
            return Fail("cannot open " + args.source + ": " + std::strerror(errno));
        if (check != tools::FileCheck::Ok)
            return Fail(args.source + ": " + tools::CheckWords(check));
        source = std::make_unique<clip::RecordingFileSource>(args.source);
    }

    InstallOutputCleanup();
    const bool toStdout = args.out == "-";
    OutputFile out(args.out);
    if (!out.Open())
        return Fail(out.Error());
    // Written as it goes (standard output, a FIFO, a device such as /dev/null), a clip
    // is Matroska, which needs no seeking back, unless the name asks for MP4 (refused).
    const bool mp4Asked = args.out.size() >= 4 && strcasecmp(args.out.c_str() + args.out.size() - 4, ".mp4") == 0;
    settings.container = out.InPlace() && !mp4Asked ? clip::Container::Matroska : clip::ContainerForName(args.out);
    // The sidecar only beside a file of its own (not a pipe, a device or standard output).
    std::unique_ptr<OutputFile> sums;
    if (!out.InPlace()) {
        sums = std::make_unique<OutputFile>(args.out + ".sha256");
        if (!sums->Open())
            return Fail(sums->Error());
    }

    const bool showProgress = !args.quiet && (args.progress || isatty(STDERR_FILENO));
    tools::ProgressBar bar(stderr);
    clip::ProgressFn progress;
    if (showProgress)
        progress = [&bar](const clip::ExportProgress& p) {
            bar.Update(p.doneMs, p.totalMs, p.pictures);
            return true;
        };
    clip::ExportSummary summary;
    std::string error;
    const int fd = fileno(out.Stream());
    // A temporary file can be read back (MP4 puts its index first that way); a target
    // written in place is written as it goes.
    const clip::ExportResult result =
        clip::ExportClip(*source, settings, fd, !out.InPlace(), progress, &summary, error);
    if (showProgress)
        bar.Clear();
    switch (result) {
    case clip::ExportResult::Done:
        break;
    case clip::ExportResult::NoPictures: {
        const std::string from =
            settings.fromMs == clip::kNoTime ? "the start" : clip::LocalTimeText(settings.fromMs, false);
        const std::string to = settings.toMs == clip::kNoTime ? "the end" : clip::LocalTimeText(settings.toMs, false);
        return Fail(args.source + ": no recording from " + from + " to " + to);
    }
    case clip::ExportResult::Cancelled:
    case clip::ExportResult::Failed:
        return Fail(error.empty() ? "the export failed" : error);
    }
    if (sums) {
        const std::string line = mp4export::ChecksumLine(fd, BaseName(args.out));
        if (line.empty())
            return Fail("cannot read the clip back for its checksum: " + std::string(std::strerror(errno)));
        if (!sums->Write(line.data(), line.size()))
            return Fail(sums->Error());
    }
    // Both complete before either takes its name, so a failure leaves neither.
    OutputFile* const outputs[] = {&out, sums.get()};
    for (OutputFile* o : outputs)
        if (o && !o->Finish())
            return Fail(o->Error());
    for (OutputFile* o : outputs)
        if (o && !o->Commit())
            return Fail(o->Error());
    if (!args.quiet) {
        FILE* to = toStdout ? stderr : stdout;
        std::fprintf(to, "%s: %s: %llu pictures, %lld.%03lld s from %s to %s", kProgram, args.source.c_str(),
                     static_cast<unsigned long long>(summary.pictures),
                     static_cast<long long>(summary.durationMs / 1000),
                     static_cast<long long>(summary.durationMs % 1000), clip::LocalTimeText(summary.firstMs).c_str(),
                     clip::LocalTimeText(summary.lastMs).c_str());
        if (summary.spans > 1)
            std::fprintf(to, " in %d spans", summary.spans);
        std::fprintf(to, " -> %s\n", args.out.c_str());
    }
    return 0;
}

int main(int argc, char** argv) { return tools::RunProgram(kProgram, &ProgramMain, argc, argv); }
