// mp4serve: the video server program. Serves recordings (or a live encoded stream) to
// any number of players on TCP, one 1024-byte block per request.
#include "tools/common/CommandLine.h"
#include "tools/common/SourceCheck.h"
#include "tools/mp4serve/VideoServer.h"
#include "tools/RunProgram.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using tools::kExitFailed;
using tools::kExitUsage;

// Turns the command line into one ServerOptions, checks it, runs the video server and waits for
// its end. ProgramMain reads the arguments in order, then applies the rules between options, then
// has each recording checked, so the server starts only on input that passed all three. Stop
// signals are blocked before the start and collected by the main thread, which also polls whether
// the stream has ended. Both ways out of that wait stop the server and return 0.
void PrintUsage(FILE* to)
{
    std::fputs("usage: mp4serve [--bind ADDR] [--port P] (FILE... | --generate) [options]\n"
               "  --bind ADDR         IPv4 address to listen on (default 127.0.0.1)\n"
               "  --port P            TCP port (default 0: a free port, printed at start)\n"
               "  FILE...             recordings served one after the other\n"
               "  --generate          encode a live stream, pictures stamped with the wall clock\n"
               "  --from-start        each client from the files' start (default: one shared live position)\n"
               "  --fast              answer as fast as asked (each client from the start)\n"
               "  --loop              start the files over at their end\n"
               "  --stall-after N     after N blocks keep the connection but send nothing more\n"
               "  --close-after N     close the connection after N blocks\n"
               "  --short-every N     every Nth answer is 600 bytes\n"
               "  --garbage-every N   every Nth block is random bytes\n"
               "  --delay-ms D        each answer waits D ms after its request\n"
               "  --max-clients N     close further connections while N are open (default 256, 0: no limit)\n"
               "  --idle-timeout S    close a connection that sent nothing and got nothing for S seconds\n"
               "                      (default 60, 0: never)\n"
               "  with --generate:    --gop N, --quant Q | --kbps K, --no-audio, --no-header, --seed N\n",
               to);
}

// Hands PrintUsage over as a callback, which is why that function takes the stream to print to.
// The result is an exit code, so option checks can return it directly from ProgramMain.
int Usage(const std::string& problem) { return tools::UsageError("mp4serve", problem, PrintUsage); }

// Options take no sign: a count or a port.
bool ParseNumber(const char* text, long long min, long long max, long long& out)
{
    return tools::ParseWholeNumber(text, min, max, out, false);
}

} // namespace

static int ProgramMain(int argc, char** argv)
{
    mp4serve::ServerOptions options;
    // These record which options were seen, since the filled-in options can't tell a given value
    // from a default. They are judged only after the loop, so the order of the options doesn't
    // matter.
    bool quantGiven = false, kbpsGiven = false, generatorOption = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        long long value = 0;
        // Takes the next argument as the value of the current option and moves i past it, so the
        // loop doesn't read it again as a file. With no argument left it returns false before
        // touching argv, and the caller reports the same problem as for a bad number.
        auto number = [&](long long min, long long max) {
            return i + 1 < argc && ParseNumber(argv[++i], min, max, value);
        };
        // Help ends the run at once: options before it have already been checked, later ones are
        // not looked at.
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--bind") {
            if (i + 1 >= argc)
                return Usage("--bind needs an address");
            options.bindAddress = argv[++i];
        } else if (arg == "--port") {
            if (!number(0, 65535))
                return Usage("--port needs a number from 0 to 65535");
            options.port = static_cast<uint16_t>(value);
        } else if (arg == "--generate") {
            options.generate = true;
        } else if (arg == "--from-start") {
            options.fromStart = true;
        } else if (arg == "--fast") {
            options.fast = true;
        } else if (arg == "--loop") {
            options.loop = true;
        } else if (arg == "--stall-after" || arg == "--close-after" || arg == "--short-every" ||
                   arg == "--garbage-every") {
            // Zero is refused here, unlike for --max-clients and --idle-timeout, where 0 switches
            // the limit off.
            if (!number(1, 0xFFFFFFFFull))
                return Usage(arg + " needs a whole number of at least 1");
            // The chain of conditionals yields the chosen field itself, so the one assignment at
            // its end stores into it. The last field needs no test, because only --garbage-every
            // is left by then.
            const auto n = static_cast<uint32_t>(value);
            (arg == "--stall-after"   ? options.stallAfter
             : arg == "--close-after" ? options.closeAfter
             : arg == "--short-every" ? options.shortEvery
                                      : options.garbageEvery) = n;
        } else if (arg == "--delay-ms") {
            if (!number(0, 600000))
                return Usage("--delay-ms needs a number of milliseconds up to 600000");
            options.delayMs = static_cast<uint32_t>(value);
        } else if (arg == "--max-clients") {
            if (!number(0, 1000000))
                return Usage("--max-clients needs a whole number from 0 to 1000000");
            options.maxClients = static_cast<uint32_t>(value);
        } else if (arg == "--idle-timeout") {
            if (!number(0, 86400))
                return Usage("--idle-timeout needs a number of seconds from 0 to 86400");
            // Given in seconds, kept in milliseconds: the largest value, 86400, becomes 86400000,
            // which fits 32 bits.
            options.idleTimeoutMs = static_cast<uint32_t>(value * 1000);
        } else if (arg == "--gop") {
            if (!number(1, 10000))
                return Usage("--gop needs a whole number from 1 to 10000");
            options.generator.video.gop = static_cast<int>(value);
            generatorOption = true;
        } else if (arg == "--quant") {
            if (!number(1, 31))
                return Usage("--quant needs a whole number from 1 to 31");
            options.generator.video.quant = static_cast<int>(value);
            quantGiven = generatorOption = true;
        } else if (arg == "--kbps") {
            if (!number(1, 100000))
                return Usage("--kbps needs a whole number from 1 to 100000");
            options.generator.video.kbps = static_cast<int>(value);
            kbpsGiven = generatorOption = true;
        } else if (arg == "--no-audio") {
            options.generator.audio = false;
            generatorOption = true;
        } else if (arg == "--no-header") {
            options.generator.blockHeader = false;
            generatorOption = true;
        } else if (arg == "--seed") {
            if (!number(0, 0xFFFFFFFFull))
                return Usage("--seed needs a whole number from 0 to 4294967295");
            // Stored in two places, and generatorOption stays unset, so --seed is accepted with
            // recordings as well as with --generate.
            options.generator.seed = static_cast<uint32_t>(value);
            options.seed = value;
        } else if (!arg.empty() && arg[0] == '-') {
            // A lone "-" lands here too. A recording whose name begins with a dash can be given as
            // ./-name.
            return Usage("unknown option: " + arg);
        } else {
            options.files.push_back(arg);
        }
    }
    // True in both wrong cases: --generate together with files (true == true), and neither of them
    // (false == false).
    if (options.generate == !options.files.empty())
        return Usage("give either FILE... or --generate");
    if (quantGiven && kbpsGiven)
        return Usage("--quant and --kbps exclude each other");
    if (generatorOption && !options.generate)
        return Usage("--gop, --quant, --kbps, --no-audio and --no-header go with --generate");
    // --loop is not refused here, so it may be given with --generate.
    if (options.generate && (options.fromStart || options.fast))
        return Usage("a generated stream is live only: no --from-start or --fast");

    // A file that holds no recording would be served as a stream of nothing: refused
    // with the words mp4play and the export tools say about it.
    for (const std::string& file : options.files) {
        const tools::FileCheck check = tools::CheckRecording(file);
        if (check == tools::FileCheck::CannotOpen) {
            std::fprintf(stderr, "mp4serve: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
            return kExitFailed;
        }
        if (check != tools::FileCheck::Ok) {
            std::fprintf(stderr, "mp4serve: %s: %s\n", file.c_str(), tools::CheckWords(check));
            return kExitFailed;
        }
    }

    // Signals are taken by sigtimedwait below, not by handlers: every thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Must come before Start: a new thread inherits the signal mask of the thread that creates it.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Writing to a connection whose reader has gone then fails with EPIPE instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    mp4serve::VideoServer server;
    const int started = server.Start(options);
    if (started != mp4serve::kServerOk) {
        std::fprintf(stderr, "mp4serve: %s\n", server.Error().c_str());
        // Options that the server itself rejects give the same exit code as a usage error; any
        // other failed start gives the general one.
        return started == mp4serve::kServerBadOptions ? kExitUsage : kExitFailed;
    }
    // The port comes from the server, not the options, because --port 0 leaves the choice open
    // until the start.
    std::printf("mp4serve: listening on %s:%u\n", options.bindAddress.c_str(), static_cast<unsigned>(server.Port()));
    // Into a pipe or file, stdout is fully buffered, so without the flush a script waiting for the
    // port would not see this line while the server runs.
    std::fflush(stdout);

    const timespec tick{0, 200 * 1000 * 1000};
    for (;;) {
        siginfo_t info;
        // Returns -1 when 200 ms pass without a signal, which falls through to the check below.
        // The end of the stream is thus noticed within about one tick.
        const int signal = sigtimedwait(&signals, &info, &tick);
        if (signal == SIGINT || signal == SIGTERM) {
            std::fprintf(stderr, "mp4serve: stopping\n");
            break;
        }
        if (server.Finished()) {
            std::fprintf(stderr, "mp4serve: the stream has ended\n");
            break;
        }
    }
    server.Stop();
    return 0;
}

int main(int argc, char** argv) { return tools::RunProgram("mp4serve", &ProgramMain, argc, argv); }
