// Fuzz target for file playback: the input's bytes become a recorded file of one to
// three 10 KB units (the bytes from the start, then bytes that carry no stream
// structure, and a short last piece if asked), which one player loads
// and plays on the headless screen while the input's trailing bytes drive SetPos,
// SetPause, PlayOneFrame, SetColors and Stop (from the host, or from the position
// message's handler on the file thread). The file has a recording's name, so that the
// scan for its pictures' times runs beside the playback, a seek's included.
//
// Every position message and shown picture holds the file thread in its handler until
// the host has looked at it and, if the script says so, given its next command there;
// the other commands go in while the thread has nothing to report (paused, or at the
// end of the file). So the order of events is fixed by the input and checked against a
// model: each position message is the next 10 KB unit (or the one after a seek's
// target), none goes beyond the file, nothing is read while paused, a single step shows
// exactly one picture, playback reaches the end when nothing holds it, LoadFile gives
// the size minus one, and nothing happens after Stop.
#include "PlayerFuzzSupport.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

using fuzzplayer::Check;
using fuzzplayer::Fail;
using namespace std::chrono_literals;

namespace {

constexpr size_t kUnitBytes = 10 * 1024;
constexpr size_t kMaxPayload = 12 * 1024; // keeps each input's pictures few
constexpr size_t kMaxCommands = 8;
// Guards against a hang only; every wait ends on its event long before.
constexpr auto kGuard = 8s;

enum class Op : uint32_t {
    Seek = 0,
    Pause,
    Resume,
    Step,
    Colors,
    Speed,
    StopHost,    // Stop on the host's thread
    StopHandler, // Stop from the position message's handler (at a position message only)
    Count
};

struct Command {
    Op op;
    uint32_t arg;
};

// The file thread's reports, each held until the host acknowledges it.
class Rendezvous {
public:
    enum class Kind { Position, Shown };
    struct Event {
        Kind kind;
        uintptr_t wParam;
    };

    // File thread: reports and waits for the host; true when the host asks it to stop
    // the player itself.
    bool Report(Kind kind, uintptr_t wParam)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_reports;
        if (m_released) {
            // Not held, but kept for the host to check after Stop.
            if (kind == Kind::Position && m_unheld.size() < 64)
                m_unheld.push_back(wParam);
            return false;
        }
        m_event = {kind, wParam};
        m_posted = true;
        m_cond.notify_all();
        m_cond.wait(lock, [&] { return !m_posted || m_released; });
        const bool stop = m_stopSelf;
        m_stopSelf = false;
        return stop;
    }

    // Host: the next report, waiting up to the guard when `wait`.
    bool Next(Event* event, bool wait)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (wait && !m_cond.wait_for(lock, kGuard, [&] { return m_posted; }))
            Fail("the file thread reports again while nothing holds it");
        if (!m_posted)
            return false;
        *event = m_event;
        return true;
    }

    // Host: lets the file thread go on; when it is to stop the player itself, nothing
    // may hold it from then on.
    void Ack(bool stopSelf)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted = false;
        m_stopSelf = stopSelf;
        m_released = m_released || stopSelf;
        m_cond.notify_all();
    }

    // Host: from now on reports pass without waiting.
    void Release(bool released)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = released;
        m_posted = false;
        m_cond.notify_all();
    }

    size_t Reports()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_reports;
    }

    // Host: the position messages that went by without a hold since the last call.
    std::vector<uintptr_t> TakeUnheldPositions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<uintptr_t> out;
        out.swap(m_unheld);
        return out;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    Event m_event{};
    bool m_posted = false;
    bool m_stopSelf = false;
    bool m_released = true;
    size_t m_reports = 0;
    std::vector<uintptr_t> m_unheld;
};

Rendezvous& TheRendezvous()
{
    static Rendezvous* r = new Rendezvous;
    return *r;
}

Mp4Player* g_player = nullptr;

void OnShown(void*, const uint8_t* picture)
{
    Check(picture != nullptr, "a shown picture");
    TheRendezvous().Report(Rendezvous::Kind::Shown, 0);
}

void OnMessage(void*, uint32_t message, uintptr_t wParam)
{
    if (message != WM_PLAYER_POSITION)
        return;
    if (TheRendezvous().Report(Rendezvous::Kind::Position, wParam))
        g_player->Stop(); // a handler may stop the player; here it is the file thread
}

// SetPos as the player takes it: a negative position is the start, a large one the end.
long SeekTarget(uint32_t arg)
{
    switch (arg & 7) {
    case 5:
        return LONG_MAX;
    case 6:
        return LONG_MIN;
    case 7:
        return -1 - static_cast<long>(arg >> 3);
    default:
        return static_cast<long>(arg % 5); // 0..4: inside, at and past the end
    }
}

// What the host knows of the file thread.
struct Model {
    uintptr_t units = 1;
    uintptr_t last = 0; // last position message
    bool seekPending = false;
    uintptr_t seekTo = 0; // units
    bool paused = false;  // paused or about to pause
    bool stepArmed = false;
    bool atEnd = false;           // past the last position message: nothing more will be read
    bool lastWasPosition = false; // the block of that message may still show a picture
    bool stopped = false;
    size_t shownSinceStep = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static fuzzplayer::ScratchDir* scratch = new fuzzplayer::ScratchDir;
    static const bool hooked = [] {
        fuzzplayer::PlayerRig& rig = fuzzplayer::Rig();
        g_player = &rig.player;
        rig.host.SetHandler([](void* c, uint32_t m, uintptr_t w) { OnMessage(c, m, w); }, nullptr);
        return rig.player.SetPictureShownHook(&OnShown, nullptr) == 1;
    }();
    Check(hooked, "picture hook");
    Mp4Player& player = *g_player;
    Rendezvous& rv = TheRendezvous();

    const uint32_t flags = data[0];
    const size_t commands = std::min<size_t>(data[1] % (kMaxCommands + 1), (size - 2) / 2);
    const uint8_t* script = data + size - 2 * commands;
    const uint8_t* payload = data + 2;
    const size_t payloadBytes = std::min(kMaxPayload, size - 2 - 2 * commands);

    // The file: the payload from its start, then bytes without stream structure up to
    // a whole number of units, at least as many as the flags ask for.
    Model m;
    const bool tail = flags & 4;
    m.units = std::max<size_t>(1 + flags % 3, (payloadBytes + kUnitBytes - 1) / kUnitBytes);
    std::vector<uint8_t> file(m.units * kUnitBytes, 0xFF);
    std::copy_n(payload, payloadBytes, file.begin());
    if (tail) // a last piece shorter than a read, never decoded
        file.insert(file.end(), payload, payload + std::min<size_t>(payloadBytes, 1 + (flags >> 3) * 31));
    // Named as the recorder names its files, so that the pictures' times are found too
    // (at each seek as well).
    const std::string path = scratch->path + "/202407010800000_Z000000_1F.dat";
    FILE* out = std::fopen(path.c_str(), "wb");
    Check(out != nullptr && std::fwrite(file.data(), 1, file.size(), out) == file.size() && std::fclose(out) == 0,
          "file written");

    player.SetColors(128, 128, 128, 64);
    fuzzplayer::Rig().host.TakeMessages(); // the reports are checked as they come
    rv.Release(false);
    rv.TakeUnheldPositions();
    const unsigned long loaded = player.LoadFile(path.c_str());
    Check(loaded == file.size() - 1, "LoadFile gives the size minus one");

    size_t next = 0;
    bool stopHost = false;
    // Carries out command `c`; in a report's hold when `held` (then the event kind is
    // given), else while the thread has nothing to report. True when the file thread
    // is to stop the player itself.
    auto run = [&](const Command& c, bool held, Rendezvous::Kind kind) {
        switch (c.op) {
        case Op::Seek: {
            const long target = SeekTarget(c.arg);
            player.SetPos(target);
            const uintptr_t to = target < 0 ? 0 : static_cast<uintptr_t>(std::min<long>(target, 1000));
            m.seekPending = true;
            m.seekTo = to;
            m.atEnd = to >= m.units;
            break;
        }
        case Op::Pause:
            player.SetPause(1);
            m.paused = true;
            break;
        case Op::Resume:
            player.SetPause(0);
            m.paused = false;
            m.stepArmed = false;
            break;
        case Op::Step:
            player.PlayOneFrame();
            m.stepArmed = true;
            m.paused = false;
            m.shownSinceStep = 0;
            break;
        case Op::Colors:
            player.SetColors(static_cast<int>(c.arg), 255 - static_cast<int>(c.arg), static_cast<int>(c.arg * 3),
                             static_cast<int>(c.arg) - 64);
            break;
        case Op::Speed:
            player.SetSpeed(static_cast<int>(c.arg % 4) - 1);
            break;
        case Op::StopHandler:
            if (held && kind == Rendezvous::Kind::Position) {
                m.stopped = true;
                return true;
            }
            stopHost = true;
            break;
        case Op::StopHost:
            stopHost = true;
            break;
        case Op::Count:
            break;
        }
        (void)held;
        return false;
    };
    auto command = [&](size_t i) {
        return Command{static_cast<Op>(script[2 * i] % static_cast<uint32_t>(Op::Count)), script[2 * i + 1]};
    };

    while (!m.stopped && !stopHost) {
        // A report that came although none was due is looked at all the same.
        const bool reportsComing = !m.paused && !m.atEnd;
        Rendezvous::Event e{};
        if (!rv.Next(&e, reportsComing)) {
            if (next == commands)
                break;
            run(command(next++), false, Rendezvous::Kind::Position);
            continue;
        }
        if (e.kind == Rendezvous::Kind::Position) {
            Check(!m.paused, "nothing is read while paused");
            Check(e.wParam >= 1 && e.wParam <= m.units, "positions stay inside the file");
            const uintptr_t expected = m.seekPending ? m.seekTo + 1 : m.last + 1;
            Check(e.wParam == expected, "each position is the next unit, or the one after the seek");
            m.seekPending = false;
            m.last = e.wParam;
            m.atEnd = e.wParam == m.units;
            m.lastWasPosition = true;
        } else {
            // Paused, only the block of the last position message may still show a
            // picture; a single step shows exactly one.
            Check(!m.paused || m.lastWasPosition, "no picture while paused");
            m.lastWasPosition = false;
            if (m.stepArmed && !m.paused)
                Check(++m.shownSinceStep == 1, "a step shows one picture");
        }
        bool stopSelf = false;
        if (next < commands)
            stopSelf = run(command(next++), true, e.kind);
        // Right after a picture's hook the file thread pauses if a step is armed then
        // (a PlayOneFrame made in the hook included). A PlayOneFrame, or a SetPause(0)
        // while a step is armed, made from the host before the thread has looked would
        // be undone by it. So when a step is armed, or one is to be made next while the
        // thread has nothing more to report, the thread's pause is made to show: the step
        // is armed afresh with the pause cleared, and the host waits for the thread to
        // set it.
        bool threadPauses = false;
        if (e.kind == Rendezvous::Kind::Shown && !stopSelf) {
            // Colors and Speed, which the thread never reports, may come between.
            size_t ahead = next;
            while (ahead < commands && (command(ahead).op == Op::Colors || command(ahead).op == Op::Speed))
                ++ahead;
            const bool stepNext = ahead < commands && command(ahead).op == Op::Step && (m.paused || m.atEnd);
            if (m.stepArmed || stepNext) {
                player.PlayOneFrame();
                m.stepArmed = true;
                m.paused = true;
                threadPauses = true;
            }
        }
        rv.Ack(stopSelf);
        if (threadPauses) {
            // Wait for the thread's own pause before the next command, which would
            // otherwise race with it.
            const auto deadline = std::chrono::steady_clock::now() + kGuard;
            while (!Mp4PlayerTestAccess::Paused(player)) {
                Check(std::chrono::steady_clock::now() < deadline, "the file thread pauses after a step");
                std::this_thread::yield();
            }
        }
    }

    rv.Release(true);
    player.Stop();
    Check(player.GetState() == PlayState::Idle, "idle after Stop");
    // Between the last hold and the end of the thread it may still have read on.
    for (const uintptr_t w : rv.TakeUnheldPositions())
        Check(w >= 1 && w <= m.units, "positions stay inside the file");
    const size_t reports = rv.Reports();
    player.SetPause(0);
    player.SetPos(0);
    Check(rv.Reports() == reports && player.GetState() == PlayState::Idle, "nothing after Stop");
    return 0;
}
