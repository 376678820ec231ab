// The slots of the temporary outputs, the signal handler that removes them, and its
// installation (InstallOutputCleanup, declared with the output files).
#include "tools/output/OutputCleanup.h"

#include "tools/output/OutputFile.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace output_cleanup {

namespace {

// The handler may only read what is already in place, so each path lives in a fixed
// slot that is published by its state (a lock-free atomic) after the path is written
// and withdrawn before it is reused.
constexpr int kSlots = 16; // the most any tool has open at once is four
constexpr size_t kSuffixBytes = 16;
constexpr int kNumberDigits = 6;
enum SlotState : int { kFree, kFilling, kArmedFile, kArmedFolder };
struct Slot {
    std::atomic<int> state{kFree};
    std::atomic<uint64_t> count{0}; // folders: the files that may exist
    char path[PATH_MAX];
    char suffix[kSuffixBytes];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slot states");
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the signal handler reads the folder counts");
Slot g_slots[kSlots];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Writes the name of file `n` of a folder slot after `at` (room for it is checked by
// the caller); returns the end. Only plain stores: called from the signal handler.
char* WriteNumberedName(char* at, uint64_t n, const char* suffix)
{
    char digits[24];
    int count = 0;
    do {
        digits[count++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (int pad = count; pad < kNumberDigits; ++pad)
        *at++ = '0';
    while (count > 0)
        *at++ = digits[--count];
    for (const char* s = suffix; *s != '\0'; ++s)
        *at++ = *s;
    *at = '\0';
    return at;
}

void RemoveFolder(const Slot& slot)
{
    const uint64_t count = slot.count.load(std::memory_order_acquire);
    char name[PATH_MAX + 48];
    size_t length = 0;
    while (slot.path[length] != '\0')
        ++length;
    std::memcpy(name, slot.path, length);
    name[length] = '/';
    for (uint64_t n = 1; n <= count; ++n) {
        WriteNumberedName(name + length + 1, n, slot.suffix);
        unlink(name);
    }
    rmdir(slot.path);
}

// Only async-signal-safe calls here: unlink, rmdir, sigaction, raise.
void OnCleanupSignal(int sig)
{
    const int saved = errno;
    for (Slot& slot : g_slots) {
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == kArmedFile)
            unlink(slot.path);
        else if (state == kArmedFolder)
            RemoveFolder(slot);
    }
    // Ended by the signal itself, so that the caller sees what stopped us. The signal is
    // blocked while this runs; the raise takes effect as the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
    errno = saved;
}

int Register(const std::string& path, const std::string& suffix, int armed)
{
    if (path.size() >= PATH_MAX || suffix.size() >= kSuffixBytes)
        return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            std::memcpy(g_slots[i].suffix, suffix.c_str(), suffix.size() + 1);
            g_slots[i].count.store(0, std::memory_order_relaxed);
            g_slots[i].state.store(armed, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

} // namespace

int RegisterFile(const std::string& path) { return Register(path, "", kArmedFile); }

int RegisterFolder(const std::string& path, const std::string& suffix) { return Register(path, suffix, kArmedFolder); }

void SetFolderCount(int slot, uint64_t count)
{
    if (slot >= 0 && slot < kSlots)
        g_slots[slot].count.store(count, std::memory_order_release);
}

void Unregister(int slot)
{
    if (slot >= 0 && slot < kSlots)
        g_slots[slot].state.store(kFree, std::memory_order_release);
}

std::string NumberedName(uint64_t n, const std::string& suffix)
{
    char name[48];
    const size_t room = sizeof name - 24; // the most digits a number has, and the end
    if (suffix.size() >= room)
        return {};
    WriteNumberedName(name, n, suffix.c_str());
    return name;
}

BlockSignals::BlockSignals()
{
    sigset_t cleanupSignals;
    sigemptyset(&cleanupSignals);
    for (const int sig : kCleanupSignals)
        sigaddset(&cleanupSignals, sig);
    m_blocked = pthread_sigmask(SIG_BLOCK, &cleanupSignals, &m_previous) == 0;
}

void BlockSignals::Release()
{
    if (m_blocked)
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    m_blocked = false;
}

} // namespace output_cleanup

void InstallOutputCleanup()
{
    for (const int sig : output_cleanup::kCleanupSignals) {
        struct sigaction old {};
        // Started with the signal ignored (nohup, a background job): keep it so.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN)
            continue;
        struct sigaction cleanup {};
        cleanup.sa_handler = output_cleanup::OnCleanupSignal;
        sigemptyset(&cleanup.sa_mask);
        for (const int other : output_cleanup::kCleanupSignals)
            sigaddset(&cleanup.sa_mask, other);
        sigaction(sig, &cleanup, nullptr);
    }
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}
