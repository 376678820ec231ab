// SHA-256 by libavutil over the clip's bytes.
#include "tools/mp4export/ClipChecksum.h"

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/sha.h>
}

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

namespace mp4export {

// Hashes the descriptor's contents in pieces of 1 MiB and spells the 32-byte digest as 64
// lower-case hex digits, giving an empty string as soon as the setup or a read fails.
std::string ChecksumLine(int fd, const std::string& name)
{
    struct ShaFree {
        void operator()(AVSHA* sha) const { av_free(sha); }
    };
    std::unique_ptr<AVSHA, ShaFree> sha(av_sha_alloc());
    constexpr size_t kChunk = 1 << 20;
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
    if (!sha || av_sha_init(sha.get(), 256) < 0) {
        errno = ENOMEM;
        return {};
    }
    off_t at = 0;
    for (;;) {
        // pread takes its own position, so the clip is read from byte 0 wherever writing left the
        // descriptor, and that offset stays as it was.
        const ssize_t n = pread(fd, chunk.get(), kChunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        av_sha_update(sha.get(), chunk.get(), size_t(n));
        at += n;
    }
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string line;
    for (uint8_t b : digest) {
        // The high half goes first: 0xA7 gives "a", then "7".
        line += kHex[b >> 4];
        line += kHex[b & 15];
    }
    return line + "  " + name + "\n";
}

} // namespace mp4export
