// The network thread: one poll loop over the listening socket, the wake-up event and
// every client, with non-blocking sockets so that no client can hold up another.
#include "tools/mp4serve/VideoServer.h"

#include "tools/mp4serve/ClientConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mp4serve {

using streamgen::kBlockSize;

namespace {
// Answers each client's requests with blocks, either from one live feed shared by all or from a
// file source of the client's own. Start checks the options, opens the source and the sockets,
// then starts the feed and the network thread; Stop undoes this in an order that keeps the wake-up
// descriptor open while a thread may use it. Each pass of Run serves the clients, drops the dead
// ones, then polls until the earliest time any of them needs, and finally accepts and reads.
// Requests read in one pass are therefore answered in the next. The client list belongs to the
// network thread while it runs.
constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
constexpr size_t kShortAnswer = 600;
// Upper limit of one poll wait, so the loop looks at its clients at least once a second even when
// nothing happens.
constexpr int kIdlePollMs = 1000;
constexpr uint64_t kAcceptPauseMs = 100;

std::string PeerName(const sockaddr_in& address)
{
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}
} // namespace

// What the server knows of one connection. A client uses either sequence (shared feed) or the own
// fields, depending on PerClientSource. It usually ends in steps: inputEnded stops the reading,
// closing stops new answers, and dead lets Run remove it; destroying it closes the socket.
struct VideoServer::Client {
    Client(int fd, std::string peer) : connection(fd, std::move(peer)) {}
    ClientConnection connection;
    uint64_t answers = 0;
    bool stalled = false;
    bool inputEnded = false;     // no more requests read (its end or a bad one); those before are answered
    bool peerEnded = false;      // the client ended its side of the connection
    bool closing = false;        // close once the answers already queued have gone out
    bool dead = false;           // remove now
    uint64_t lastActivityMs = 0; // the last byte from it or answer to it
    // Shared live position: the next block to send.
    uint64_t sequence = 0;
    // Own position (from the start, or fast): the block read ahead and its time.
    std::unique_ptr<FileBlockSource> own;
    // One block is held ahead because its due time, or the end of the files, is known only after
    // reading it.
    uint8_t ownBlock[kBlockSize] = {};
    bool ownHas = false;
    uint64_t ownDueMs = 0;
    uint64_t startMs = 0;
};

VideoServer::VideoServer() = default;

VideoServer::~VideoServer() { Stop(); }

void VideoServer::Log(const std::string& line) const
{
    if (m_options.log)
        m_options.log(line);
    else
        std::fprintf(stderr, "mp4serve: %s\n", line.c_str());
}

// Milliseconds since Start on the steady clock, so a change of the wall clock cannot disturb due
// times or timeouts.
uint64_t VideoServer::NowMs() const
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_epoch).count());
}

void VideoServer::Wake()
{
    // An eventfd adds up what is written to it, so several wakes before the network thread runs
    // become a single one.
    const uint64_t one = 1;
    // A full counter already means "wake up"; nothing else can go wrong here.
    [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
}

ServerStats VideoServer::Stats() const
{
    // The counters are loaded one by one while the network thread may be changing them, so
    // together they need not show a single moment.
    ServerStats s;
    s.accepted = m_accepted.load();
    s.connected = m_connected.load();
    s.answers = m_answers.load();
    s.badRequests = m_badRequests.load();
    s.refused = m_refused.load();
    s.idleClosed = m_idleClosed.load();
    return s;
}

int VideoServer::Start(const ServerOptions& options)
{
    // Ends a server that is still running, so Start can be called again with new options.
    Stop();
    m_options = options;
    m_error.clear();
    // True when both sides are equal: generate with files given, or neither of the two. Exactly
    // one source must be chosen.
    if (options.generate == !options.files.empty()) {
        m_error = "serve either files or a generated stream";
        return kServerBadOptions;
    }
    if (options.generate && (options.fromStart || options.fast)) {
        m_error = "a generated stream is live only: no --from-start or --fast";
        return kServerBadOptions;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    if (inet_pton(AF_INET, options.bindAddress.c_str(), &address.sin_addr) != 1) {
        m_error = "not an IPv4 address: " + options.bindAddress;
        return kServerBadOptions;
    }

    // Sources: one shared live feed, or a check now that each client's own copy will open.
    if (PerClientSource()) {
        // Opened only to report a bad file now; AcceptClients opens a fresh source for each
        // client.
        FileBlockSource probe(options.files, options.loop);
        if (probe.Open() != kSourceBlock) {
            m_error = probe.Error();
            return kServerSourceFailed;
        }
    } else {
        m_feed = std::make_unique<LiveFeed>(options.backlogBlocks);
        if (options.generate) {
            // The feed must exist before the generator, which takes it as the clock it waits on.
            auto generator = std::make_unique<GeneratorBlockSource>(options.generator, *m_feed);
            const int opened = generator->Open();
            m_liveSource = std::move(generator);
            if (opened != kSourceBlock) {
                // Copied before Stop, which destroys the source that holds the text.
                m_error = m_liveSource->Error();
                Stop();
                return kServerSourceFailed;
            }
        } else {
            auto files = std::make_unique<FileBlockSource>(options.files, options.loop);
            const int opened = files->Open();
            m_liveSource = std::move(files);
            if (opened != kSourceBlock) {
                m_error = m_liveSource->Error();
                Stop();
                return kServerSourceFailed;
            }
        }
    }

    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_listenFd < 0 || m_wakeFd < 0) {
        m_error = std::string("cannot create sockets: ") + std::strerror(errno);
        Stop();
        return kServerSystemError;
    }
    const int on = 1;
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_listenFd, 128) != 0) {
        m_error = "cannot listen on " + options.bindAddress + ":" + std::to_string(options.port) + ": " +
                  std::strerror(errno);
        Stop();
        return kServerCannotListen;
    }
    // With port 0 the system has picked one; asking the socket gives Port() the real number.
    socklen_t length = sizeof address;
    getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);

    // The + 1 keeps seed 0 from giving state 0, which the shifts and xors in MakeGarbage would
    // never leave.
    m_random = options.seed * 0x9E3779B97F4A7C15ull + 1;
    m_epoch = std::chrono::steady_clock::now();
    m_acceptPausedUntil = 0;
    m_atLimit = false;
    m_stopping = false;
    m_finished = false;
    // Started after the eventfd and the flags are set, because its thread may call Wake and Log
    // straight away.
    if (m_feed)
        m_feed->Start(
            m_liveSource.get(), [this] { Wake(); }, [this](const std::string& line) { Log(line); });
    m_thread = std::thread([this] { Run(); });
    return kServerOk;
}

void VideoServer::Stop()
{
    // The feed first: it wakes the network thread through m_wakeFd, which must outlive it.
    if (m_feed)
        m_feed->Stop();
    // Set before Wake: the other way round, the network thread could wake, find it still false and
    // go back to waiting.
    m_stopping = true;
    if (m_thread.joinable()) {
        Wake();
        m_thread.join();
    }
    // The list may be touched here because the network thread has been joined or was never
    // started.
    m_clients.clear();
    m_connected = 0;
    // The feed holds a bare pointer to the source, so it goes first.
    m_feed.reset();
    m_liveSource.reset();
    // Closed only after the join, since the network thread polls both descriptors. The -1 makes a
    // second Stop skip them.
    if (m_listenFd >= 0) {
        close(m_listenFd);
        m_listenFd = -1;
    }
    if (m_wakeFd >= 0) {
        close(m_wakeFd);
        m_wakeFd = -1;
    }
}

// Fills the block with a xorshift generator, eight bytes a step, so the block size must be a
// multiple of 8. All clients share the state: the same seed repeats the bytes only if garbage
// blocks are asked for in the same order.
void VideoServer::MakeGarbage(uint8_t* block)
{
    for (size_t i = 0; i < kBlockSize; i += 8) {
        m_random ^= m_random << 13;
        m_random ^= m_random >> 7;
        m_random ^= m_random << 17;
        std::memcpy(block + i, &m_random, 8);
    }
}

void VideoServer::AcceptClients(uint64_t nowMs)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_listenFd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return;
            // Interrupted, or the client gave up before it was accepted; others may still be
            // queued.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Out of descriptors or memory: the listening socket would stay readable, so
            // stop looking at it for a moment rather than spin.
            Log(std::string("cannot accept a connection: ") + std::strerror(errno));
            m_acceptPausedUntil = nowMs + kAcceptPauseMs;
            return;
        }
        if (m_options.maxClients > 0 && m_clients.size() >= m_options.maxClients) {
            // Taken and closed rather than left in the backlog: the client learns at once.
            // Counted and told first, so that whoever sees the close sees them too.
            ++m_refused;
            // Logged once per stretch at the limit; Run clears the flag when a client is removed.
            if (!m_atLimit)
                Log("at the limit of " + std::to_string(m_options.maxClients) +
                    " connections: refusing new ones until one ends");
            m_atLimit = true;
            close(fd);
            continue;
        }
        const int on = 1;
        // Without this, TCP could hold back a small answer until earlier data is acknowledged.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        auto client = std::make_unique<Client>(fd, PeerName(peer));
        client->lastActivityMs = nowMs;
        ++m_accepted;
        if (PerClientSource()) {
            client->own = std::make_unique<FileBlockSource>(m_options.files, m_options.loop);
            // On failure the client is destroyed at the continue, which closes its socket. It
            // counts as accepted but not as connected.
            if (client->own->Open() != kSourceBlock) {
                Log("client " + client->connection.Peer() + ": " + client->own->Error() + ", closing");
                continue;
            }
            // Reads the first block ahead. If there is none, ownHas stays false and the next Serve
            // closes the client.
            const int got = client->own->Next(client->ownBlock, client->ownDueMs);
            client->ownHas = got == kSourceBlock;
            client->startMs = nowMs;
        } else {
            client->sequence = m_feed->Head(); // joins the live stream where it is now
        }
        Log("client " + client->connection.Peer() + " connected");
        m_clients.push_back(std::move(client));
        ++m_connected;
    }
}

// Fetches the client's next block and moves its position on. False means no block now: ended is
// set at the end of the stream, retryAtMs when a block of its own is not yet due. If neither is
// set, the shared feed has nothing new, and its next publish wakes the loop.
bool VideoServer::NextBlock(Client& c, uint64_t nowMs, uint8_t* block, uint64_t& retryAtMs, bool& ended)
{
    if (!PerClientSource()) {
        for (;;) {
            const int read = m_feed->Read(c.sequence, block);
            if (read == kLiveReady) {
                ++c.sequence;
                return true;
            }
            if (read == kLiveEnded)
                ended = true;
            if (read != kLiveGone)
                return false;
            // Too far behind for the blocks kept: carry on from the live point.
            const uint64_t head = m_feed->Head();
            Log("client " + c.connection.Peer() + " fell behind, skipping " + std::to_string(head - c.sequence) +
                " blocks");
            // A client at 100 with the head at 2000 skips 1900 blocks, then tries again from 2000.
            c.sequence = head;
        }
    }
    if (!c.ownHas) {
        ended = true;
        return false;
    }
    // Due times count from when the client joined: joined at 1000 with a block due at 40, it goes
    // out from 1040 on. With fast set, the time is ignored.
    if (!m_options.fast && nowMs < c.startMs + c.ownDueMs) {
        retryAtMs = c.startMs + c.ownDueMs;
        return false;
    }
    // Copied out first, because Next overwrites both the held block and its due time.
    std::memcpy(block, c.ownBlock, kBlockSize);
    const int got = c.own->Next(c.ownBlock, c.ownDueMs);
    if (got == kSourceError)
        Log("client " + c.connection.Peer() + ": " + c.own->Error());
    // An end or an error shows here one block early; the block just copied is still sent, and
    // Serve then closes the client.
    c.ownHas = got == kSourceBlock;
    return true;
}

void VideoServer::ReadFrom(Client& c, uint64_t nowMs)
{
    const uint64_t before = c.connection.Received();
    std::string detail;
    const auto result = c.connection.ReadRequests(nowMs, detail);
    // Compares bytes, not requests, so even part of a request counts as activity for the idle
    // timeout.
    if (c.connection.Received() != before)
        c.lastActivityMs = nowMs;
    switch (result) {
    case ClientConnection::kReadBadRequest:
        Log("client " + c.connection.Peer() + ": bad request " + detail + ", closing");
        ++m_badRequests;
        // Stops the reading but leaves peerEnded false, so Serve does not also log a disconnect.
        c.inputEnded = true;
        break;
    case ClientConnection::kReadClosed:
        // Its end of sending, maybe of reading too: what it asked for goes out while it can.
        c.inputEnded = c.peerEnded = true;
        break;
    case ClientConnection::kReadError:
        Log("client " + c.connection.Peer() + " disconnected after " + std::to_string(c.answers) + " blocks (" +
            detail + ")");
        c.dead = true;
        break;
    case ClientConnection::kReadOk:
        break;
    }
}

// Queues the answers that are owed, due and fit, then decides whether the connection should end,
// and lastly flushes. Flushing last means an answer queued here can leave in the same pass, and a
// closing client with nothing left to send is marked dead at once.
uint64_t VideoServer::Serve(Client& c, uint64_t nowMs)
{
    if (c.dead)
        return kNever;
    uint64_t retry = kNever;
    // Room for a whole block is checked before NextBlock, because that moves the position on and
    // the block could not be put back. The buffer holds eight blocks.
    while (!c.stalled && !c.closing && c.connection.Pending() > 0 && c.connection.OutputFree() >= kBlockSize) {
        // A request that came at 5000 with a delay of 200 is held until 5200. Those behind it are
        // not older, so the loop can stop here.
        if (m_options.delayMs > 0 && nowMs < c.connection.OldestRequestMs() + m_options.delayMs) {
            retry = c.connection.OldestRequestMs() + m_options.delayMs;
            break;
        }
        uint8_t block[kBlockSize];
        bool ended = false;
        uint64_t at = kNever;
        if (!NextBlock(c, nowMs, block, at, ended)) {
            retry = std::min(retry, at);
            break;
        }
        ++c.answers;
        size_t size = kBlockSize;
        // Answers count from 1, so a value of 3 hits the 3rd, 6th and 9th. If the short fault
        // falls on the same answer, its 600 bytes are random too.
        if (m_options.garbageEvery > 0 && c.answers % m_options.garbageEvery == 0)
            MakeGarbage(block);
        // The position has moved by a whole block, so the other 424 bytes are never sent to this
        // client.
        if (m_options.shortEvery > 0 && c.answers % m_options.shortEvery == 0)
            size = kShortAnswer;
        c.connection.QueueOutput(block, size);
        c.connection.AnswerTaken();
        c.lastActivityMs = nowMs;
        ++m_answers;
        if (m_options.closeAfter > 0 && c.answers >= m_options.closeAfter) {
            Log("client " + c.connection.Peer() + ": closing after " + std::to_string(c.answers) + " blocks");
            c.closing = true;
        }
        // Closing wins if both limits are reached together. A stalled client gets no new answers
        // and skips the end checks below, but queued bytes are still flushed and the idle timeout
        // still applies.
        if (m_options.stallAfter > 0 && c.answers >= m_options.stallAfter && !c.closing) {
            Log("client " + c.connection.Peer() + ": stalling after " + std::to_string(c.answers) + " blocks");
            c.stalled = true;
        }
    }
    // At the end of the stream the connection closes, whether or not more was asked for.
    if (!c.closing && !c.stalled) {
        // Ended is asked before Head: no block follows once it is set, so the head read after it
        // is final. A client still behind it stays open to ask for the rest.
        const bool ended = PerClientSource() ? !c.ownHas : (m_feed->Ended() && c.sequence >= m_feed->Head());
        if (ended) {
            Log("client " + c.connection.Peer() + ": end of the stream after " + std::to_string(c.answers) +
                " blocks, closing");
            c.closing = true;
        }
    }
    // Every request that came before the client's end or a bad request has its answer.
    if (c.inputEnded && !c.closing && !c.stalled && c.connection.Pending() == 0) {
        if (c.peerEnded)
            Log("client " + c.connection.Peer() + " disconnected after " + std::to_string(c.answers) + " blocks");
        c.closing = true;
    }
    std::string detail;
    if (!c.connection.Flush(detail)) {
        Log("client " + c.connection.Peer() + " disconnected after " + std::to_string(c.answers) + " blocks (" +
            detail + ")");
        c.dead = true;
        return kNever;
    }
    // With bytes still waiting the client stays, and Run polls it for POLLOUT until they are gone.
    if (c.closing && !c.connection.HasOutput())
        c.dead = true;
    return retry;
}

void VideoServer::Run()
{
    std::vector<pollfd> fds;
    while (!m_stopping.load()) {
        const uint64_t now = NowMs();
        uint64_t next = kNever;
        for (auto& c : m_clients) {
            next = std::min(next, Serve(*c, now));
            if (m_options.idleTimeoutMs == 0 || c->dead)
                continue;
            // Last active at 2000 with a timeout of 60000, a client is closed at the first pass
            // from 62000 on.
            const uint64_t deadline = c->lastActivityMs + m_options.idleTimeoutMs;
            if (now < deadline) {
                next = std::min(next, deadline);
                continue;
            }
            Log("client " + c->connection.Peer() + ": nothing sent or asked for in " +
                std::to_string(m_options.idleTimeoutMs) + " ms, closing");
            ++m_idleClosed;
            c->dead = true; // closed below, after the count and the line
        }
        const auto removed = std::remove_if(m_clients.begin(), m_clients.end(), [](const auto& c) { return c->dead; });
        if (removed != m_clients.end())
            m_atLimit = false;
        // Lowered before erase closes the sockets, so whoever sees a close also sees the new
        // count.
        m_connected -= static_cast<uint64_t>(m_clients.end() - removed);
        m_clients.erase(removed, m_clients.end());
        if (m_feed && m_feed->Ended() && m_clients.empty())
            m_finished = true;

        fds.clear();
        // Slots 0 and 1 are fixed and clients follow from 2 in list order, which the loop after
        // poll relies on.
        fds.push_back({m_wakeFd, POLLIN, 0});
        const bool accepting = now >= m_acceptPausedUntil;
        // poll ignores a negative descriptor, so the slot keeps its place while accepting is
        // paused.
        fds.push_back({accepting ? m_listenFd : -1, POLLIN, 0});
        for (const auto& c : m_clients) {
            short events = !c->inputEnded && c->connection.WantsInput() ? POLLIN : 0;
            // Asked for only while output waits; an idle socket is nearly always writable and
            // would make poll return at once.
            if (c->connection.HasOutput())
                events |= POLLOUT;
            fds.push_back({c->connection.Fd(), events, 0});
        }
        if (!accepting)
            next = std::min(next, m_acceptPausedUntil);
        // At 5000 with the next event at 5040 the wait is 40 ms; a time already past gives 0. The
        // cap also keeps the value within an int.
        const int timeout = next == kNever
                                ? kIdlePollMs
                                : static_cast<int>(std::min<uint64_t>(next > now ? next - now : 0, kIdlePollMs));
        const int ready = poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            Log(std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        // Read again because poll may have slept; arrival times and activity should not carry the
        // time from before the wait.
        const uint64_t after = NowMs();
        if (fds[0].revents & POLLIN) {
            // Reading resets the eventfd to zero. Left unread, it would stay readable and the loop
            // would spin.
            uint64_t count;
            [[maybe_unused]] const ssize_t drained = read(m_wakeFd, &count, sizeof count);
        }
        if (fds[1].revents & POLLIN)
            AcceptClients(after);
        // Clients accepted just now are not in fds; they are served on the next pass.
        for (size_t i = 2; i < fds.size(); ++i) {
            // The index still fits: removal happens before fds is built, and AcceptClients only
            // appends.
            Client& c = *m_clients[i - 2];
            const short revents = fds[i].revents;
            if ((revents & POLLERR) || ((revents & POLLHUP) && !(fds[i].events & POLLIN))) {
                // Nothing more can be read or sent (and a client that is not read now
                // cannot tell its end by reading).
                Log("client " + c.connection.Peer() + " disconnected after " + std::to_string(c.answers) + " blocks");
                c.dead = true;
            } else if (revents & (POLLIN | POLLHUP)) {
                ReadFrom(c, after);
            }
        }
    }
    m_clients.clear();
    m_connected = 0;
}

} // namespace mp4serve
