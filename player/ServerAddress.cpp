// Taking the server's address apart and resolving a host name with a bound.
#include "player/ServerAddress.h"

#include "platform/WriteSignals.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <netdb.h>
#include <netinet/in.h>
#include <system_error>
#include <thread>

namespace live {

namespace {

// How often a wait for the resolver looks at the stop request.
constexpr uint32_t kResolveSliceMs = 50;

// What the receive thread and the resolver thread share; whichever lets go last frees it.
struct Resolution {
    std::mutex lock;
    std::condition_variable answered;
    // --- protected by lock
    bool done = false;
    int error = 0;
    std::vector<ServerAddress> addresses;
};

void WithPort(ServerAddress* a, uint16_t port)
{
    if (a->family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&a->address)->sin_port = htons(port);
    else if (a->family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&a->address)->sin6_port = htons(port);
}

} // namespace

bool ParseNumericAddress(const std::string& text, uint16_t port, ServerAddress* out)
{
    *out = ServerAddress{};
    in_addr v4{};
    // inet_aton takes every form the classic inet_addr took, and tells 255.255.255.255
    // apart from an error.
    if (!text.empty() && ::inet_aton(text.c_str(), &v4) != 0) {
        auto* a = reinterpret_cast<sockaddr_in*>(&out->address);
        a->sin_family = AF_INET;
        a->sin_addr = v4;
        out->length = sizeof(sockaddr_in);
        out->family = AF_INET;
        WithPort(out, port);
        return true;
    }
    // Without the brackets, copied where no allocation is needed.
    const bool bracketed = text.size() > 2 && text.front() == '[' && text.back() == ']';
    const size_t from = bracketed ? 1 : 0;
    const size_t length = text.size() - 2 * from;
    char v6[INET6_ADDRSTRLEN + 1];
    if (length >= sizeof v6)
        return false;
    text.copy(v6, length, from);
    v6[length] = '\0';
    in6_addr six{};
    if (::inet_pton(AF_INET6, v6, &six) == 1) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&out->address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = six;
        out->length = sizeof(sockaddr_in6);
        out->family = AF_INET6;
        WithPort(out, port);
        return true;
    }
    return false;
}

int SystemResolve(const std::string& name, std::vector<ServerAddress>* addresses)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (error != 0)
        return error;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        ServerAddress one;
        std::memcpy(&one.address, a->ai_addr, a->ai_addrlen);
        one.length = a->ai_addrlen;
        one.family = a->ai_family;
        addresses->push_back(one);
    }
    ::freeaddrinfo(found);
    return addresses->empty() ? EAI_NONAME : 0;
}

Resolved ResolveName(const std::string& name, uint16_t port, uint32_t boundMs, const ResolveFunction& resolve,
                     const std::function<bool()>& stopRequested, std::vector<ServerAddress>* addresses)
{
    addresses->clear();
    if (name.empty())
        return Resolved::NoName;

    std::shared_ptr<Resolution> shared;
    try {
        shared = std::make_shared<Resolution>();
        std::thread([shared, name, resolve] {
            platform::BlockWriteSignalsInThisThread();
            std::vector<ServerAddress> found;
            int error = EAI_FAIL;
            try {
                error = resolve(name, &found);
            } catch (...) {
                error = EAI_MEMORY;
            }
            std::lock_guard<std::mutex> lock(shared->lock);
            shared->error = error;
            shared->addresses.swap(found);
            shared->done = true;
            shared->answered.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return Resolved::NoThread;
    } catch (const std::bad_alloc&) {
        return Resolved::NoThread;
    }

    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(shared->lock);
    while (!shared->done) {
        if (stopRequested())
            return Resolved::Cancelled;
        const auto waited =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        if (waited >= boundMs)
            return Resolved::TimedOut;
        const uint32_t left = boundMs - static_cast<uint32_t>(waited);
        shared->answered.wait_for(lock, std::chrono::milliseconds(std::min(left, kResolveSliceMs)));
    }
    if (shared->error != 0 || shared->addresses.empty())
        return Resolved::NoName;
    addresses->swap(shared->addresses);
    for (ServerAddress& a : *addresses)
        WithPort(&a, port);
    return Resolved::Found;
}

} // namespace live
