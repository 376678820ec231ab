// Arbitrary bytes through the stream tools' parsers: the block timer a server paces
// recordings with, the VOL and VOP readers, and a server connection's request reader.
#include "tools/mp4serve/ClientConnection.h"
#include "tools/streamgen/BlockTimer.h"
#include "tools/streamgen/Mpeg4Syntax.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Blocks as a server reads them from a file: due times never go backwards.
    streamgen::BlockTimer timer;
    uint64_t last = 0;
    uint8_t block[1024];
    for (size_t at = 0; at < size; at += sizeof block) {
        const size_t n = size - at < sizeof block ? size - at : sizeof block;
        std::memset(block, 0xFF, sizeof block);
        std::memcpy(block, data + at, n);
        if (n > 0 && (data[at] & 1))
            timer.Discontinuity();
        const uint64_t due = timer.DueMs(block, sizeof block);
        if (due < last)
            std::abort();
        last = due;
    }

    streamgen::VolInfo vol;
    if (streamgen::ParseVolHeader(data, size, vol) && vol.timeIncrementBits < 1)
        std::abort();
    const int type = streamgen::FirstVopCodingType(data, size);
    if (type < -1 || type > 3)
        std::abort();

    // The same bytes as a client's requests: whole requests are counted up to the first
    // four bytes that are not one, which end the connection.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return 0;
    fcntl(fds[1], F_SETFL, O_NONBLOCK);
    const size_t sent = size < 65536 ? size : 65536;
    if (sent > 0 && write(fds[0], data, sent) != static_cast<ssize_t>(sent)) {
        close(fds[0]);
        close(fds[1]);
        return 0;
    }
    mp4serve::ClientConnection connection(fds[1], "fuzz");
    std::string detail;
    const auto result = connection.ReadRequests(0, detail);
    size_t valid = 0;
    while (valid + 4 <= sent && std::memcmp(data + valid, mp4serve::kRequest, 4) == 0)
        valid += 4;
    if (connection.Pending() != valid / 4)
        std::abort();
    if ((result == mp4serve::ClientConnection::kReadBadRequest) != (valid + 4 <= sent))
        std::abort();
    close(fds[0]);
    return 0;
}
