// Streams as real sources deliver them, through every path that takes a stream in: the
// live intake over loopback TCP, file playback, mp4decode and mp4demux. Servers that
// answer short (the recording holds the short answers as they came), relays that split
// blocks, muxers that write one packet per picture, and recordings cut anywhere. Every
// path shows every picture the source did not damage, and the file paths agree.
#include "PlayerTestSupport.h"
#include "ScriptedServer.h"
#include "SimulatedClock.h"

#include <regex>
#include <set>

using namespace playertest;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t kBlock = 1024;
constexpr size_t kHeader = 16;

Bytes Generate(uint64_t ms, int quant, bool header, size_t maxVideoPacket = streamgen::kMaxPesPacketLength)
{
    streamgen::StreamSettings settings;
    settings.durationMs = ms;
    settings.video.quant = quant;
    settings.blockHeader = header;
    settings.mux.maxVideoPacketLength = maxVideoPacket;
    return test_support::WriteStream(settings);
}

// Where each picture lies in a generated stream: the first and the last byte of the
// packets that carry its VOP (from its start code up to the next one), as offsets in
// the stream. Read straight from the layout the generator writes (1024-byte blocks,
// each with or without a header; MPEG-2 packs and packets), not by the player's code.
struct PictureSpan {
    size_t first = 0, last = 0;
};

std::vector<PictureSpan> PictureSpans(const Bytes& stream, bool headers)
{
    // The program stream without the block headers, and where each of its bytes lies.
    Bytes ps;
    std::vector<size_t> at;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (headers && i % kBlock < kHeader)
            continue;
        ps.push_back(stream[i]);
        at.push_back(i);
    }
    // The video elementary stream, and the packet each of its bytes came in.
    struct Packet {
        size_t first, last;
    };
    std::vector<Packet> packets;
    Bytes es;
    std::vector<size_t> packetOf;
    for (size_t i = 0; i + 6 <= ps.size();) {
        if (ps[i] != 0 || ps[i + 1] != 0 || ps[i + 2] != 1) {
            ++i;
            continue;
        }
        const uint8_t code = ps[i + 3];
        size_t size = 6 + ((size_t(ps[i + 4]) << 8) | ps[i + 5]);
        if (code == 0xBA)
            size = 14 + (ps[i + 13] & 7);
        else if (code == 0xB9)
            size = 4;
        if (i + size > ps.size())
            break;
        if (code == 0xE0) {
            packets.push_back({at[i], at[i + size - 1]});
            for (size_t b = i + 9 + ps[i + 8]; b < i + size; ++b) {
                es.push_back(ps[b]);
                packetOf.push_back(packets.size() - 1);
            }
        }
        i += size;
    }
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6)
            starts.push_back(i);
    std::vector<PictureSpan> spans;
    for (size_t k = 0; k < starts.size(); ++k) {
        // The VOP ends at the next start code (the next VOP's, or the headers before it).
        size_t end = starts[k] + 4;
        while (end + 3 <= es.size() && !(es[end] == 0 && es[end + 1] == 0 && es[end + 2] == 1))
            ++end;
        if (end + 3 > es.size())
            end = es.size();
        spans.push_back({packets[packetOf[starts[k]]].first, packets[packetOf[end - 1]].last});
    }
    return spans;
}

// What a source made of a generated stream: the answers it gave (the recording is
// their bytes, as they came), the ranges of the stream that never came, and the point
// from which nothing came (a cut).
struct Delivery {
    Bytes recording;
    std::vector<size_t> answers;
    std::vector<std::pair<size_t, size_t>> lost; // [from, to) in the generated stream
    size_t cut = SIZE_MAX;
    bool live = true; // a live source (a cut file is no live stream)
};

// Every `every`-th answer is `keep` bytes of its 1024, the rest never sent.
Delivery ShortAnswers(const Bytes& stream, size_t every, size_t keep)
{
    Delivery d;
    for (size_t b = 0; b * kBlock < stream.size(); ++b) {
        const size_t size = std::min(kBlock, stream.size() - b * kBlock);
        const size_t sent = (b + 1) % every == 0 ? std::min(keep, size) : size;
        d.recording.insert(d.recording.end(), stream.begin() + long(b * kBlock),
                           stream.begin() + long(b * kBlock + sent));
        d.answers.push_back(sent);
        if (sent < size)
            d.lost.emplace_back(b * kBlock + sent, b * kBlock + size);
    }
    return d;
}

// Every byte, every `every`-th block in two answers of `first` and the rest.
Delivery SplitBlocks(const Bytes& stream, size_t every, size_t first)
{
    Delivery d;
    d.recording = stream;
    for (size_t b = 0; b * kBlock < stream.size(); ++b) {
        const size_t size = std::min(kBlock, stream.size() - b * kBlock);
        if ((b + 1) % every == 0 && size > first) {
            d.answers.push_back(first);
            d.answers.push_back(size - first);
        } else {
            d.answers.push_back(size);
        }
    }
    return d;
}

Delivery Cut(const Bytes& stream, size_t cut)
{
    Delivery d;
    d.recording.assign(stream.begin(), stream.begin() + long(cut));
    d.cut = cut;
    d.live = false;
    return d;
}

struct RealWorldCase {
    const char* name;
    std::function<Bytes()> generate;
    bool headers;
    std::function<Delivery(const Bytes&)> deliver;
    bool cut = false; // a recording cut short: no live stream
};

void PrintTo(const RealWorldCase& c, std::ostream* os) { *os << c.name; }

// The generated streams, made once each.
const Bytes& Light(bool headers)
{
    static const Bytes with = Generate(12000, 8, true);
    static const Bytes without = Generate(12000, 8, false);
    return headers ? with : without;
}

// Ten seconds at the camera's quantiser, as mkstream writes it by default.
const Bytes& Camera()
{
    static const Bytes bytes = Generate(10000, 4, true);
    return bytes;
}

// A busy scene in one packet per picture: most pictures far beyond 8 KB.
const Bytes& BusyOnePacketPerPicture()
{
    static const Bytes bytes = Generate(6000, 1, true, 65535);
    return bytes;
}

// A cut `back` bytes before the end, or `into` bytes into the packet that begins
// picture `picture` (found in the stream itself).
std::function<Delivery(const Bytes&)> CutBack(size_t back)
{
    return [back](const Bytes& s) { return Cut(s, s.size() - back); };
}

std::function<Delivery(const Bytes&)> CutIntoPicture(size_t picture, size_t into, bool headers)
{
    return [=](const Bytes& s) { return Cut(s, PictureSpans(s, headers).at(picture).first + into); };
}

const RealWorldCase kCases[] = {
    {"ShortAnswerEvery100Blocks", [] { return Light(true); }, true,
     [](const Bytes& s) { return ShortAnswers(s, 100, 600); }},
    {"ShortAnswerEvery80BlocksWithoutHeaders", [] { return Light(false); }, false,
     [](const Bytes& s) { return ShortAnswers(s, 80, 300); }},
    {"RelaySplitsEvery50thBlock", [] { return Light(true); }, true,
     [](const Bytes& s) { return SplitBlocks(s, 50, 600); }},
    {"RelaySplitsEveryBlockInThree", [] { return Light(true); }, true,
     [](const Bytes& s) {
         Delivery d = SplitBlocks(s, 1, 3);
         for (size_t i = 1; i < d.answers.size(); i += 2)
             if (d.answers[i] > 700) {
                 d.answers.insert(d.answers.begin() + long(i) + 1, d.answers[i] - 700);
                 d.answers[i] = 700;
             }
         return d;
     }},
    {"OnePacketPerBusyPicture", BusyOnePacketPerPicture, true, [](const Bytes& s) { return SplitBlocks(s, 1, 1024); }},
    {"CutOneByteShort", Camera, true, CutBack(1), true},
    {"CutInsideTheLastBlock", [] { return Light(true); }, true, CutBack(700), true},
    {"CutInsideAPicturesPacket", [] { return Light(true); }, true, CutIntoPicture(200, 900, true), true},
    {"CutRightAfterAPicture", [] { return Light(true); }, true,
     [](const Bytes& s) { return Cut(s, PictureSpans(s, true).at(150).last + 1); }, true},
    {"CutOtherMuxer411PastABlock", [] { return Light(false); }, false,
     [](const Bytes& s) { return Cut(s, (s.size() / 2) / 512 * 512 + 411); }, true},
    {"CutBusyPictureInOnePacket", BusyOnePacketPerPicture, true, CutIntoPicture(100, 20000, true), true},
};

// The pictures a delivery left whole: none of the bytes of their packets lost or cut.
std::vector<uint32_t> WholePictures(const std::vector<PictureSpan>& spans, const Delivery& d)
{
    std::vector<uint32_t> whole;
    for (uint32_t k = 0; k < spans.size(); ++k) {
        bool damaged = spans[k].last >= d.cut;
        for (const auto& [from, to] : d.lost)
            damaged = damaged || (from <= spans[k].last && to > spans[k].first);
        if (!damaged)
            whole.push_back(k);
    }
    return whole;
}

// The frame numbers of the pictures shown, in order (-1: no stamp could be read).
using Frames = std::vector<int64_t>;

// Every whole picture is among those shown, in order, and nothing is shown twice or
// comes from nowhere; a damaged picture may be shown or not (and what comes after it
// until the next I-VOP may carry an unreadable stamp).
void ExpectEveryWholePicture(const Frames& shown, const std::vector<uint32_t>& whole, size_t total)
{
    std::set<int64_t> seen;
    int64_t previous = -1;
    size_t unreadable = 0;
    for (const int64_t f : shown) {
        if (f < 0) {
            ++unreadable;
            continue;
        }
        EXPECT_GT(f, previous) << "pictures in order, none twice";
        EXPECT_LT(f, int64_t(total));
        previous = f;
        seen.insert(f);
    }
    EXPECT_LE(shown.size(), total);
    size_t missing = 0;
    for (const uint32_t k : whole)
        missing += seen.count(k) == 0 ? 1 : 0;
    std::string missed;
    for (const uint32_t k : whole)
        if (seen.count(k) == 0)
            missed += " " + std::to_string(k);
    EXPECT_LE(missing, unreadable) << shown.size() << " shown of " << total << ", " << whole.size()
                                   << " whole; not seen:" << missed;
    EXPECT_GE(shown.size(), whole.size());
}

std::string Bin(const char* program)
{
    const char* bin = std::getenv("MP4_TEST_BIN");
    return std::string(bin ? bin : "build/bin") + "/" + program;
}

class RealWorldStreams : public testing::TestWithParam<RealWorldCase> {
protected:
    void SetUp() override
    {
        StartHeadless();
        const RealWorldCase& c = GetParam();
        stream = c.generate();
        ASSERT_FALSE(stream.empty());
        spans = PictureSpans(stream, c.headers);
        ASSERT_GT(spans.size(), 100u);
        delivery = c.deliver(stream);
        whole = WholePictures(spans, delivery);
        path = scratch.File("recording.dat");
        ASSERT_TRUE(WriteFile(path, delivery.recording));
    }

    // The pictures file playback shows, on a running simulated clock, to the end.
    Frames PlayFile()
    {
        PlayerRig rig;
        SimulatedClock clock(true);
        EXPECT_TRUE(rig.created);
        Mp4PlayerTestAccess::SetClock(rig.player, clock.Get());
        rig.log.SetClock(clock.Get());
        EXPECT_GT(rig.player.LoadFile(path.c_str()), 0u);
        // At the end the thread keeps looking at the file, so the time runs on while
        // nothing more is shown; a second of that is well past the end's quiet time.
        for (int i = 0; i < 1000; ++i) {
            const size_t count = rig.log.Count();
            if (!clock.WaitUntil(clock.Now() + 1000) || rig.log.Count() == count)
                break;
        }
        rig.player.Stop();
        Frames frames;
        for (const PictureLog::Entry& e : rig.log.Entries())
            frames.push_back(e.frame);
        return frames;
    }

    // The pictures the live intake shows of the answers, given one per request, up to
    // picture `last` (or `most` pictures, should its stamp not be readable).
    Frames PlayLive(uint32_t last, size_t most)
    {
        // The player's own clock: the once-a-minute resynchronisation of the live
        // intake must not come into a stream of seconds.
        PlayerRig rig;
        EXPECT_TRUE(rig.created);
        ScriptedServer server;
        ScriptedServer::Script script;
        script.stream = delivery.recording;
        script.answers = delivery.answers;
        script.checkPendingFor = 0;
        EXPECT_TRUE(server.Start(script));
        EXPECT_EQ(rig.player.Connect("127.0.0.1", server.Port()), 1);
        const bool reached = WaitFor(
            [&] {
                const auto entries = rig.log.Entries();
                return entries.size() >= most || std::any_of(entries.begin(), entries.end(),
                                                             [&](const auto& e) { return e.frame >= int64_t(last); });
            },
            kPatienceMs);
        EXPECT_TRUE(reached) << rig.log.Count() << " shown, waiting for picture " << last;
        rig.player.Stop();
        server.Stop();
        Frames frames;
        for (const PictureLog::Entry& e : rig.log.Entries())
            frames.push_back(e.frame);
        return frames;
    }

    // The pictures mp4decode writes.
    Frames Decode()
    {
        const std::string out = scratch.File("pictures.bgra");
        const test_support::ShellRun run = test_support::RunShell(Bin("mp4decode") + " " + path + " --bgra " + out);
        EXPECT_EQ(run.exitCode, 0);
        Frames frames;
        FILE* f = std::fopen(out.c_str(), "rb");
        if (!f)
            return frames;
        std::vector<uint8_t> picture(kPictureBytes);
        while (std::fread(picture.data(), 1, picture.size(), f) == picture.size()) {
            streamgen::FrameStamp stamp;
            frames.push_back(streamgen::ReadFrameStamp(picture.data(), stamp) ? int64_t(stamp.frameNumber) : -1);
        }
        std::fclose(f);
        return frames;
    }

    // The pictures mp4demux says it extracted.
    long Demux()
    {
        const std::string out = scratch.File("video.m4v");
        const test_support::ShellRun run = test_support::RunShell(Bin("mp4demux") + " " + path + " --video-es " + out);
        EXPECT_EQ(run.exitCode, 0);
        std::smatch m;
        if (!std::regex_search(run.out, m, std::regex(R"((\d+) pictures)")))
            return -1;
        return std::stol(m[1]);
    }

    ScratchDir scratch;
    Bytes stream;
    std::vector<PictureSpan> spans;
    Delivery delivery;
    std::vector<uint32_t> whole;
    std::string path;
};

// The live sources: a cut recording is no live stream.
class RealWorldLiveStreams : public RealWorldStreams {};

TEST_P(RealWorldLiveStreams, LiveIntakeShowsEveryWholePicture)
{
    ASSERT_TRUE(delivery.live);
    // The default live mode takes the stream apart once more than a window's worth has
    // come and shows a picture once the next one's start code has, so the pictures of
    // the stream's last bytes may wait for more that never comes: they are left out.
    size_t lost = 0;
    for (const auto& [from, to] : delivery.lost)
        lost += to - from;
    const size_t horizon = stream.size() - lost - 2 * (StreamDecoder::kWindowBytes + kBlock);
    std::vector<uint32_t> expected;
    for (const uint32_t k : whole)
        if (spans[k].last < horizon)
            expected.push_back(k);
    // The last of them needs the next one's start code, which may wait too.
    expected.pop_back();
    const uint32_t reach = expected.back() + 1;
    Frames shown;
    for (const int64_t f : PlayLive(expected.back(), reach))
        if (f < int64_t(reach))
            shown.push_back(f);
    ExpectEveryWholePicture(shown, expected, reach);
}

TEST_P(RealWorldStreams, FilePlaybackShowsEveryWholePicture)
{
    ExpectEveryWholePicture(PlayFile(), whole, spans.size());
}

TEST_P(RealWorldStreams, Mp4decodeShowsEveryWholePicture) { ExpectEveryWholePicture(Decode(), whole, spans.size()); }

// mp4demux extracts every picture whose start code came; at the end of a cut
// recording, that is exactly the pictures whole, which playback and mp4decode show.
TEST_P(RealWorldStreams, Mp4demuxAgreesWithPlayback)
{
    const long extracted = Demux();
    EXPECT_GE(extracted, long(whole.size()));
    EXPECT_LE(extracted, long(spans.size()));
    if (delivery.lost.empty()) {
        EXPECT_EQ(extracted, long(whole.size()));
        EXPECT_EQ(Decode().size(), whole.size());
    }
}

std::string CaseName(const testing::TestParamInfo<RealWorldCase>& p) { return p.param.name; }

std::vector<RealWorldCase> LiveCases()
{
    std::vector<RealWorldCase> live;
    for (const RealWorldCase& c : kCases)
        if (!c.cut)
            live.push_back(c);
    return live;
}

INSTANTIATE_TEST_SUITE_P(Cases, RealWorldStreams, testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Cases, RealWorldLiveStreams, testing::ValuesIn(LiveCases()), CaseName);

} // namespace
