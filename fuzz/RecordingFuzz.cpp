// Fuzz target for the recording's names and rotation. Names: RecordFileName with a
// directory and a clock of the input's choosing, calendar edges included. Rotation:
// the recording step (Mp4Player::RecordStep, run as the receive thread runs it) with
// StarRec's span, directory and threshold, a small file length and StopRec/StarRec
// calls at the input's choice, checked against a model of the rules: which reads open
// and close a file, every size warning and its wParam, and every byte written.
//
// Calls: recording::RecordFileName, Mp4Player::StarRec/StopRec, and through the
// library's test friend RecordStep, m_nRecordReadsPerFile and m_pRecordFile.
#include "PlayerFuzzSupport.h"

#include "player/Recording.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using fuzzplayer::Check;

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool More() const { return at < size; }
    uint32_t Byte() { return at < size ? data[at++] : 0u; }
    uint64_t U64()
    {
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v |= uint64_t{Byte()} << (8 * i);
        return v;
    }
};

// Spans and clocks: ordinary ones near zero and the edges of time_t and the calendar.
constexpr int64_t kEdges[8] = {0, 3600, -3600, INT32_MAX, 253402300799, 67767976233532799, LLONG_MIN, LLONG_MAX};

int64_t Edgy(uint64_t raw)
{
    const int64_t base = kEdges[raw & 7];
    const int64_t delta = static_cast<int16_t>(raw >> 3);
    if (delta > 0 && base > LLONG_MAX - delta)
        return base - delta;
    if (delta < 0 && base < LLONG_MIN - delta)
        return base - delta;
    return base + delta;
}

constexpr uint32_t kReadsPerFile[8] = {1, 2, 3, 7, 1024, 1025, 3000, 0x100000};
constexpr uint32_t kThresholds[8] = {0, 1, 299, 300, 301, 302, 303, 0xFFFFFFFF};
constexpr char kTail[] = "0_Z000000_1F.dat";

void CheckRecordName(const std::string& directory, int64_t clock)
{
    const std::time_t when = static_cast<std::time_t>(clock);
    const std::string name = recording::RecordFileName(directory, when);
    const bool slash = !directory.empty() && directory.back() == '/';
    const std::string head = slash ? directory : directory + "/";
    Check(name.compare(0, head.size(), head) == 0, "record name starts with the directory");
    Check(name.size() >= head.size() + sizeof kTail - 1 &&
              name.compare(name.size() - (sizeof kTail - 1), sizeof kTail - 1, kTail) == 0,
          "record name ends with the fixed texts");
    std::tm local{};
    if (localtime_r(&when, &local) == nullptr)
        return; // no calendar date: only the frame of the name is fixed
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    Check(name == head + stamp + kTail, "record name carries the local time");
}

// The recording rules, as the host and the receive thread see them.
struct Model {
    bool recording = false;
    bool open = false;
    bool directoryExists = true;
    uint32_t recorded = 0;
    uint32_t limit = 0;
    uint32_t readsPerFile = 1;
    uint64_t bytes = 0;
    std::vector<uintptr_t> warnings;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fuzzplayer::ScratchDir* scratch = new fuzzplayer::ScratchDir;
    fuzzplayer::PlayerRig& rig = fuzzplayer::Rig();
    Mp4Player& player = rig.player;
    Reader in{data, size};

    // Names first, with a directory of the input's bytes.
    const size_t dirWanted = in.Byte() % 24;
    const size_t dirBytes = std::min<size_t>(dirWanted, size - in.at);
    std::string directory(reinterpret_cast<const char*>(data) + in.at, dirBytes);
    directory.erase(std::remove(directory.begin(), directory.end(), '\0'), directory.end());
    in.at += dirBytes;
    CheckRecordName(directory, Edgy(in.U64()));

    // Rotation in the scratch folder.
    scratch->Clear();
    Model m;
    const uint32_t shape = in.Byte();
    m.readsPerFile = kReadsPerFile[shape & 7];
    Mp4PlayerTestAccess::SetRecordReadsPerFile(player, m.readsPerFile);
    auto folder = [&](uint32_t form) {
        m.directoryExists = form != 3;
        switch (form) {
        case 0:
            return scratch->path;
        case 1:
            return scratch->path + "/";
        case 2:
            return scratch->path + "//";
        default:
            return scratch->path + "/missing"; // never made: every open fails
        }
    };
    auto starRec = [&](uint32_t form) {
        const int64_t span = Edgy(in.U64());
        const uint32_t t = in.Byte();
        m.limit = t & 8 ? (t >> 4) * 100u : kThresholds[t & 7];
        player.StarRec(span, folder(form).c_str(), m.limit);
        m.recording = true;
        m.open = false;
    };
    starRec((shape >> 3) & 3);

    std::vector<uint8_t> block(1024);
    uint32_t recorded = 0; // the receive thread's count of reads in the current file
    for (int step = 0; step < 64 && in.More(); ++step) {
        const uint32_t op = in.Byte();
        const uint32_t arg = in.Byte();
        uint32_t reads = 1;
        size_t count = 1 + (arg * 4 + (op >> 3)) % 1024;
        switch (op & 7) {
        case 6:
            player.StopRec();
            m.recording = false;
            m.open = false;
            continue;
        case 7:
            starRec(arg & 3);
            continue;
        case 5: // a run of one-byte reads, to reach the next 1024 reads
            reads = 1 + arg * 8;
            count = 1;
            break;
        default:
            break;
        }
        for (uint32_t r = 0; r < reads; ++r) {
            std::fill_n(block.begin(), count, static_cast<uint8_t>(step));
            Mp4PlayerTestAccess::RecordStep(player, block.data(), count, &recorded);
            if (!m.recording) {
                m.open = false;
                continue;
            }
            if (!m.open) {
                m.recorded = 0;
                if (!m.directoryExists)
                    continue;
                m.open = true;
            }
            m.bytes += count;
            ++m.recorded;
            const uint32_t units = m.recorded / 1024;
            if (units + 300u >= m.limit)
                m.warnings.push_back(units);
            if (m.recorded % m.readsPerFile == 0)
                m.open = false;
        }
        Check(Mp4PlayerTestAccess::RecordFileOpen(player) == m.open, "a file is open exactly when the rules say");
        Check(Mp4PlayerTestAccess::Recording(player) == m.recording, "recording switched as asked");
        if (m.open)
            Check(recorded == m.recorded, "reads counted in the current file");
    }
    player.StopRec();
    Check(!Mp4PlayerTestAccess::RecordFileOpen(player), "StopRec closes the file");

    std::vector<uintptr_t> warnings;
    for (const auto& message : rig.host.TakeMessages())
        if (message.message == WM_PLAYER_RECORD_SIZE)
            warnings.push_back(message.wParam);
    Check(warnings == m.warnings, "size warnings as the threshold rule gives them");
    uint64_t bytes = 0;
    for (const std::string& name : scratch->Files()) {
        Check(name.size() > sizeof kTail - 1 &&
                  name.compare(name.size() - (sizeof kTail - 1), sizeof kTail - 1, kTail) == 0,
              "only recording files are made");
        bytes += scratch->Bytes(name);
    }
    Check(bytes == m.bytes, "every recorded byte is in the files");
    return 0;
}
