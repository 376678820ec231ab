// The temporary outputs a cleanup signal (SIGINT, SIGTERM, SIGHUP) removes before it
// ends the tool: temporary files, and temporary folders of numbered files. Each is
// registered in a fixed slot that the signal handler reads without taking memory.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>

namespace output_cleanup {

// A slot for the temporary file `path`, or -1 when the path is too long or every slot
// is taken. Made with the cleanup signals blocked (see BlockSignals), so that no
// signal comes between the making of the file and its registration.
int RegisterFile(const std::string& path);
// A slot for the temporary folder `path`, whose files are named by their number (at
// least six digits, leading zeros) followed by `suffix`; the handler removes the files
// numbered 1 to the count last set, then the folder.
int RegisterFolder(const std::string& path, const std::string& suffix);
// The files numbered 1 to `count` may exist in the folder of `slot` from now on.
void SetFolderCount(int slot, uint64_t count);
// The output is gone or has taken its name: the handler leaves it alone.
void Unregister(int slot);

// "NNNNNN" + suffix for number `n`, as the folder slots name their files.
std::string NumberedName(uint64_t n, const std::string& suffix);

// Holds the cleanup signals off until Release (or the object's end); what comes
// meanwhile is handled then.
class BlockSignals {
public:
    BlockSignals();
    ~BlockSignals() { Release(); }
    BlockSignals(const BlockSignals&) = delete;
    BlockSignals& operator=(const BlockSignals&) = delete;
    void Release();

private:
    sigset_t m_previous;
    bool m_blocked = false;
};

} // namespace output_cleanup
