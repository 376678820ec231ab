// Fuzz target for the player's live path end to end: a server in this process
// answers each four-byte request with the next piece of the input (whole 1024-byte
// blocks, or pieces of the input's chosen lengths), and one player connects to it and
// takes the bytes through its receive thread, intake, pacing thread and display
// (headless screen, null sound), recording them when the input asks. The input picks
// where playback ends: after everything was taken and the pictures queued were shown,
// after some answers, from the host's message handler on the receive thread, or by
// the server closing the connection. Checked: every request is the protocol's,
// Connect and Stop return, the player is idle after Stop and has closed its socket, no
// picture is shown after Stop returned, and a recording holds the bytes received in
// order (all of them when everything was taken).
#include "PlayerFuzzSupport.h"
#include "tests/support/Loopback.h"

#include "player/LiveSocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

using fuzzplayer::Check;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxPayload = 16 * 1024; // keeps each input's pictures few
constexpr uint8_t kRequest[4] = {0x39, 0x81, 0x00, 0x00};
// Guards against a hang only; every wait ends on its event long before.
constexpr auto kGuard = 8s;

enum class Ending : uint32_t {
    Drained = 0,  // all answers taken and k % 4 pictures shown (3: all that can be), then Stop
    AfterAnswers, // Stop once the server has sent k answers
    FromHandler,  // Stop from the recording warning's handler (receive thread), at the k-th
    ServerCloses, // the server closes after k answers; Stop meets the player's own
};

// One connection's server: answers, request checks, and what it saw.
class Server {
public:
    Server()
    {
        m_listen = test_support::ListenOnLoopback(8, SOCK_CLOEXEC | SOCK_NONBLOCK, m_port);
        Check(m_listen >= 0, "listening socket");
    }

    uint16_t Port() const { return m_port; }

    void Start(const std::vector<std::vector<uint8_t>>* answers, bool halfCloseAtEnd, size_t closeAfter)
    {
        m_answers = answers;
        m_halfCloseAtEnd = halfCloseAtEnd;
        m_closeAfter = closeAfter;
        m_sent = m_requests = m_requestsAfterEnd = m_bad = 0;
        m_bytesSent = 0;
        m_accepted = m_peerClosed = m_closed = false;
        m_hostDone = false;
        m_thread = std::thread([this] { Run(); });
    }

    // The host has stopped the player: the server ends once the player's side is seen
    // closed, and no connection is left waiting for the next input.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hostDone = true;
        }
        m_thread.join();
        for (;;) {
            const int stale = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (stale < 0)
                break;
            ::close(stale);
        }
    }

    // Waits until `done` holds for the server's counts.
    template <typename Predicate> bool WaitUntil(Predicate done)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, kGuard, [&] { return done(*this); });
    }

    size_t m_sent = 0;             // answers sent
    size_t m_requests = 0;         // whole requests taken
    size_t m_requestsAfterEnd = 0; // requests after the last answer
    size_t m_bad = 0;              // requests that were not the protocol's
    bool m_accepted = false;
    bool m_peerClosed = false; // the player closed its socket
    bool m_closed = false;     // this side closed the connection
    uint64_t m_bytesSent = 0;

private:
    void Note() { m_cond.notify_all(); }

    bool HostDone()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hostDone;
    }

    void Run()
    {
        int client = -1;
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        // Accept until the player connects, or until the host is done without it
        // (a Stop before the connection was made).
        while (client < 0) {
            pollfd p{m_listen, POLLIN, 0};
            ::poll(&p, 1, 5);
            client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0 && HostDone())
                return;
            Check(std::chrono::steady_clock::now() < deadline, "the player connects");
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_accepted = true;
            if (m_closeAfter == 0) {
                ::shutdown(client, SHUT_RDWR);
                m_closed = true;
            } else if (m_answers->empty() && m_halfCloseAtEnd) {
                ::shutdown(client, SHUT_WR);
            }
        }
        Note();
        std::chrono::steady_clock::time_point doneAt{};
        uint8_t request[4];
        size_t fill = 0;
        for (;;) {
            pollfd p{client, POLLIN, 0};
            ::poll(&p, 1, 5);
            const ssize_t n = ::recv(client, request + fill, sizeof request - fill, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_peerClosed = true;
                break;
            }
            if (n < 0) {
                // Once the host is done the player must have closed its socket.
                if (HostDone()) {
                    const auto now = std::chrono::steady_clock::now();
                    if (doneAt == std::chrono::steady_clock::time_point{})
                        doneAt = now;
                    Check(now - doneAt < kGuard, "the player closes its socket");
                }
                continue;
            }
            fill += static_cast<size_t>(n);
            if (fill < sizeof request)
                continue;
            fill = 0;
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_requests;
            if (std::memcmp(request, kRequest, 4) != 0)
                ++m_bad;
            if (m_closed) {
                continue;
            }
            if (m_sent >= m_answers->size() || m_sent >= m_closeAfter) {
                ++m_requestsAfterEnd;
                lock.unlock();
                Note();
                continue;
            }
            const std::vector<uint8_t>& answer = (*m_answers)[m_sent];
            lock.unlock();
            for (size_t at = 0; at < answer.size();) {
                const ssize_t w = ::send(client, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
                if (w <= 0)
                    break;
                at += static_cast<size_t>(w);
            }
            lock.lock();
            m_bytesSent += answer.size();
            ++m_sent;
            if (m_sent == m_closeAfter) {
                ::shutdown(client, SHUT_RDWR);
                m_closed = true;
            } else if (m_sent == m_answers->size() && m_halfCloseAtEnd) {
                // The player reads the end as reads of 0 bytes and asks on.
                ::shutdown(client, SHUT_WR);
            }
            lock.unlock();
            Note();
        }
        ::close(client);
        Note();
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    const std::vector<std::vector<uint8_t>>* m_answers = nullptr;
    bool m_halfCloseAtEnd = false;
    size_t m_closeAfter = SIZE_MAX;
    bool m_hostDone = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

// Pictures shown, and the warnings' handler that may stop the player.
struct Watch {
    std::mutex mutex;
    std::condition_variable cond;
    size_t shown = 0;
    size_t warnings = 0;
    size_t stopAtWarning = SIZE_MAX;
    bool stoppedInHandler = false;
    Mp4Player* player = nullptr;

    static void Shown(void* self, const uint8_t* picture)
    {
        auto* w = static_cast<Watch*>(self);
        Check(picture != nullptr, "a shown picture");
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            ++w->shown;
        }
        w->cond.notify_all();
    }

    static void Message(void* self, uint32_t message, uintptr_t)
    {
        auto* w = static_cast<Watch*>(self);
        if (message != WM_PLAYER_RECORD_SIZE)
            return;
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            stop = ++w->warnings == w->stopAtWarning;
        }
        if (!stop)
            return;
        // A handler may stop the player; here it runs on the receive thread.
        w->player->Stop();
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->stoppedInHandler = true;
        }
        w->cond.notify_all();
    }
};

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    static fuzzplayer::ScratchDir* scratch = new fuzzplayer::ScratchDir;
    static Server* server = new Server;
    static Watch* watch = [] {
        auto* w = new Watch;
        fuzzplayer::PlayerRig& rig = fuzzplayer::Rig();
        w->player = &rig.player;
        Check(rig.player.SetPictureShownHook(&Watch::Shown, w) == 1, "picture hook");
        rig.host.SetHandler(&Watch::Message, w);
        return w;
    }();
    fuzzplayer::PlayerRig& rig = fuzzplayer::Rig();
    Mp4Player& player = rig.player;

    const uint32_t flags = data[0];
    const size_t k = data[1];
    const uint32_t shape = data[2];
    const bool record = flags & 1;
    const bool colors = flags & 2;
    const bool uneven = flags & 4;
    const auto ending = static_cast<Ending>((flags >> 3) & 3);
    // The end of the answers as a closed sending side. Always when the pictures are
    // waited for: the player then goes on reading (0 bytes) and signalling, so that a
    // pacing thread that begins to wait only after the last data still starts.
    const bool halfClose = (flags & 32) || ending == Ending::Drained;
    data += 3;
    size -= 3;
    if (colors && size >= 4) {
        player.SetColors(data[0], data[1] * 2 - 128, data[2], data[3] - 64);
        data += 4;
        size -= 4;
    } else {
        player.SetColors(128, 128, 128, 64);
    }
    const size_t payload = std::min(size, kMaxPayload);

    // The answers: whole blocks, or for uneven inputs some pieces of other lengths.
    std::vector<std::vector<uint8_t>> answers;
    for (size_t at = 0, i = 0; at < payload; ++i) {
        size_t n = 1024;
        if (uneven && (shape >> (i % 8)) & 1)
            n = 1 + (data[(at * 7) % payload] * 4u) % 1024;
        n = std::min(n, payload - at);
        answers.emplace_back(data + at, data + at + n);
        at += n;
    }

    scratch->Clear();
    rig.host.TakeMessages();
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        watch->shown = 0;
        watch->warnings = 0;
        watch->stopAtWarning = ending == Ending::FromHandler ? k + 1 : SIZE_MAX;
        watch->stoppedInHandler = false;
    }
    if (record || ending == Ending::FromHandler)
        player.StarRec(0, scratch->path.c_str(), ending == Ending::FromHandler ? 0 : 0xFFFFFFFFu);
    else
        player.StopRec();

    const size_t closeAfter = ending == Ending::ServerCloses ? k : SIZE_MAX;
    server->Start(&answers, halfClose, closeAfter);
    Check(player.Connect("127.0.0.1", server->Port()) == 1, "Connect starts the threads");

    bool allTaken = false;
    switch (ending) {
    case Ending::Drained:
    case Ending::FromHandler: {
        // A request after the last answer: the player has taken every byte, since it
        // reads each answer whole (one send on loopback arrives as one piece) and
        // asks again only after the intake and the recording step of the read.
        // A player that stopped itself (from the handler) has closed its socket.
        bool peerGone = false;
        const bool taken = server->WaitUntil([&](const Server& s) {
            peerGone = s.m_peerClosed;
            return (s.m_sent == answers.size() && s.m_requestsAfterEnd >= 1) || peerGone;
        });
        std::unique_lock<std::mutex> lock(watch->mutex);
        if (watch->stoppedInHandler || ending == Ending::FromHandler)
            break;
        Check(taken && !peerGone, "the player takes every answer");
        // Then some pictures, or every one that can be shown (until fewer than two
        // start codes are queued). Each costs a picture period, hence the choice.
        const size_t want = (k & 3) == 3 ? SIZE_MAX : (k & 3);
        StreamDecoder& decoder = Mp4PlayerTestAccess::Decoder(player);
        const auto deadline = std::chrono::steady_clock::now() + kGuard;
        while (watch->shown < want && decoder.GetFrameCount() >= 2) {
            Check(std::chrono::steady_clock::now() < deadline, "the pacing thread shows what is queued");
            watch->cond.wait_for(lock, 2ms);
        }
        allTaken = true;
        break;
    }
    case Ending::AfterAnswers:
        Check(server->WaitUntil(
                  [&](const Server& s) { return s.m_sent >= std::min(k, answers.size()) || s.m_peerClosed; }),
              "the player asks for the answers");
        break;
    case Ending::ServerCloses:
        Check(server->WaitUntil(
                  [&](const Server& s) { return s.m_closed || s.m_sent == answers.size() || s.m_peerClosed; }),
              "the player asks until the server closes");
        break;
    }

    player.Stop();
    Check(player.GetState() == PlayState::Idle, "idle after Stop");
    size_t shownAtStop;
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        shownAtStop = watch->shown;
    }
    const int32_t exitCode = player.GetRecvExitCode();
    server->Finish();
    Check(server->m_bad == 0, "every request is the protocol's");
    Check(exitCode == 1 || (exitCode == live::kSocketNotConnected && server->m_sent == 0),
          "the receive thread's exit code");
    {
        std::lock_guard<std::mutex> lock(watch->mutex);
        Check(watch->shown == shownAtStop, "no picture after Stop");
    }

    if (record || ending == Ending::FromHandler) {
        std::vector<uint8_t> recorded;
        for (const std::string& name : scratch->Files()) {
            const std::vector<uint8_t> bytes = ReadAll(scratch->path + "/" + name);
            recorded.insert(recorded.end(), bytes.begin(), bytes.end());
        }
        Check(recorded.size() <= server->m_bytesSent && std::equal(recorded.begin(), recorded.end(), data),
              "the recording is the bytes received, in order");
        if (allTaken)
            Check(recorded.size() == server->m_bytesSent, "the recording holds every byte received");
    }
    return 0;
}
