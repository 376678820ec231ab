// Where the live connection goes: the server's address text taken apart without any
// allocation (IPv4 in every form inet_aton reads, IPv6 with or without brackets) or, for
// a host name, resolved
// on a thread of its own that the receive thread waits for only with a bound, so that
// a resolver that hangs never holds up a Stop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

namespace live {

// One address to try, with the server's port in it.
struct ServerAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = AF_UNSPEC;
};

// The address text as numbers: IPv4 as inet_aton reads it ("127.0.0.1", "127.1", one
// number "2130706433", hex and octal parts "0x7f.0.0.01"), or IPv6 ("::1", "[::1]").
// False for anything else (a host name).
bool ParseNumericAddress(const std::string& text, uint16_t port, ServerAddress* out);

// A host name's addresses, as the system's resolver answers (getaddrinfo): 0 with the
// addresses, or its EAI_* error. Runs on the resolver thread; replaced by tests.
using ResolveFunction = std::function<int(const std::string& name, std::vector<ServerAddress>* addresses)>;
int SystemResolve(const std::string& name, std::vector<ServerAddress>* addresses);

// What became of a resolution.
enum class Resolved {
    Found,     // `addresses` holds at least one
    NoName,    // no address for the text: not numeric, and the resolver knows none
    TimedOut,  // the resolver gave no answer within the bound
    Cancelled, // `stopRequested` answered true first
    NoThread,  // no resolver thread could be started, or no memory for the answer
};

// The addresses of the host name `name` (text that ParseNumericAddress does not take),
// each with `port`: resolved by `resolve` on a new thread, detached, which the caller
// waits for at most `boundMs`, asking `stopRequested` a few times a second; the thread
// ends by itself whenever the resolver returns, and its answer then goes unread.
Resolved ResolveName(const std::string& name, uint16_t port, uint32_t boundMs, const ResolveFunction& resolve,
                     const std::function<bool()>& stopRequested, std::vector<ServerAddress>* addresses);

} // namespace live
